#include "Wrenly.h"
#include "WrenlyInternal.h"

#include "ParameterSpecs.h"

#include <array>
#include <cmath>
#include <string_view>

namespace orv
{

namespace
{

constexpr int maxModelLength = 100;
constexpr int maxEndpointLength = 2048;

constexpr int maxSummaryLength = 4000;
constexpr int maxQuestionLength = 1500;
constexpr std::size_t maxPlanChanges = 147;
constexpr int maxReasonLength = 500;
constexpr float discreteTolerance = 1.0e-4f;

const char* const modelSentence = "Enter a valid model ID (up to 100 characters).";
const char* const endpointSentence = "Use a full HTTPS endpoint with no credentials, key, query or fragment.";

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

    if (endpoint.contains ("%") || endpoint.contains ("/../"))
        return false;

    for (auto* word : { "key=", "token=", "secret=" })
        if (endpoint.containsIgnoreCase (word))
            return false;

    for (auto* prefix : keyPrefixes)
        if (endpoint.contains (prefix))
            return false;

    return true;
}

// Row index of a parameter the assistant may change, or -1. The "midi." rows are declared for
// hosts and state only.
int liveRowOf (const juce::String& id)
{
    if (id.startsWith ("midi."))
        return -1;
    const auto row = parameterIndex ({ id.toRawUTF8(), id.getNumBytesAsUTF8() });
    return row >= 0 && row < numLiveParameters ? row : -1;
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
    return provider == WrenlyProvider::OpenAI;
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
    if (status == 401 || status == 403)
        return "AI service returned HTTP " + juce::String (status)
             + ". Check this provider's API key and model permissions.";
    if (status == 429)
        return "AI service returned HTTP 429: rate limit or quota reached. Wait and retry, "
               "check provider quota/billing, or choose another provider.";
    if (status >= 300 && status <= 399)
        return "The service attempted an unexpected redirect. Request stopped.";
    if (status == 404)
        return "AI service returned HTTP 404. Check the model ID and full endpoint URL.";
    return "AI service returned HTTP " + juce::String (status)
         + ". Check the model and provider availability.";
}

//==============================================================================
bool validateWrenlyPlan (WrenlyPlan& plan)
{
    if (plan.error.isNotEmpty())
    {
        plan.changes.clear();
        plan.researched = false;
        return false;
    }

    auto refuse = [&plan] (const juce::String& sentence)
    {
        plan.error = sentence;
        plan.changes.clear();
        plan.researched = false;
        return false;
    };

    if (plan.summary.length() > maxSummaryLength || plan.question.length() > maxQuestionLength
        || plan.changes.size() > maxPlanChanges)
        return refuse ("Wrenly returned an oversized plan.");

    std::array<bool, numParameters> seen {};

    for (const auto& change : plan.changes)
    {
        const auto row = liveRowOf (change.id);
        if (row < 0)
            return refuse ("Unknown or retired parameter: " + change.id);

        if (seen[static_cast<std::size_t> (row)])
            return refuse ("Duplicate parameter: " + change.id);
        seen[static_cast<std::size_t> (row)] = true;

        const auto& spec = parameterSpecs[row];
        if (! std::isfinite (change.value) || change.value < spec.minimum || change.value > spec.maximum)
            return refuse ("Out-of-range value: " + change.id);

        if (change.reason.length() > maxReasonLength)
            return refuse ("Parameter explanation too long.");

        const bool discrete = spec.kind != ParameterKind::Float || spec.interval >= 1.0f;
        if (discrete && std::abs (change.value - std::round (change.value)) > discreteTolerance)
            return refuse ("Invalid discrete value: " + change.id);
    }

    return true;
}

//==============================================================================
namespace detail
{

WrenlyPlan failure (const juce::String& text)
{
    WrenlyPlan plan;
    plan.error = text;
    return plan;
}

bool numeric (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

} // namespace detail

} // namespace orv
