/*
 * Checks orv::parseWrenlyResponse, which takes the raw reply text from an AI service and returns a
 * WrenlyPlan holding a summary, a question, changes, cited sources, a researched flag and an error
 * sentence. A plan is accepted bare or inside a Responses, chat-completion or Gemini envelope,
 * which the string helpers here build. Most failures give one fixed sentence and clear every other
 * field, as expectFailedPlan checks. A well-formed plan with illegal edits instead keeps its
 * summary, question and sources. A seeded mutation run checks that any accepted plan passes
 * validateWrenlyPlan, names only live parameters within range and has at most twelve unique https
 * sources.
 */
#include "Wrenly.h"
#include "WrenlyInternal.h"

#include "ParameterSpecs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace
{

// Expected error sentences, compared verbatim. Each belongs to one stage: top-level JSON, service
// error, one of the three envelope styles, or the plan fields.
const char* const invalidJson = "Wrenly returned invalid JSON.";
const char* const rejected = "The AI service rejected this request. Check the key, model and account availability.";
const char* const incomplete = "Wrenly returned an incomplete response. No changes applied.";
const char* const badEnvelope = "Invalid AI response envelope.";
const char* const noPlan = "Wrenly did not return a complete settings plan.";
const char* const badChat = "Invalid chat completion envelope.";
const char* const chatIncomplete = "The AI response was incomplete or refused. No changes applied.";
const char* const noChatPlan = "Wrenly did not return a complete JSON settings plan.";
const char* const badGemini = "Invalid Gemini response envelope.";
const char* const geminiIncomplete = "Gemini response was incomplete or blocked. No changes applied.";
const char* const noGeminiPlan = "Gemini did not return a complete JSON settings plan.";
const char* const badFields = "Wrenly plan has invalid fields.";
const char* const tooMany = "Wrenly returned too many changes.";
const char* const badEdit = "Wrenly returned an invalid parameter edit.";

// Two changes, the second with no reason; expectGoodPlan requires that missing reason to come back
// empty and the 3 to come back as 3.0f.
const juce::String plan =
    R"({"summary": "Warmer and tighter.", "question": "More air?", "changes": [{"id": "comp.threshold", "value": -20.5, "reason": "Tame peaks."}, {"id": "comp.ratio", "value": 3}]})";

// Escapes with the production serializer, so a plan nested inside an envelope string is quoted the
// same way the parser will unquote it.
juce::String quoted (const juce::String& text)
{
    return orv::detail::toJson (text);
}

juce::String planWithChanges (const juce::String& changes)
{
    return R"({"summary": "s", "changes": [)" + changes + "]}";
}

// A Responses envelope with "error": null. An empty status leaves the member out, and any other
// status text is inserted raw, so "null" gives a JSON null. before holds output items placed ahead
// of the message, each ending in ", ".
juce::String responses (const juce::String& parts, const juce::String& before = {}, const juce::String& status = "\"completed\"")
{
    juce::String reply = "{\"id\": \"resp_1\", \"object\": \"response\", \"error\": null";
    if (status.isNotEmpty())
        reply << ", \"status\": " << status;
    return reply + ", \"output\": [" + before + R"({"type": "message", "role": "assistant", "content": [)" + parts + "]}]}";
}

// annotations is inserted raw as a JSON array literal.
juce::String outputText (const juce::String& text, const juce::String& annotations = "[]")
{
    return R"({"type": "output_text", "text": )" + quoted (text) + ", \"annotations\": " + annotations + "}";
}

juce::String citation (const juce::String& url, const juce::String& title)
{
    return R"({"type": "url_citation", "url": )" + quoted (url) + ", \"title\": " + quoted (title) + "}";
}

// Ends in ", " so it can be passed directly as the before argument of responses.
const juce::String searchDone = R"({"type": "web_search_call", "id": "ws_1", "status": "completed"}, )";

// content is inserted raw, so a test can pass a quoted string, null or an array.
juce::String chat (const juce::String& content, const juce::String& finish = "stop")
{
    return R"({"id": "c1", "choices": [{"index": 0, "message": {"role": "assistant", "content": )" + content
         + R"(}, "finish_reason": ")" + finish + "\"}]}";
}

juce::String gemini (const juce::String& parts, const juce::String& finish = "STOP")
{
    return R"({"candidates": [{"content": {"role": "model", "parts": [)" + parts + R"(]}, "finishReason": ")" + finish + "\"}]}";
}

// extra is inserted inside the part object after the text, for example a thought flag.
juce::String geminiText (const juce::String& text, const juce::String& extra = {})
{
    return "{\"text\": " + quoted (text) + extra + "}";
}

// A failure must leave every field except error empty and researched false.
void expectFailedPlan (const orv::WrenlyPlan& result, const juce::String& sentence, const juce::String& label)
{
    EXPECT_EQ (result.error, sentence) << label;
    EXPECT_TRUE (result.summary.isEmpty()) << label;
    EXPECT_TRUE (result.question.isEmpty()) << label;
    EXPECT_TRUE (result.changes.empty()) << label;
    EXPECT_TRUE (result.sources.empty()) << label;
    EXPECT_FALSE (result.researched) << label;
}

void expectGoodPlan (const orv::WrenlyPlan& result, const juce::String& label)
{
    EXPECT_TRUE (result.error.isEmpty()) << label << ": " << result.error;
    EXPECT_EQ (result.summary, "Warmer and tighter.") << label;
    EXPECT_EQ (result.question, "More air?") << label;
    ASSERT_EQ (result.changes.size(), 2u) << label;
    EXPECT_EQ (result.changes[0].id, "comp.threshold");
    EXPECT_EQ (result.changes[0].value, -20.5f);
    EXPECT_EQ (result.changes[0].reason, "Tame peaks.");
    EXPECT_EQ (result.changes[1].id, "comp.ratio");
    EXPECT_EQ (result.changes[1].value, 3.0f);
    EXPECT_TRUE (result.changes[1].reason.isEmpty());
}

} // namespace

// Parts split across output_text items are joined, and refusal parts and reasoning items are
// ignored. Chat content is trimmed of whitespace. Gemini parts flagged as thoughts and parts
// without text are skipped. A Responses text that is itself a chat envelope is unwrapped.
TEST (WrenlyResponse, EveryEnvelopeYieldsThePlan)
{
    const std::pair<const char*, juce::String> replies[] {
        { "bare plan", plan },
        { "responses", responses (outputText (plan)) },
        { "responses without status", responses (outputText (plan), {}, {}) },
        { "responses split over parts", responses (outputText (plan.substring (0, 40)) + ", " + outputText (plan.substring (40))) },
        { "responses with refusal part and reasoning item",
          responses (R"({"type": "refusal", "refusal": "no"}, )" + outputText (plan), R"({"type": "reasoning", "summary": []}, )") },
        { "chat", chat (quoted (plan)) },
        { "chat with white space around the plan", chat (quoted ("\n " + plan + " \n")) },
        { "gemini", gemini (geminiText (plan)) },
        { "gemini with thought parts",
          gemini (geminiText ("thinking {", ", \"thought\": true") + ", " + geminiText (plan.substring (0, 30), ", \"thought\": false")
                  + ", {\"inlineData\": {}}, " + geminiText (plan.substring (30))) },
        { "responses wrapping a chat reply", responses (outputText (chat (quoted (plan)))) },
    };

    for (const auto& [label, reply] : replies)
        expectGoodPlan (orv::parseWrenlyResponse (reply), label);
}

TEST (WrenlyResponse, FailuresGiveTheirSentence)
{
    // 148 items, one more than the 147 allowed. They are not even objects, yet the expected
    // sentence is tooMany, so the count is checked before any single edit.
    const juce::String c148 = [] {
        juce::StringArray items;
        for (int i = 0; i < 148; ++i)
            items.add ("\"not even an object\"");
        return items.joinIntoString (", ");
    }();

    // Findings from these cases: an integer too large for the strict parser fails as invalid JSON;
    // an "error" of "" or false is still a service error; a null status counts as incomplete;
    // prose or fences around the plan give the no-plan sentence; null or array chat content is
    // incomplete; a null question is a bad field; an invalid second edit fails the whole plan.
    const std::pair<juce::String, const char*> cases[] {
        // Not JSON, or not an object; anything short of strict JSON.
        { "", invalidJson },
        { "   ", invalidJson },
        { "[]", invalidJson },
        { "\"plan\"", invalidJson },
        { plan.dropLastCharacters (1), invalidJson },
        { plan + " trailing", invalidJson },
        { plan + plan, invalidJson },
        { plan.replace ("\"", "'"), invalidJson },
        { planWithChanges (R"({"id": "mix", "value": 99999999999999999999})"), invalidJson },

        // Service errors: only a non-null error counts.
        { R"({"error": {"message": "bad key"}, "output": []})", rejected },
        { R"({"error": ""})", rejected },
        { R"({"error": false, "summary": "s", "changes": []})", rejected },

        // Responses envelope.
        { responses (outputText (plan), {}, "\"incomplete\""), incomplete },
        { responses (outputText (plan), {}, "null"), incomplete },
        { R"({"status": "completed", "output": {"type": "message"}})", badEnvelope },
        { R"({"output": null})", badEnvelope },
        { R"({"output": []})", noPlan },
        { responses (R"({"type": "refusal", "refusal": "no"})"), noPlan },
        { responses (outputText ("Here is your plan: " + plan)), noPlan },
        { responses (outputText ("[1, 2]")), noPlan },
        { responses (outputText (plan + "```")), noPlan },
        { responses (outputText (plan.replace ("\"", "'"))), noPlan },
        { responses (outputText (R"({"summary": "s", "changes": []})")).replace ("output_text", "text"), noPlan },

        // Chat envelope.
        { R"({"choices": []})", badChat },
        { R"({"choices": {"message": {}}})", badChat },
        { chat (quoted (plan)).replace ("[{", "[{}, {"), badChat },
        { chat (quoted (plan), "length"), chatIncomplete },
        { chat (quoted (plan), "content_filter"), chatIncomplete },
        { chat ("null"), chatIncomplete },
        { chat ("[{\"type\": \"text\"}]"), chatIncomplete },
        { chat (quoted ("[1]")), noChatPlan },
        { chat (quoted ("not json")), noChatPlan },
        { chat (quoted ("")), noChatPlan },
        { chat (quoted ("```json\n" + plan + "\n```")), noChatPlan },

        // Gemini envelope.
        { R"({"candidates": []})", badGemini },
        { gemini (geminiText (plan)).replace ("[{\"content\"", "[{}, {\"content\""), badGemini },
        { gemini (geminiText (plan), "MAX_TOKENS"), geminiIncomplete },
        { gemini (geminiText (plan), "SAFETY"), geminiIncomplete },
        { R"({"candidates": [{"finishReason": "STOP"}]})", geminiIncomplete },
        { R"({"candidates": [{"content": {"parts": {}}, "finishReason": "STOP"}]})", geminiIncomplete },
        { gemini (geminiText (plan, ", \"thought\": true")), noGeminiPlan },
        { gemini ("{\"text\": 5}"), noGeminiPlan },
        { gemini (geminiText ("[]")), noGeminiPlan },

        // Plan fields.
        { R"({"summary": 5, "changes": []})", badFields },
        { R"({"summary": "s"})", badFields },
        { R"({"changes": []})", badFields },
        { R"({"summary": "s", "changes": {}})", badFields },
        { R"({"summary": "s", "question": 5, "changes": []})", badFields },
        { R"({"summary": "s", "question": null, "changes": []})", badFields },
        { R"({"summary": null, "changes": []})", badFields },
        { planWithChanges (c148), tooMany },
        { planWithChanges ("5"), badEdit },
        { planWithChanges ("[\"mix\", 50]"), badEdit },
        { planWithChanges (R"({"id": 5, "value": 1})"), badEdit },
        { planWithChanges (R"({"value": 1})"), badEdit },
        { planWithChanges (R"({"id": "mix"})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": "50"})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": true})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": null})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": [50]})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": {}})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": 50, "reason": 1})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": 50, "reason": null})"), badEdit },
        { planWithChanges (R"({"id": "mix", "value": 50}, {"id": "mix", "value": "x"})"), badEdit },
    };

    // Each case is labelled with the start of its reply.
    for (const auto& [reply, sentence] : cases)
        expectFailedPlan (orv::parseWrenlyResponse (reply), sentence, reply.substring (0, 160));
}

TEST (WrenlyResponse, ReplySizeLimit)
{
    const juce::String bare = R"({"summary": "s", "changes": [{"id": "mix", "value": 50}]})";
    // bare is ASCII, so padding to a character count also pads to that many bytes.
    const auto padded = [&bare] (int total) { return bare + juce::String::repeatedString (" ", total - bare.length()); };

    const auto atLimit = orv::parseWrenlyResponse (padded (1048576));
    EXPECT_TRUE (atLimit.error.isEmpty());
    EXPECT_EQ (atLimit.changes.size(), 1u);

    expectFailedPlan (orv::parseWrenlyResponse (padded (1048577)), "Wrenly response exceeded 1 MB.", "over");

    // The limit counts UTF-8 bytes: 349526 three-byte characters are 1048578 bytes.
    const auto wide = R"({"summary": ")" + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 349526) + R"(", "changes": []})";
    EXPECT_EQ (orv::parseWrenlyResponse (wide).error, "Wrenly response exceeded 1 MB.");
}

TEST (WrenlyResponse, ValuesAndEmptyPlans)
{
    // An empty summary and an empty change list are a valid plan, and a missing question comes
    // back empty.
    const auto empty = orv::parseWrenlyResponse (R"({"summary": "", "changes": []})");
    EXPECT_TRUE (empty.error.isEmpty());
    EXPECT_TRUE (empty.changes.empty());
    EXPECT_TRUE (empty.question.isEmpty());

    const auto values = orv::parseWrenlyResponse (planWithChanges (
        R"({"id": "mix", "value": 0.1}, {"id": "tune.customMask", "value": 4095}, {"id": "inputGain", "value": -24, "reason": "x"}, {"id": "comp.knee", "value": 2.0})"));
    ASSERT_TRUE (values.error.isEmpty()) << values.error;
    EXPECT_EQ (values.changes[0].value, 0.1f);
    EXPECT_EQ (values.changes[1].value, 4095.0f);
    EXPECT_EQ (values.changes[2].value, -24.0f);
    EXPECT_EQ (values.changes[2].reason, "x");
    EXPECT_EQ (values.changes[3].value, 2.0f);

    // Well-formed but illegal plans keep what the assistant said.
    const std::pair<const char*, const char*> illegal[] {
        { R"({"id": "comp.nothing", "value": 1})", "Unknown or retired parameter: comp.nothing" },
        { R"({"id": "midi.enabled", "value": 1})", "Unknown or retired parameter: midi.enabled" },
        { R"({"id": "mix", "value": 1e300})", "Out-of-range value: mix" },
        { R"({"id": "mix", "value": -1e999})", "Out-of-range value: mix" },
        { R"({"id": "mix", "value": 5000000000})", "Out-of-range value: mix" },
        { R"({"id": "comp.ratio", "value": 2.5})", "Invalid discrete value: comp.ratio" },
        { R"({"id": "mix", "value": 1}, {"id": "mix", "value": 2})", "Duplicate parameter: mix" },
    };

    // Each illegal edit sits in an otherwise valid reply with a completed search and one https
    // citation. The named error comes back with the assistant's summary, question and source, but
    // with no changes and researched false. The cases include a retired midi id, 5000000000 beyond
    // the int range, and a fraction for a discrete ratio.
    for (const auto& [changes, sentence] : illegal)
    {
        const auto reply = responses (outputText (R"({"summary": "Said.", "question": "Asked?", "changes": [)" + juce::String (changes) + "]}",
                                                  "[" + citation ("https://example.com/a", "A") + "]"),
                                      searchDone);
        const auto result = orv::parseWrenlyResponse (reply);
        EXPECT_EQ (result.error, sentence);
        EXPECT_EQ (result.summary, "Said.");
        EXPECT_EQ (result.question, "Asked?");
        EXPECT_TRUE (result.changes.empty());
        EXPECT_EQ (result.sources.size(), 1u);
        EXPECT_FALSE (result.researched);
    }
}

// Sources keep only https url_citation entries with an acceptable URL and title. For a repeated
// URL only the first title is kept. An empty or missing title becomes "Web source", while a title
// over 300 characters drops the whole entry. Annotations on parts other than output_text are
// collected too.
TEST (WrenlyResponse, CitationsAreFilteredAndCapped)
{
    juce::StringArray annotations;
    annotations.add (citation ("http://plain.example.com/", "Plain"));
    annotations.add (citation ("https://a.example.com/", "First A"));
    annotations.add (citation ("https://a.example.com/", "Second A"));
    annotations.add (citation ("https://b.example.com/", ""));
    annotations.add (R"({"type": "url_citation", "url": "https://c.example.com/"})");
    annotations.add (R"({"type": "file_citation", "url": "https://file.example.com/", "title": "File"})");
    annotations.add (citation ("https://long-title.example.com/", juce::String::repeatedString ("t", 301)));
    annotations.add (citation ("https://title300.example.com/", juce::String::repeatedString ("t", 300)));
    annotations.add (citation ("https://x.example.com/" + juce::String::repeatedString ("u", 2049 - 22), "Long URL"));
    // URLs containing spaces, quotes, backticks, a dollar sign, a backslash or control characters
    // are dropped, as is an upper-case scheme.
    for (auto* bad : { "https://e.example.com/a b", "https://e.example.com/\"x", "https://e.example.com/'x", "https://e.example.com/`x",
                       "https://e.example.com/$(x)", "https://e.example.com/\\x", "https://e.example.com/\x01", "https://e.example.com/\t",
                       "HTTPS://e.example.com/" })
        annotations.add (citation (bad, "Unsafe"));

    const auto reply = responses (outputText (plan, "[" + annotations.joinIntoString (", ") + "]")
                                    + R"(, {"type": "refusal", "refusal": "", "annotations": [)" + citation ("https://other-part.example.com/", "Other part") + "]}",
                                  searchDone);
    const auto result = orv::parseWrenlyResponse (reply);
    ASSERT_TRUE (result.error.isEmpty()) << result.error;
    EXPECT_TRUE (result.researched);

    const std::pair<const char*, juce::String> expected[] {
        { "https://a.example.com/", "First A" },
        { "https://b.example.com/", "Web source" },
        { "https://c.example.com/", "Web source" },
        { "https://title300.example.com/", juce::String::repeatedString ("t", 300) },
        { "https://other-part.example.com/", "Other part" },
    };
    ASSERT_EQ (result.sources.size(), std::size (expected));
    for (std::size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (result.sources[i].url, expected[i].first);
        EXPECT_EQ (result.sources[i].title, expected[i].second);
    }

    // A URL of exactly 2048 characters is kept; thirteen different URLs give twelve sources.
    juce::StringArray many;
    many.add (citation ("https://x.example.com/" + juce::String::repeatedString ("u", 2048 - 22), "Exact"));
    for (int i = 0; i < 13; ++i)
        many.add (citation ("https://example.com/" + juce::String (i), "Page " + juce::String (i)));
    const auto capped = orv::parseWrenlyResponse (responses (outputText (plan, "[" + many.joinIntoString (", ") + "]"), searchDone));
    ASSERT_EQ (capped.sources.size(), 12u);
    EXPECT_EQ (capped.sources[0].title, "Exact");
    EXPECT_EQ (capped.sources[11].url, "https://example.com/10");
}

// researched needs a web_search_call item with status completed anywhere in the output and at
// least one kept source. An in-progress search alone, no search item, or only an http citation
// each leave it false.
TEST (WrenlyResponse, ResearchedNeedsACompletedSearchAndASource)
{
    const auto cited = outputText (plan, "[" + citation ("https://example.com/a", "A") + "]");
    const auto uncited = outputText (plan, "[" + citation ("http://example.com/a", "A") + "]");
    const juce::String searching = R"({"type": "web_search_call", "status": "in_progress"}, )";

    EXPECT_TRUE (orv::parseWrenlyResponse (responses (cited, searchDone)).researched);
    EXPECT_TRUE (orv::parseWrenlyResponse (responses (cited, searchDone + searching)).researched);
    EXPECT_FALSE (orv::parseWrenlyResponse (responses (cited, searching)).researched);
    EXPECT_FALSE (orv::parseWrenlyResponse (responses (cited)).researched);
    EXPECT_FALSE (orv::parseWrenlyResponse (responses (uncited, searchDone)).researched);

    // Without research the sources still come back.
    EXPECT_EQ (orv::parseWrenlyResponse (responses (cited)).sources.size(), 1u);

    // A broken plan drops the sources collected before it.
    const auto broken = orv::parseWrenlyResponse (responses (outputText ("{", "[" + citation ("https://example.com/a", "A") + "]"), searchDone));
    expectFailedPlan (broken, noPlan, "broken");
}

TEST (WrenlyResponse, MutatedRepliesNeverCrashOrYieldIllegalPlans)
{
    // One seed per envelope style plus a bare plan with boundary values and an explicit null
    // error.
    const juce::String corpus[] {
        plan,
        responses (outputText (plan, "[" + citation ("https://example.com/a", "A") + ", " + citation ("https://example.com/b", "") + "]"), searchDone),
        chat (quoted (plan)),
        gemini (geminiText (plan.substring (0, 50)) + ", " + geminiText (plan.substring (50))),
        planWithChanges (R"({"id": "tune.customMask", "value": 4095}, {"id": "eq.b1.q", "value": 0.7071}, {"id": "comp.enabled", "value": 1.0})"),
        R"({"summary": "s", "changes": [], "error": null})",
    };
    // Mutation characters: JSON punctuation, digits, letters of the literals, escape characters, a
    // newline and two control bytes.
    const std::string alphabet = "{}[]\",:0123456789.-+eE tfnul\\/u ab#'\n\x01\x7f";

    // A fixed seed makes every run use the same mutations, so a failure can be reproduced from its
    // printed text.
    std::mt19937 random (20240611);
    int acceptedPlans = 0;

    for (int iteration = 0; iteration < 200000; ++iteration)
    {
        std::string text = corpus[random() % std::size (corpus)].toStdString();

        // One to four mutations per iteration: replace a character, insert one, erase up to 8,
        // copy up to 24 characters from the text itself, insert a random decimal, or splice up to
        // 40 characters from another seed.
        for (int m = 1 + (int) (random() % 4); --m >= 0;)
        {
            // On empty text the position is 0, and case 0 does nothing, so no index is out of
            // range.
            const auto at = text.empty() ? 0 : random() % text.size();
            switch (random() % 6)
            {
                case 0: if (! text.empty()) text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.insert (at, 1, alphabet[random() % alphabet.size()]); break;
                case 2: text.erase (at, 1 + random() % 8); break;
                // The copy start may equal the size, which inserts nothing.
                case 3: text.insert (at, text.substr (random() % (text.size() + 1), 1 + random() % 24)); break;
                case 4: text.insert (at, std::to_string ((int) (random() % 40000) - 20000) + "." + std::to_string (random() % 1000)); break;
                default:
                {
                    const auto other = corpus[random() % std::size (corpus)].toStdString();
                    text.insert (at, other.substr (random() % other.size(), 1 + random() % 40));
                    break;
                }
            }
        }

        const auto result = orv::parseWrenlyResponse (juce::String::fromUTF8 (text.data(), (int) text.size()));

        // A rejected reply must never carry changes or the researched flag.
        if (result.error.isNotEmpty())
        {
            ASSERT_TRUE (result.changes.empty()) << text;
            ASSERT_FALSE (result.researched) << text;
            continue;
        }

        ++acceptedPlans;
        auto copy = result;
        // Validated on a copy because validateWrenlyPlan takes a non-const reference, so the
        // checks below read the parser's own result.
        ASSERT_TRUE (orv::validateWrenlyPlan (copy)) << text;
        for (const auto& change : result.changes)
        {
            // Each accepted id must map to a live row, and its value must lie within that row's
            // minimum and maximum.
            const auto row = orv::parameterIndex (change.id.toStdString());
            ASSERT_TRUE (row >= 0 && row < orv::numLiveParameters) << text;
            ASSERT_TRUE (change.value >= orv::parameterSpecs[row].minimum && change.value <= orv::parameterSpecs[row].maximum) << text;
        }

        // The source rules from the citation tests must hold for every accepted reply: at most
        // twelve, https only, no repeated URL, and researched only when a source exists.
        ASSERT_LE (result.sources.size(), 12u);
        std::set<juce::String> urls;
        for (const auto& source : result.sources)
        {
            ASSERT_TRUE (source.url.startsWith ("https://")) << text;
            ASSERT_TRUE (urls.insert (source.url).second) << text;
        }
        ASSERT_TRUE (! result.researched || ! result.sources.empty());
    }

    // The mutations must leave enough replies intact to exercise the accepting paths too.
    EXPECT_GT (acceptedPlans, 1000);
}
