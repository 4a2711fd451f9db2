/*
 * Tests the provider table: display names, default models, endpoints and key pages, research
 * support, and endpoint resolution with the {model} placeholder. It also covers the ordered rules
 * validateWrenlyConfig applies to model and endpoint, and the sentence wrenlyHTTPError gives for
 * each HTTP status. Out-of-range enum values must behave as unsupported, with empty entries and
 * the provider error. The constants below are the exact error texts the check writes, and an empty
 * one means the configuration passed.
 */
#include "Wrenly.h"

#include <gtest/gtest.h>

using orv::WrenlyProvider;
using orv::WrenlyProviderConfig;

namespace
{

// An empty expected error means the check must pass and also clear any earlier error text.
const char* const accepted = "";
const char* const badProvider = "Choose a supported provider.";
const char* const badModel = "Enter a valid model ID (up to 100 characters).";
const char* const badEndpoint = "Use a full HTTPS endpoint with no credentials, key, query or fragment.";
const char* const notOfficial = "Use the official provider endpoint, or choose Custom for another service.";

// Used as table entries and as the only endpoints the official providers accept besides an empty
// one.
const juce::String openAIEndpoint = "https://api.openai.com/v1/responses";
// wrenlyResolvedEndpoint fills {model} from the configuration's model.
const juce::String geminiEndpoint = "https://generativelanguage.googleapis.com/v1beta/models/{model}:generateContent";

// All five enum members; the unsupported test casts -1, 5 and 99, which lie outside them.
constexpr WrenlyProvider allProviders[] { WrenlyProvider::OpenAI, WrenlyProvider::Gemini, WrenlyProvider::Groq,
                                          WrenlyProvider::OpenRouter, WrenlyProvider::Custom };

// Prepends a fixed https host so each case shows only the port, path or suffix under test.
juce::String customURL (const juce::String& rest) { return "https://llm.example.com" + rest; }

} // namespace

TEST (WrenlyProviders, TableHasNamesModelsAndOfficialHttpsEndpoints)
{
    EXPECT_EQ (orv::wrenlyProviderName (WrenlyProvider::OpenAI), "OpenAI");
    EXPECT_EQ (orv::wrenlyProviderName (WrenlyProvider::Gemini), "Google Gemini");
    EXPECT_EQ (orv::wrenlyProviderName (WrenlyProvider::Groq), "Groq");
    EXPECT_EQ (orv::wrenlyProviderName (WrenlyProvider::OpenRouter), "OpenRouter");
    EXPECT_EQ (orv::wrenlyProviderName (WrenlyProvider::Custom), "Custom compatible API");

    EXPECT_EQ (orv::wrenlyDefaultModel (WrenlyProvider::OpenAI), "gpt-4.1");
    EXPECT_EQ (orv::wrenlyDefaultModel (WrenlyProvider::Gemini), "gemini-3.8-flash");
    EXPECT_EQ (orv::wrenlyDefaultModel (WrenlyProvider::Groq), "openai/gpt-oss-120b");
    EXPECT_EQ (orv::wrenlyDefaultModel (WrenlyProvider::OpenRouter), "openrouter/free");

    EXPECT_EQ (orv::wrenlyDefaultEndpoint (WrenlyProvider::OpenAI), openAIEndpoint);
    EXPECT_EQ (orv::wrenlyDefaultEndpoint (WrenlyProvider::Gemini), geminiEndpoint);
    EXPECT_EQ (orv::wrenlyDefaultEndpoint (WrenlyProvider::Groq), "https://api.groq.com/openai/v1/chat/completions");
    EXPECT_EQ (orv::wrenlyDefaultEndpoint (WrenlyProvider::OpenRouter), "https://openrouter.ai/api/v1/chat/completions");

    for (auto provider : { WrenlyProvider::OpenAI, WrenlyProvider::Gemini, WrenlyProvider::Groq, WrenlyProvider::OpenRouter })
    {
        // Every official provider must point to an https key page, while Custom has none.
        EXPECT_TRUE (orv::wrenlyKeyURL (provider).startsWith ("https://")) << orv::wrenlyProviderName (provider);

        // The default configuration of every official provider must pass its own check.
        juce::String error;
        EXPECT_TRUE (orv::validateWrenlyConfig ({ provider, orv::wrenlyDefaultModel (provider), {} }, error)) << error;
    }

    EXPECT_TRUE (orv::wrenlyDefaultModel (WrenlyProvider::Custom).isEmpty());
    EXPECT_TRUE (orv::wrenlyDefaultEndpoint (WrenlyProvider::Custom).isEmpty());
    EXPECT_TRUE (orv::wrenlyKeyURL (WrenlyProvider::Custom).isEmpty());

    // Only the first provider reports research support.
    for (auto provider : allProviders)
        EXPECT_EQ (orv::wrenlySupportsResearch (provider), provider == WrenlyProvider::OpenAI);
}

TEST (WrenlyProviders, UnsupportedProviderHasEmptyTableEntriesAndIsRefused)
{
    // Out-of-range casts must get empty entries rather than another provider's, and validation
    // stops at the provider rule before checking the model.
    for (int value : { -1, 5, 99 })
    {
        const auto provider = static_cast<WrenlyProvider> (value);
        EXPECT_TRUE (orv::wrenlyProviderName (provider).isEmpty());
        EXPECT_TRUE (orv::wrenlyDefaultModel (provider).isEmpty());
        EXPECT_TRUE (orv::wrenlyDefaultEndpoint (provider).isEmpty());
        EXPECT_TRUE (orv::wrenlyKeyURL (provider).isEmpty());
        EXPECT_FALSE (orv::wrenlySupportsResearch (provider));

        juce::String error;
        EXPECT_FALSE (orv::validateWrenlyConfig ({ provider, "gpt-4.1", {} }, error));
        EXPECT_EQ (error, badProvider);
    }
}

TEST (WrenlyProviders, ResolvedEndpointTrimsAndFillsEveryModelPlaceholder)
{
    // A whitespace-only endpoint counts as empty, so the provider's default endpoint is used.
    EXPECT_EQ (orv::wrenlyResolvedEndpoint ({ WrenlyProvider::OpenAI, "gpt-4.1", "  " }), openAIEndpoint);
    // The model is trimmed before it fills the placeholder.
    EXPECT_EQ (orv::wrenlyResolvedEndpoint ({ WrenlyProvider::Gemini, " gemini-2.5-flash ", {} }),
               "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent");
    // The endpoint is trimmed and every {model} is replaced, while the match is case-sensitive, so
    // {MODEL} stays as written.
    EXPECT_EQ (orv::wrenlyResolvedEndpoint ({ WrenlyProvider::Custom, "m1", " https://h.example/{model}/x/{model} " }),
               "https://h.example/m1/x/m1");
    EXPECT_EQ (orv::wrenlyResolvedEndpoint ({ WrenlyProvider::Custom, "m1", "https://h.example/{MODEL}" }),
               "https://h.example/{MODEL}");
    // Custom has no default, so an empty endpoint resolves to empty.
    EXPECT_TRUE (orv::wrenlyResolvedEndpoint ({ WrenlyProvider::Custom, "m1", {} }).isEmpty());
}

TEST (WrenlyProviders, ConfigurationCheckFollowsItsRulesInOrder)
{
    struct Case
    {
        WrenlyProvider provider;
        juce::String model;
        juce::String endpoint;
        const char* expected;
    };

    // Pads the path with 'a' to exactly totalLength characters: the host part plus '/' is 24
    // characters, so 2048 adds 2024 letters.
    const auto longPath = [] (int totalLength)
    {
        auto url = customURL ("/");
        return url + juce::String::repeatedString ("a", totalLength - url.length());
    };

    // Model ids are trimmed and must be 1 to 100 characters with no whitespace, ?, #, %, backslash
    // or '..'. Single dots pass, and only Gemini also refuses '/' and ':'. An official endpoint
    // must match its default after trimming; for Gemini it may also be the default with this same
    // model filled in. A query makes it a bad endpoint rather than an unofficial one.
    const Case cases[] {
        // Model ids.
        { WrenlyProvider::OpenAI, "gpt-4.1", {}, accepted },
        { WrenlyProvider::OpenAI, " \tgpt-4.1 \n", {}, accepted },
        { WrenlyProvider::OpenAI, {}, {}, badModel },
        { WrenlyProvider::OpenAI, "   ", {}, badModel },
        { WrenlyProvider::OpenAI, juce::String::repeatedString ("m", 100), {}, accepted },
        { WrenlyProvider::OpenAI, juce::String::repeatedString ("m", 101), {}, badModel },
        { WrenlyProvider::OpenAI, "gpt 4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt\t4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt\r4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt\n4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt?4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt#4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt%4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt\\4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt..4", {}, badModel },
        { WrenlyProvider::OpenAI, "gpt.4.1", {}, accepted },
        { WrenlyProvider::Groq, "openai/gpt-oss-120b", {}, accepted },
        { WrenlyProvider::OpenRouter, "openai/gpt-oss-120b", {}, accepted },
        { WrenlyProvider::Gemini, "openai/gpt-oss-120b", {}, badModel },
        { WrenlyProvider::Gemini, "models:gemini", {}, badModel },
        { WrenlyProvider::Gemini, " gemini-2.5-flash ", {}, accepted },
        { WrenlyProvider::Custom, {}, customURL ("/v1"), badModel },
        // The model is checked before the endpoint.
        { WrenlyProvider::Custom, "a b", "http://x", badModel },

        // Official providers accept only their own endpoint, typed or left empty.
        { WrenlyProvider::OpenAI, "gpt-4.1", openAIEndpoint, accepted },
        { WrenlyProvider::OpenAI, "gpt-4.1", "  " + openAIEndpoint + " ", accepted },
        { WrenlyProvider::OpenAI, "gpt-4.1", openAIEndpoint + "/", notOfficial },
        { WrenlyProvider::OpenAI, "gpt-4.1", "https://API.openai.com/v1/responses", notOfficial },
        { WrenlyProvider::OpenAI, "gpt-4.1", "https://api.groq.com/openai/v1/chat/completions", notOfficial },
        { WrenlyProvider::Groq, "llama", "https://api.groq.com/openai/v1/chat/completions", accepted },
        { WrenlyProvider::OpenRouter, "x/y", "https://openrouter.ai/api/v1/chat/completions", accepted },
        { WrenlyProvider::Gemini, "gemini-2.5-flash", geminiEndpoint, accepted },
        { WrenlyProvider::Gemini, "gemini-2.5-flash",
          "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:generateContent", accepted },
        { WrenlyProvider::Gemini, "gemini-2.5-flash",
          "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-pro:generateContent", notOfficial },
        { WrenlyProvider::OpenAI, "gpt-4.1", "https://api.openai.com/v1/responses?x=1", badEndpoint },

        // Custom endpoints: https, plain host, optional port, a path, nothing else.
        { WrenlyProvider::Custom, "m", {}, badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/chat/completions"), accepted },
        { WrenlyProvider::Custom, "m", customURL ("/"), accepted },
        { WrenlyProvider::Custom, "m", customURL (":8443/v1"), accepted },
        { WrenlyProvider::Custom, "m", customURL (":65535/v1"), accepted },
        { WrenlyProvider::Custom, "m", customURL (":123456/v1"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL (":/v1"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL (":80:81/v1"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL (""), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL (":8443"), badEndpoint },
        { WrenlyProvider::Custom, "m", "http://llm.example.com/v1", badEndpoint },
        { WrenlyProvider::Custom, "m", "HTTPS://llm.example.com/v1", badEndpoint },
        { WrenlyProvider::Custom, "m", "https:///v1", badEndpoint },
        { WrenlyProvider::Custom, "m", "https://user@llm.example.com/v1", badEndpoint },
        { WrenlyProvider::Custom, "m", "https://user:pw@llm.example.com/v1", badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1?model=m"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1#top"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/chat%2Fcompletions"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/../admin"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/..x/a.b"), accepted },
        { WrenlyProvider::Custom, "m", customURL ("/v1 chat"), badEndpoint },
        { WrenlyProvider::Custom, "m", "https://exämple.com/v1", badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/chat\n"), accepted }, // trimmed
        { WrenlyProvider::Custom, "m", customURL ("/v1/x\"y"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/a_b~c.d!e$f&g'h(i)j*k+l,m;n=o:p@q-r"), accepted },
        { WrenlyProvider::Custom, "m1", customURL ("/models/{model}/chat"), accepted },
        { WrenlyProvider::Custom, "m", customURL ("/{x}"), badEndpoint },

        // Key-like words in any case, and key prefixes case-sensitively, anywhere.
        { WrenlyProvider::Custom, "m", customURL ("/v1/token=abc"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/ToKeN=abc"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/api_KEY=1"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/secret=1"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/v1/token/abc"), accepted },
        { WrenlyProvider::Custom, "m", customURL ("/sk-proj-abc"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/gsk_abc"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/AIzaSyAbc"), badEndpoint },
        { WrenlyProvider::Custom, "m", customURL ("/aiza/SK-/GSK_"), accepted },
        { WrenlyProvider::Custom, "sk-abc", customURL ("/m/{model}"), badEndpoint },

        // Length, counted on the resolved endpoint.
        { WrenlyProvider::Custom, "m", longPath (2048), accepted },
        { WrenlyProvider::Custom, "m", longPath (2049), badEndpoint },
        { WrenlyProvider::Custom, "m", longPath (200000), badEndpoint },
        { WrenlyProvider::Custom, "mmmm", longPath (2046) + "{model}", badEndpoint },
    };

    // Each case starts with stale error text, so a passing check must clear it and a failing one
    // must replace it; ok must be true exactly when the expected text is empty.
    for (const auto& c : cases)
    {
        juce::String error = "left over from an earlier call";
        // A custom endpoint needs lowercase https, an ASCII host with no user info, and at most
        // one port such as 8443 or 65535, though not 123456 or an empty one. The path must be
        // non-empty, without %, '..' segments, spaces, quotes, queries, fragments or braces other
        // than {model}. A key-like word before '=' is refused in any case, and key prefixes only
        // in their exact case, even when they arrive through the model. With four model letters,
        // 2046 plus {model} resolves to 2050 characters, two over the 2048 limit.
        const bool ok = orv::validateWrenlyConfig ({ c.provider, c.model, c.endpoint }, error);
        // Truncates the model to 40 and the endpoint to 90 characters so the 200000-character case
        // does not flood the failure message.
        const auto label = juce::String ((int) c.provider) + " [" + c.model.substring (0, 40) + "] ["
                         + c.endpoint.substring (0, 90) + "]";
        EXPECT_EQ (ok, juce::String (c.expected).isEmpty()) << label;
        EXPECT_EQ (error, juce::String (c.expected)) << label;
    }
}

TEST (WrenlyProviders, HTTPStatusSentences)
{
    // 401 and 403 point to the key, 429 to quota, every 3xx tried to a stopped redirect, and 404
    // to the model id and URL. 400, 500 and 0 share the availability sentence.
    const std::pair<int, const char*> cases[] {
        { 401, "AI service returned HTTP 401. Check this provider's API key and model permissions." },
        { 403, "AI service returned HTTP 403. Check this provider's API key and model permissions." },
        { 429, "AI service returned HTTP 429: rate limit or quota reached. Wait and retry, check provider "
               "quota/billing, or choose another provider." },
        { 300, "The service attempted an unexpected redirect. Request stopped." },
        { 302, "The service attempted an unexpected redirect. Request stopped." },
        { 399, "The service attempted an unexpected redirect. Request stopped." },
        { 404, "AI service returned HTTP 404. Check the model ID and full endpoint URL." },
        { 400, "AI service returned HTTP 400. Check the model and provider availability." },
        { 500, "AI service returned HTTP 500. Check the model and provider availability." },
        { 0, "AI service returned HTTP 0. Check the model and provider availability." },
    };

    for (const auto& [status, sentence] : cases)
        EXPECT_EQ (orv::wrenlyHTTPError (status), juce::String (sentence)) << status;
}
