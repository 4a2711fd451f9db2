// Provider replies of every API style turned into validated plans with their cited sources.

#include "Wrenly.h"
#include "WrenlyInternal.h"

#include <limits>

namespace orv
{

namespace
{

using detail::maxPlanChanges;

// The same 1 MB as the transport's reply cap, checked again here on the decoded text.
constexpr std::size_t maxReplyBytes = 1048576;
constexpr int maxSources = 12;
constexpr int maxSourceURLLength = 2048;
constexpr int maxSourceTitleLength = 300;

//==============================================================================
float toFloatValue (double value)
{
    // Beyond the float range the conversion is undefined; such values are out of every
    // parameter's range anyway.
    constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float> (value);
}

// The page opens these links later, so anything that could break out of a URL is refused.
bool hasUnsafeURLCharacter (const juce::String& url)
{
    // Walks code points, not bytes, so multi-byte characters are judged as whole characters.
    for (auto p = url.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Refuses C0 and C1 control characters, all white space, both quote kinds, the backtick,
        // the dollar sign and the backslash.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || juce::CharacterFunctions::isWhitespace (c)
            || c == '"' || c == '\'' || c == '`' || c == '$' || c == '\\')
            return true;
    }
    return false;
}

// Checks run in order: https scheme and characters, then lengths, then the 12-source cap, then
// duplicate URLs. The first distinct acceptable URLs are kept, and an empty title becomes "Web
// source".
void collectSource (std::vector<WrenlySource>& sources, const juce::var& annotation)
{
    const auto url = annotation["url"].toString();
    const auto title = annotation["title"].toString();

    if (! url.startsWith ("https://") || hasUnsafeURLCharacter (url))
        return;
    if (url.length() > maxSourceURLLength || title.length() > maxSourceTitleLength)
        return;
    if (sources.size() >= static_cast<std::size_t> (maxSources))
        return;
    for (const auto& source : sources)
        if (source.url == url)
            return;

    sources.push_back ({ title.isEmpty() ? juce::String ("Web source") : title, url });
}

bool parsesToObject (const juce::String& text, juce::var& result)
{
    return detail::parseJson (text, result) && result.getDynamicObject() != nullptr;
}

} // namespace

//==============================================================================
WrenlyPlan parseWrenlyResponse (const juce::String& reply)
{
    using detail::failure;

    if (reply.getNumBytesAsUTF8() > maxReplyBytes)
        return failure ("Wrenly response exceeded 1 MB.");

    juce::var root;
    if (! parsesToObject (reply, root))
        return failure ("Wrenly returned invalid JSON.");

    // Successful Responses replies carry "error": null.
    if (root.getDynamicObject()->hasProperty ("error") && ! root["error"].isVoid())
        return failure ("The AI service rejected this request. Check the key, model and account availability.");

    juce::String collected;
    bool searched = false;
    std::vector<WrenlySource> sources;

    // Responses style: the plan is the model's text spread over the message parts of the output
    // array.
    if (root.getDynamicObject()->hasProperty ("output"))
    {
        // A reply without a status member is accepted; only a status other than "completed" is
        // refused.
        if (root.getDynamicObject()->hasProperty ("status") && root["status"].toString() != "completed")
            return failure ("Wrenly returned an incomplete response. No changes applied.");

        const auto& output = root["output"];
        if (! output.isArray())
            return failure ("Invalid AI response envelope.");

        for (const auto& item : *output.getArray())
        {
            const auto type = item["type"].toString();

            if (type == "web_search_call")
            {
                // researched later needs a completed search call as well as at least one accepted
                // citation.
                if (item["status"].toString() == "completed")
                    searched = true;
            }
            else if (type == "message" && item["content"].isArray())
            {
                for (const auto& part : *item["content"].getArray())
                {
                    if (part["type"].toString() == "output_text")
                        collected << part["text"].toString();

                    if (part["annotations"].isArray())
                        for (const auto& annotation : *part["annotations"].getArray())
                            if (annotation["type"].toString() == "url_citation")
                                collectSource (sources, annotation);
                }
            }
        }

        juce::var modelObject;
        if (collected.isEmpty() || ! parsesToObject (collected, modelObject))
            return failure ("Wrenly did not return a complete settings plan.");
        // The model's own JSON replaces the envelope, and the checks below run on it.
        root = modelObject;
    }

    // A reply with none of the three envelope members is taken to be the plan object itself.
    juce::var planObject = root;

    if (root.getDynamicObject()->hasProperty ("choices"))
    {
        const auto& choices = root["choices"];
        // Exactly one choice or candidate is accepted, so there is never a choice between
        // alternatives.
        if (! choices.isArray() || choices.size() != 1)
            return failure ("Invalid chat completion envelope.");

        const auto& choice = choices[0];
        const auto& content = choice["message"]["content"];
        if (choice["finish_reason"].toString() != "stop" || ! content.isString())
            return failure ("The AI response was incomplete or refused. No changes applied.");

        collected = content.toString();
        if (! parsesToObject (collected, planObject))
            return failure ("Wrenly did not return a complete JSON settings plan.");
    }
    else if (root.getDynamicObject()->hasProperty ("candidates"))
    {
        const auto& candidates = root["candidates"];
        if (! candidates.isArray() || candidates.size() != 1)
            return failure ("Invalid Gemini response envelope.");

        const auto& candidate = candidates[0];
        const auto& parts = candidate["content"]["parts"];
        if (candidate["finishReason"].toString() != "STOP" || ! parts.isArray())
            return failure ("Gemini response was incomplete or blocked. No changes applied.");

        // Text parts are joined in order, and any part whose thought flag is true is left out.
        for (const auto& part : *parts.getArray())
        {
            const auto& thought = part["thought"];
            const bool isThought = thought.isBool() && static_cast<bool> (thought);
            if (part["text"].isString() && ! isThought)
                collected << part["text"].toString();
        }

        if (! parsesToObject (collected, planObject))
            return failure ("Gemini did not return a complete JSON settings plan.");
    }

    // Never null: every path that reaches here stored an object through parsesToObject.
    const auto* fields = planObject.getDynamicObject();
    const auto& summary = planObject["summary"];
    const auto& changes = planObject["changes"];
    const bool hasQuestion = fields->hasProperty ("question");

    if (! summary.isString() || ! changes.isArray() || (hasQuestion && ! planObject["question"].isString()))
        return failure ("Wrenly plan has invalid fields.");

    WrenlyPlan plan;
    plan.summary = summary.toString();
    plan.question = hasQuestion ? planObject["question"].toString() : juce::String();

    // The count is checked before any element is read, so an oversized array is refused as a
    // whole.
    if (changes.size() > static_cast<int> (maxPlanChanges))
        return failure ("Wrenly returned too many changes.");

    for (const auto& element : *changes.getArray())
    {
        const auto* change = element.getDynamicObject();
        // reason is optional but must be a string when present. One bad element fails the entire
        // plan rather than being skipped.
        if (change == nullptr || ! element["id"].isString() || ! detail::numeric (element["value"])
            || (change->hasProperty ("reason") && ! element["reason"].isString()))
            return failure ("Wrenly returned an invalid parameter edit.");

        // An absent reason turns into an empty string.
        plan.changes.push_back ({ element["id"].toString(), toFloatValue (static_cast<double> (element["value"])),
                                  element["reason"].toString() });
    }

    plan.researched = searched && ! sources.empty();
    plan.sources = std::move (sources);

    validateWrenlyPlan (plan);
    return plan;
}

} // namespace orv
