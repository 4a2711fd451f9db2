#pragma once

// Assistant records and the provider checks the HTTPS transport needs.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace orv
{

/** Which language-model service answers; any other value is unsupported. */
enum class WrenlyProvider : std::int32_t
{
    OpenAI = 0,
    Gemini = 1,
    Groq = 2,
    OpenRouter = 3,
    Custom = 4
};

/** The provider choice made on the assistant page. */
struct WrenlyProviderConfig
{
    WrenlyProvider provider = WrenlyProvider::OpenAI;
    juce::String model;
    juce::String endpoint;
};

/** One proposed parameter edit. */
struct WrenlyChange
{
    juce::String id;
    float value = 0.0f;
    juce::String reason;
};

/** One cited web page. */
struct WrenlySource
{
    juce::String title;
    juce::String url;
};

/** The result of one assistant request. */
struct WrenlyPlan
{
    juce::String summary;
    juce::String question;
    std::vector<WrenlyChange> changes;
    std::vector<WrenlySource> sources;
    juce::String error;
    bool researched = false;
};

juce::String wrenlyDefaultEndpoint (WrenlyProvider provider);
juce::String wrenlyResolvedEndpoint (const WrenlyProviderConfig& config);
bool validateWrenlyConfig (const WrenlyProviderConfig& config, juce::String& error);
juce::String wrenlyHTTPError (int status);

} // namespace orv
