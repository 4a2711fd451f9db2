// The provider table and the check of a provider configuration before anything is sent.

#include "Wrenly.h"
#include "WrenlyInternal.h"

#include <array>
#include <string_view>

namespace orv
{

namespace
{

using detail::maxModelLength;

// Resolved endpoints longer than this are refused before the character scan.
constexpr int maxEndpointLength = 2048;

const char* const modelSentence = "Enter a valid model ID (up to 100 characters).";
const char* const endpointSentence = "Use a full HTTPS endpoint with no credentials, key, query or fragment.";

// Rows are indexed by the provider's integer value. The last row's empty endpoint means a custom
// configuration must supply its own.
struct ProviderRow
{
    const char* name;
    const char* defaultModel;
    const char* endpoint;
    const char* keyPage;
};

// The providers' published API hosts and key pages.
constexpr std::array<ProviderRow, 5> providerTable {{
    { "OpenAI", "gpt-4.1",
      "https://api.openai.com/v1/responses",
      "https://platform.openai.com/api-keys" },
    { "Google Gemini", "gemini-3.8-flash",
      "https://generativelanguage.googleapis.com/v1beta/models/{model}:generateContent",
      "https://aistudio.google.com/app/apikey" },
    { "Groq", "openai/gpt-oss-120b",
      "https://api.groq.com/openai/v1/chat/completions",
      "https://console.groq.com/keys" },
    { "OpenRouter", "openrouter/free",
      "https://openrouter.ai/api/v1/chat/completions",
      "https://openrouter.ai/settings/keys" },
    { "Custom compatible API", "", "", "" },
}};

// What OpenAI secret keys, Groq keys and Google API keys begin with: an endpoint holding one
// would send the key to wherever the URL points.
constexpr std::array<const char*, 3> keyPrefixes { "sk-", "gsk_", "AIza" };

// Any value outside the table gives nullptr; each name, model, endpoint and key-page lookup then
// returns an empty string, and validateWrenlyConfig reports an unsupported provider.
const ProviderRow* rowOf (WrenlyProvider provider)
{
    const auto index = static_cast<std::int32_t> (provider);
    if (index < 0 || index >= static_cast<std::int32_t> (providerTable.size()))
        return nullptr;
    return &providerTable[static_cast<std::size_t> (index)];
}

bool isModelIdAcceptable (const juce::String& trimmedModel, WrenlyProvider provider)
{
    if (trimmedModel.isEmpty() || trimmedModel.length() > maxModelLength)
        return false;

    // Refuses white space, '?', '#', '%', backslash and "..", so for example "a b" and "x/../y"
    // fail.
    if (trimmedModel.containsAnyOf ("\r\n\t ?#%\\") || trimmedModel.contains (".."))
        return false;

    // Gemini places the model id into the URL path.
    if (provider == WrenlyProvider::Gemini && trimmedModel.containsAnyOf ("/:"))
        return false;

    return true;
}

// Whole-text match of: https://HOST[:PORT]/PATH, where HOST is [A-Za-z0-9.-]+, PORT one to five
// digits and PATH [A-Za-z0-9/_~.!$&'()*+,;=:@%-]*: no user part, query or fragment. Written by
// hand because a backtracking regex recurses once per character on long input.
bool hasSafeEndpointShape (std::string_view url)
{
    constexpr std::string_view scheme ("https://");
    if (url.substr (0, scheme.size()) != scheme)
        return false;

    auto isAsciiAlnum = [] (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };

    std::size_t i = scheme.size();
    const auto hostStart = i;
    while (i < url.size() && (isAsciiAlnum (url[i]) || url[i] == '.' || url[i] == '-'))
        ++i;
    if (i == hostStart)
        return false;

    if (i < url.size() && url[i] == ':')
    {
        const auto portStart = ++i;
        while (i < url.size() && url[i] >= '0' && url[i] <= '9')
            ++i;
        if (i == portStart || i - portStart > 5)
            return false;
    }

    if (i >= url.size() || url[i] != '/')
        return false;

    constexpr std::string_view pathMarks ("/_~.!$&'()*+,;=:@%-");
    for (; i < url.size(); ++i)
        if (! isAsciiAlnum (url[i]) && pathMarks.find (url[i]) == std::string_view::npos)
            return false;

    return true;
}

bool isEndpointSafe (const juce::String& endpoint)
{
    if (endpoint.length() > maxEndpointLength)
        return false;

    if (! hasSafeEndpointShape ({ endpoint.toRawUTF8(), endpoint.getNumBytesAsUTF8() }))
        return false;

    // The path characters allowed by the shape check still include '%' and '.', so percent escapes
    // and "/../" segments are refused here.
    if (endpoint.contains ("%") || endpoint.contains ("/../"))
        return false;

    // '=' is a legal path character, so a credential written into the path, such as
    // "/v1/token=abc", is caught here regardless of case.
    for (auto* word : { "key=", "token=", "secret=" })
        if (endpoint.containsIgnoreCase (word))
            return false;

    for (auto* prefix : keyPrefixes)
        if (endpoint.contains (prefix))
            return false;

    return true;
}

} // namespace

//==============================================================================
juce::String wrenlyProviderName (WrenlyProvider provider)
{
    const auto* row = rowOf (provider);
    return row != nullptr ? juce::String (row->name) : juce::String();
}

juce::String wrenlyDefaultModel (WrenlyProvider provider)
{
    const auto* row = rowOf (provider);
    return row != nullptr ? juce::String (row->defaultModel) : juce::String();
}

juce::String wrenlyDefaultEndpoint (WrenlyProvider provider)
{
    const auto* row = rowOf (provider);
    return row != nullptr ? juce::String (row->endpoint) : juce::String();
}

juce::String wrenlyKeyURL (WrenlyProvider provider)
{
    const auto* row = rowOf (provider);
    return row != nullptr ? juce::String (row->keyPage) : juce::String();
}

bool wrenlySupportsResearch (WrenlyProvider provider)
{
    // Research support is reported for WrenlyProvider::OpenAI alone.
    return provider == WrenlyProvider::OpenAI;
}

juce::String wrenlyResolvedEndpoint (const WrenlyProviderConfig& config)
{
    // A blank endpoint falls back to the default, and every "{model}" is replaced by the trimmed
    // model, so a model name ends up inside the default endpoint's path.
    auto base = config.endpoint.trim();
    if (base.isEmpty())
        base = wrenlyDefaultEndpoint (config.provider);
    return base.replace ("{model}", config.model.trim());
}

bool validateWrenlyConfig (const WrenlyProviderConfig& config, juce::String& error)
{
    // The checks run in order: provider, model, endpoint shape, then official endpoint. The first
    // failure sets the error; success leaves it empty.
    error.clear();

    if (rowOf (config.provider) == nullptr)
    {
        error = "Choose a supported provider.";
        return false;
    }

    const auto model = config.model.trim();
    if (! isModelIdAcceptable (model, config.provider))
    {
        error = modelSentence;
        return false;
    }

    const auto endpoint = wrenlyResolvedEndpoint (config);
    if (! isEndpointSafe (endpoint))
    {
        error = endpointSentence;
        return false;
    }

    // A non-custom provider must resolve to exactly its default endpoint after trimming. A blank
    // entry always matches, but a typed copy must match character for character.
    if (config.provider != WrenlyProvider::Custom
        && endpoint != wrenlyDefaultEndpoint (config.provider).replace ("{model}", model))
    {
        error = "Use the official provider endpoint, or choose Custom for another service.";
        return false;
    }

    return true;
}

juce::String wrenlyHTTPError (int status)
{
    // Both 401 and 403 share one message that names the status.
    if (status == 401 || status == 403)
        return "AI service returned HTTP " + juce::String (status)
             + ". Check this provider's API key and model permissions.";
    if (status == 429)
        return "AI service returned HTTP 429: rate limit or quota reached. Wait and retry, "
               "check provider quota/billing, or choose another provider.";
    // The whole 3xx range is reported as a redirect; 404 and every other status not handled above
    // fall through to the later messages.
    if (status >= 300 && status <= 399)
        return "The service attempted an unexpected redirect. Request stopped.";
    if (status == 404)
        return "AI service returned HTTP 404. Check the model ID and full endpoint URL.";
    return "AI service returned HTTP " + juce::String (status)
         + ". Check the model and provider availability.";
}
} // namespace orv
