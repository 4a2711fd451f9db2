#include "Wrenly.h"
#include "WrenlyInternal.h"
#include "WrenlyTransport.h"

namespace orv
{

namespace
{

constexpr int maxBodyBytes = 100000;
constexpr int maxKeyLength = 500;

const char* const songKeySentence = "Wrenly tried to change the song key without an explicit key and scale. No changes applied.";

WrenlyProviderConfig initialConfig()
{
    return { WrenlyProvider::OpenAI, "gpt-4.1", {} };
}

// The user's description as the request body carries it, in any of the three API styles.
juce::String descriptionIn (const juce::String& body)
{
    juce::var parsed;
    if (! detail::parseJson (body, parsed))
        return {};

    auto inputText = parsed["input"].toString();

    if (const auto* messages = parsed["messages"].getArray(); messages != nullptr && ! messages->isEmpty())
        inputText = messages->getLast()["content"].toString();

    if (const auto* contents = parsed["contents"].getArray(); contents != nullptr && ! contents->isEmpty())
        if (const auto* parts = contents->getFirst()["parts"].getArray(); parts != nullptr && ! parts->isEmpty())
            inputText = parts->getFirst()["text"].toString();

    juce::var input;
    if (! detail::parseJson (inputText, input))
        return {};
    return input["description"].toString();
}

bool changesSongKey (const WrenlyPlan& plan)
{
    for (const auto& change : plan.changes)
        if (change.id == "tune.key" || change.id == "tune.scale" || change.id == "tune.customMask")
            return true;
    return false;
}

} // namespace

WrenlyService::WrenlyService()
    : juce::Thread ("Ondrel Wrenly request"),
      config (initialConfig())
{
}

WrenlyService::~WrenlyService()
{
    cancel();
}

bool WrenlyService::startRequest (const juce::String& requestBody, const juce::String& apiKey)
{
    return startRequest (requestBody, apiKey, initialConfig());
}

bool WrenlyService::startRequest (const juce::String& requestBody, const juce::String& apiKey, const WrenlyProviderConfig& requestConfig)
{
    juce::String ignored;
    if (! validateWrenlyConfig (requestConfig, ignored) || busy.load())
        return false;

    // An earlier request has finished its work but its thread may not have ended yet; a plan it
    // left untaken belongs to a question the user has moved on from.
    cancel();

    // The key goes into a header line unchanged, so it may not hold line breaks or tabs.
    if (requestBody.isEmpty() || requestBody.getNumBytesAsUTF8() > static_cast<size_t> (maxBodyBytes)
        || apiKey.trim().isEmpty() || apiKey.length() > maxKeyLength || apiKey.containsAnyOf ("\r\n\t"))
        return false;

    {
        const juce::ScopedLock scope (lock);
        body = requestBody;
        key = apiKey.trim();
        config = requestConfig;
        result = {};
    }

    cancelled.exchange (false);
    busy.exchange (true);
    if (! startThread())
    {
        // Without a thread nothing would ever clear busy.
        busy.exchange (false);
        const juce::ScopedLock scope (lock);
        body.clear();
        key.clear();
        return false;
    }
    return true;
}

bool WrenlyService::takeResult (WrenlyPlan& plan)
{
    const juce::ScopedLock scope (lock);
    if (! hasResult)
        return false;

    plan = std::move (result);
    result = {};
    hasResult = false;
    return true;
}

void WrenlyService::cancel()
{
    cancelled.exchange (true);
    signalThreadShouldExit();
    // The transport notices the flag within one 20 ms poll.
    waitForThreadToExit (-1);
    busy.exchange (false);

    const juce::ScopedLock scope (lock);
    body.clear();
    key.clear();
    hasResult = false;
}

void WrenlyService::run()
{
    juce::String requestBody, apiKey;
    {
        const juce::ScopedLock scope (lock);
        std::swap (requestBody, body);
        std::swap (apiKey, key);
    }

    juce::String error;
    const auto reply = wrenlyHTTPS (requestBody, apiKey, config, cancelled, error);
    apiKey.clear();

    auto plan = error.isNotEmpty() ? detail::failure (error) : parseWrenlyResponse (reply);

    // Only OpenAI's requests may search the web; any citation from elsewhere is not research.
    if (config.provider != WrenlyProvider::OpenAI)
    {
        plan.researched = false;
        plan.sources.clear();
    }

    // The request told the model to keep the key unless the description names one; enforce it.
    if (changesSongKey (plan) && ! detail::songSupplied (descriptionIn (requestBody)))
        plan = detail::failure (songKeySentence);

    {
        const juce::ScopedLock scope (lock);
        if (! cancelled.load())
        {
            result = std::move (plan);
            hasResult = true;
        }
    }

    busy.exchange (false);
}

} // namespace orv
