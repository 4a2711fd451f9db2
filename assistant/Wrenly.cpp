#include "Wrenly.h"

namespace orv
{

juce::String wrenlyDefaultEndpoint (WrenlyProvider provider)
{
    switch (provider)
    {
        case WrenlyProvider::OpenAI: return "https://api.openai.com/v1/responses";
        case WrenlyProvider::Gemini: return "https://generativelanguage.googleapis.com/v1beta/models/{model}:generateContent";
        case WrenlyProvider::Groq: return "https://api.groq.com/openai/v1/chat/completions";
        case WrenlyProvider::OpenRouter: return "https://openrouter.ai/api/v1/chat/completions";
        case WrenlyProvider::Custom: break;
    }
    return {};
}

juce::String wrenlyResolvedEndpoint (const WrenlyProviderConfig& config)
{
    auto base = config.endpoint.trim();
    if (base.isEmpty())
        base = wrenlyDefaultEndpoint (config.provider);
    return base.replace ("{model}", config.model.trim());
}

bool validateWrenlyConfig (const WrenlyProviderConfig& config, juce::String& error)
{
    error.clear();
    const auto index = static_cast<int> (config.provider);
    if (index < 0 || index > 4)
    {
        error = "Choose a supported provider.";
        return false;
    }
    if (config.model.trim().isEmpty())
    {
        error = "Enter a valid model ID (up to 100 characters).";
        return false;
    }
    const auto endpoint = wrenlyResolvedEndpoint (config);
    if (! endpoint.startsWith ("https://") || endpoint.containsAnyOf ("?#%"))
    {
        error = "Use a full HTTPS endpoint with no credentials, key, query or fragment.";
        return false;
    }
    return true;
}

juce::String wrenlyHTTPError (int status)
{
    if (status == 401 || status == 403)
        return "AI service returned HTTP " + juce::String (status) + ". Check this provider's API key and model permissions.";
    if (status == 429)
        return "AI service returned HTTP 429: rate limit or quota reached. Wait and retry, check provider quota/billing, or choose another provider.";
    if (status >= 300 && status <= 399)
        return "The service attempted an unexpected redirect. Request stopped.";
    if (status == 404)
        return "AI service returned HTTP 404. Check the model ID and full endpoint URL.";
    return "AI service returned HTTP " + juce::String (status) + ". Check the model and provider availability.";
}

} // namespace orv
