// The request thread end to end: real request bodies, the HTTPS exchange against the local test
// server, reply parsing and the hand-off to the page.

#include "AssistantTestKit.h"
#include "LocalHttpsServer.h"
#include "ProviderConfigs.h"
#include "Wrenly.h"
#include "WrenlyTransport.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using testnet::LocalHttpsServer;
using testnet::ServerReply;
using testnet::TestCertificates;
using testnet::configFor;
using testkit::nowMs;
using testkit::object;
using testkit::promptMs;

// Key passed to every startRequest call in this file. expectNoPartOfKey searches plan texts for
// runs of it, so it must share no four-character run with the fixed replies and sentences used
// here.
const juce::String testKey { "sv4Hq8Jm2Wc7Tz5Kx9Bd" };

const char* const songKeySentence = "Wrenly tried to change the song key without an explicit key and scale. No changes applied.";

// Turns a brace list into a var that holds an array, so the reply builders below can nest JSON
// arrays inline.
juce::var array (std::initializer_list<juce::var> items)
{
    return juce::var (juce::Array<juce::var> (items));
}

// Builds the plan text a model would answer with: a fixed summary, an empty question, and one
// change per (id, value) pair, each with the same reason. For { "comp.threshold", -24 } the plan
// holds exactly that one change, which HandsOverEachPlanOnce reads back. An empty list gives a
// plan with no changes.
juce::String planJson (std::initializer_list<std::pair<const char*, float>> changes)
{
    juce::Array<juce::var> list;
    for (const auto& [id, value] : changes)
        list.add (object ({ { "id", id }, { "value", value }, { "reason", "Because the description asks for it." } }));
    return juce::JSON::toString (object ({ { "summary", "A brighter, closer vocal." }, { "question", "" }, { "changes", list } }), true);
}

// Chat-completions reply shape, used here for Groq, OpenRouter and Custom.
// choices[0].message.content carries the whole plan as a JSON string, and finish_reason is stop.
std::string chatReply (const juce::String& plan)
{
    return juce::JSON::toString (object ({ { "choices", array ({ object ({ { "finish_reason", "stop" },
        { "message", object ({ { "role", "assistant" }, { "content", plan } }) } }) }) } }), true).toStdString();
}

// Gemini reply shape: the plan is the text of candidates[0].content.parts[0], with finishReason
// STOP.
std::string geminiReply (const juce::String& plan)
{
    return juce::JSON::toString (object ({ { "candidates", array ({ object ({ { "finishReason", "STOP" },
        { "content", object ({ { "parts", array ({ object ({ { "text", plan } }) }) } }) } }) }) } }), true).toStdString();
}

/** A Responses reply after a completed web search, citing one page. */
std::string researchedReply (const juce::String& plan)
{
    // The one citation that KeepsCitationsOnlyFromOpenAI expects to see as the plan's only source.
    const auto citation = object ({ { "type", "url_citation" }, { "url", "https://example.org/vocal-chains" }, { "title", "Vocal chains" } });
    // The output_text item carries both the plan text and the citation as its annotation.
    const auto message = object ({ { "type", "message" }, { "content", array ({ object ({ { "type", "output_text" },
        { "text", plan }, { "annotations", array ({ citation }) } }) }) } });
    // The web_search_call item comes before the message, as in a reply where research ran first.
    return juce::JSON::toString (object ({ { "status", "completed" }, { "output", array ({
        object ({ { "type", "web_search_call" }, { "status", "completed" } }), message }) } }), true).toStdString();
}

// Produces a real request body through wrenlyRequest for this provider, so the server receives
// what the page would send. The song-key test relies on the description travelling inside this
// body.
juce::String bodyFor (const juce::String& description, const orv::WrenlyProviderConfig& config)
{
    return orv::wrenlyRequest (description, {}, juce::var (new juce::DynamicObject()), false, config);
}

void expectNoPartOfKey (const juce::String& text)
{
    // Checks every four-character window of the key, from index 0 to length minus 4. A
    // 20-character key gives 17 windows, so even a partial echo fails.
    for (int i = 0; i + 4 <= testKey.length(); ++i)
        EXPECT_FALSE (text.contains (testKey.substring (i, i + 4))) << text;
}

// Covers every text a plan hands to the page: summary, question, error, each change's id and
// reason, and each source's title and URL.
void expectNoPartOfKey (const orv::WrenlyPlan& plan)
{
    expectNoPartOfKey (plan.summary);
    expectNoPartOfKey (plan.question);
    expectNoPartOfKey (plan.error);
    for (const auto& change : plan.changes)
        expectNoPartOfKey (change.id + change.reason);
    for (const auto& source : plan.sources)
        expectNoPartOfKey (source.title + source.url);
}

// Each test gets its own local HTTPS server and a fresh WrenlyService, and the transport is
// pointed at that server for the length of the test.
class WrenlyServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto& certificates = TestCertificates::get();
        // The server has to be running before its port can go into the routing option below.
        server = std::make_unique<LocalHttpsServer> (certificates.serverCertificateFile, certificates.serverKeyFile);
        orv::setWrenlyTransportTestOptions ({ juce::String (certificates.authorityFile),
                                              "::127.0.0.1:" + juce::String (server->port()) });
    }

    void TearDown() override
    {
        // The service is reset first so its thread is joined before the routing is cleared and the
        // server goes away. That way no request is still in flight against either.
        service.reset();
        orv::setWrenlyTransportTestOptions ({});
        server.reset();
    }

    void answerWith (const std::string& body, int status = 200)
    {
        // This reply is used for the connections that follow; the status defaults to 200.
        ServerReply reply;
        reply.status = status;
        reply.body = body;
        server->setReply (reply);
    }

    void stall()
    {
        ServerReply reply;
        // The server sends headers and then holds the connection open. The request thread stays
        // busy until cancel, destruction or a transport deadline ends it.
        reply.mode = ServerReply::Mode::stallAfterHeaders;
        server->setReply (reply);
    }

    bool waitUntilIdle (int timeoutMs = 15000) const
    {
        // Polls busy every 2 ms. Returns false once timeoutMs has passed (15 s by default) with
        // the flag still set.
        const auto deadline = nowMs() + timeoutMs;
        while (service->busy.load())
        {
            if (nowMs() > deadline)
                return false;
            juce::Thread::sleep (2);
        }
        return true;
    }

    /** Runs one request to its end and returns the plan handed over. */
    orv::WrenlyPlan ask (const juce::String& body, const orv::WrenlyProviderConfig& config)
    {
        // Each step uses EXPECT, so a failed step is recorded and the caller still gets a plan to
        // check.
        orv::WrenlyPlan plan;
        EXPECT_TRUE (service->startRequest (body, testKey, config));
        EXPECT_TRUE (waitUntilIdle());
        EXPECT_TRUE (service->takeResult (plan));
        return plan;
    }

    std::unique_ptr<LocalHttpsServer> server;
    // Built with the fixture, before SetUp, so every test starts with an idle service.
    std::unique_ptr<orv::WrenlyService> service = std::make_unique<orv::WrenlyService>();
};

// A finished plan can be taken exactly once. A second takeResult returns false and leaves its
// argument as it was.
TEST_F (WrenlyServiceTest, HandsOverEachPlanOnce)
{
    const auto config = configFor (orv::WrenlyProvider::Groq);
    answerWith (chatReply (planJson ({ { "comp.threshold", -24.0f } })));

    const auto plan = ask (bodyFor ("Closer and more compressed.", config), config);
    EXPECT_EQ (plan.error, juce::String());
    EXPECT_EQ (plan.summary, "A brighter, closer vocal.");
    ASSERT_EQ (plan.changes.size(), size_t { 1 });
    EXPECT_EQ (plan.changes[0].id, "comp.threshold");
    EXPECT_EQ (plan.changes[0].value, -24.0f);

    orv::WrenlyPlan again;
    again.summary = "untouched";
    // The summary set just above proves that a refused take writes nothing into the plan.
    EXPECT_FALSE (service->takeResult (again));
    EXPECT_EQ (again.summary, "untouched");
    // Clearing busy is the thread's last step; it ends by itself right after.
    EXPECT_TRUE (service->waitForThreadToExit (5000));
}

// The two-argument startRequest takes no config. The test shows that it posts to /v1/responses
// with a Bearer header.
TEST_F (WrenlyServiceTest, TheShortFormUsesOpenAIsOfficialEndpoint)
{
    answerWith (researchedReply (planJson ({})));
    const auto body = bodyFor ("Warm and airy.", configFor (orv::WrenlyProvider::OpenAI));

    // The key arrives with spaces on both sides, and the Authorization check below shows they were
    // trimmed off.
    ASSERT_TRUE (service->startRequest (body, "  " + testKey + " "));
    ASSERT_TRUE (waitUntilIdle());

    const auto requests = server->requests();
    ASSERT_EQ (requests.size(), size_t { 1 });
    EXPECT_EQ (requests[0].requestLine, "POST /v1/responses HTTP/1.1");
    // The key was stored trimmed.
    EXPECT_EQ (requests[0].header ("Authorization"), "Bearer " + testKey.toStdString());
    // The body is forwarded byte for byte, with nothing added to it.
    EXPECT_EQ (requests[0].body, std::string (body.toRawUTF8()));
}

TEST_F (WrenlyServiceTest, RefusesASecondRequestWhileOneRuns)
{
    // The stall keeps the first request running for the rest of this test.
    stall();
    const auto config = configFor (orv::WrenlyProvider::OpenRouter);
    const auto body = bodyFor ("Brighter.", config);

    ASSERT_TRUE (service->startRequest (body, testKey, config));
    EXPECT_TRUE (service->busy.load());
    // Waiting for the stall means the thread has reached the server, so the refusal below comes
    // from busy and not from a race at startup.
    ASSERT_TRUE (server->waitForStalls (1, 15000));

    EXPECT_FALSE (service->startRequest (body, testKey, config));
    EXPECT_TRUE (service->busy.load());
    EXPECT_TRUE (service->isThreadRunning());
    // The refused call opened no second connection.
    EXPECT_EQ (server->connectionCount(), 1);

    // Ends the stalled transfer now, so TearDown does not wait on it.
    service->cancel();
}

TEST_F (WrenlyServiceTest, RefusesBadRequestsAndKeepsOrDropsTheWaitingPlan)
{
    const auto config = configFor (orv::WrenlyProvider::Groq);
    const auto body = bodyFor ("Brighter.", config);
    answerWith (chatReply (planJson ({})));

    // Leaves one finished plan waiting, not taken.
    auto finishOneUntaken = [&]
    {
        ASSERT_TRUE (service->startRequest (body, testKey, config));
        ASSERT_TRUE (waitUntilIdle());
    };

    // An invalid configuration is refused before anything changes: the plan stays.
    finishOneUntaken();
    // Plain http is an invalid endpoint. Refusing it must leave the waiting plan in place, as the
    // takeResult below confirms.
    const orv::WrenlyProviderConfig plainHttp { orv::WrenlyProvider::Custom, "local-model", "http://wrenly.test/v1/chat/completions" };
    EXPECT_FALSE (service->startRequest (body, testKey, plainHttp));
    orv::WrenlyPlan plan;
    EXPECT_TRUE (service->takeResult (plan));

    // A refused body or key comes after the earlier run is cleared away: the plan is gone.
    struct Case
    {
        const char* what;
        juce::String body;
        juce::String key;
    };
    // Bodies must be non-empty and at most 100000 bytes. Keys must be non-blank, at most 500
    // characters, and free of tabs and line feeds.
    const Case cases[] {
        { "empty body", {}, testKey },
        { "body over 100000 bytes", juce::String::repeatedString ("x", 100001), testKey },
        { "blank key", body, "   " },
        { "key with a tab", body, "abc\tdef" },
        { "key with a line feed", body, "abc\ndef" },
        { "key over 500 characters", body, juce::String::repeatedString ("k", 501) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        finishOneUntaken();
        const auto connections = server->connectionCount();
        // Each refusal leaves the service idle, drops the plan that was waiting, and opens no
        // connection.
        EXPECT_FALSE (service->startRequest (c.body, c.key, config));
        EXPECT_FALSE (service->busy.load());
        EXPECT_FALSE (service->takeResult (plan));
        EXPECT_EQ (server->connectionCount(), connections);
    }

    // The limits themselves are accepted.
    for (const auto& [limitBody, limitKey] : { std::pair { juce::String::repeatedString ("x", 100000), testKey },
                                               std::pair { body, juce::String::repeatedString ("k", 500) } })
    {
        // Exactly 100000 bytes and exactly 500 characters are both accepted and run to completion.
        EXPECT_TRUE (service->startRequest (limitBody, limitKey, config));
        EXPECT_TRUE (waitUntilIdle());
    }
}

TEST_F (WrenlyServiceTest, CancelJoinsTheThreadAndHandsOverNothing)
{
    stall();
    const auto config = configFor (orv::WrenlyProvider::Gemini);
    ASSERT_TRUE (service->startRequest (bodyFor ("Brighter.", config), testKey, config));
    ASSERT_TRUE (server->waitForStalls (1, 15000));

    const auto start = nowMs();
    // Cancel returns within promptMs even while the server stalls, and the thread has already
    // ended by the time it returns.
    service->cancel();
    EXPECT_LT (nowMs() - start, promptMs);

    EXPECT_FALSE (service->isThreadRunning());
    EXPECT_FALSE (service->busy.load());
    orv::WrenlyPlan plan;
    EXPECT_FALSE (service->takeResult (plan));

    // The service takes a new request afterwards.
    answerWith (geminiReply (planJson ({})));
    EXPECT_EQ (ask (bodyFor ("Brighter.", config), config).error, juce::String());
}

TEST_F (WrenlyServiceTest, DestructionDuringARequestWaitsForTheThread)
{
    stall();
    const auto config = configFor (orv::WrenlyProvider::Custom);
    ASSERT_TRUE (service->startRequest (bodyFor ("Brighter.", config), testKey, config));
    ASSERT_TRUE (server->waitForStalls (1, 15000));

    const auto start = nowMs();
    // Destroying the service mid-transfer joins its thread within promptMs, so the stalled
    // transfer ends instead of running to its deadline.
    service.reset();
    EXPECT_LT (nowMs() - start, promptMs);
}

TEST_F (WrenlyServiceTest, KeepsCitationsOnlyFromOpenAI)
{
    // The same Responses-shaped reply is sent for all three providers.
    answerWith (researchedReply (planJson ({ { "comp.threshold", -20.0f } })));

    for (auto provider : { orv::WrenlyProvider::OpenAI, orv::WrenlyProvider::Groq, orv::WrenlyProvider::Custom })
    {
        SCOPED_TRACE (static_cast<int> (provider));
        const auto config = configFor (provider);
        const auto plan = ask (bodyFor ("Sound like a modern pop record.", config), config);
        const bool isOpenAI = provider == orv::WrenlyProvider::OpenAI;

        EXPECT_EQ (plan.error, juce::String());
        EXPECT_EQ (plan.changes.size(), size_t { 1 });
        // Only OpenAI's plan is marked researched and keeps the citation. Groq and Custom still
        // get the change, but with no sources.
        EXPECT_EQ (plan.researched, isOpenAI);
        ASSERT_EQ (plan.sources.size(), size_t { isOpenAI ? 1u : 0u });
        if (isOpenAI)
        {
            EXPECT_EQ (plan.sources[0].url, "https://example.org/vocal-chains");
        }
    }
}

TEST_F (WrenlyServiceTest, RefusesSongKeyChangesTheDescriptionDidNotAskFor)
{
    struct Case
    {
        orv::WrenlyProvider provider; // each API style carries the description differently
        const char* description;
        const char* id;
        float value;
        bool allowed;
    };
    // The first three descriptions name no key and are refused. The last three name E minor and
    // are allowed. Between them the cases cover all three tune ids and four providers.
    const Case cases[] {
        { orv::WrenlyProvider::OpenAI, "More brightness, please.", "tune.key", 4.0f, false },
        { orv::WrenlyProvider::Gemini, "More brightness, please.", "tune.scale", 2.0f, false },
        { orv::WrenlyProvider::Groq, "More brightness, please.", "tune.customMask", 1709.0f, false },
        { orv::WrenlyProvider::OpenAI, "Tune it to E minor and add brightness.", "tune.key", 4.0f, true },
        { orv::WrenlyProvider::Gemini, "The song is in E minor; brighter please.", "tune.scale", 2.0f, true },
        { orv::WrenlyProvider::OpenRouter, "E minor, brighter.", "tune.customMask", 1709.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.description) + " / " + c.id);
        const auto config = configFor (c.provider);
        const auto body = bodyFor (c.description, config);
        ASSERT_TRUE (body.isNotEmpty());

        // Each reply also carries a compressor change, so a refusal is seen to drop the whole
        // plan, not only the tune change.
        const auto plan = planJson ({ { c.id, c.value }, { "comp.threshold", -20.0f } });
        // Picks the reply shape per provider: Gemini's own shape, the Responses shape for OpenAI,
        // and the chat shape otherwise.
        answerWith (c.provider == orv::WrenlyProvider::Gemini ? geminiReply (plan)
                    : c.provider == orv::WrenlyProvider::OpenAI ? researchedReply (plan) : chatReply (plan));

        const auto result = ask (body, config);
        if (c.allowed)
        {
            EXPECT_EQ (result.error, juce::String());
            EXPECT_EQ (result.changes.size(), size_t { 2 });
            EXPECT_EQ (result.summary, "A brighter, closer vocal.");
        }
        else
        {
            // A refused plan keeps only the error: no changes, sources or summary, and researched
            // is false.
            EXPECT_EQ (result.error, songKeySentence);
            EXPECT_TRUE (result.changes.empty());
            EXPECT_TRUE (result.sources.empty());
            EXPECT_EQ (result.summary, juce::String());
            EXPECT_FALSE (result.researched);
        }
    }
}

TEST_F (WrenlyServiceTest, AFailedExchangeBecomesAFailedPlanWithoutTheKey)
{
    const auto config = configFor (orv::WrenlyProvider::OpenAI);
    const auto body = bodyFor ("Brighter.", config);

    // A 401 maps to a fixed sentence, with no text taken from the server's body.
    answerWith (R"({"error":{"message":"invalid key"}})", 401);
    auto plan = ask (body, config);
    EXPECT_EQ (plan.error, "AI service returned HTTP 401. Check this provider's API key and model permissions.");
    EXPECT_EQ (plan.summary, juce::String());
    EXPECT_TRUE (plan.changes.empty());
    expectNoPartOfKey (plan);

    // The service itself answers with an error object that quotes the key back.
    answerWith (R"({"error":{"message":"bad key )" + testKey.toStdString() + R"("}})");
    plan = ask (body, config);
    EXPECT_EQ (plan.error, "The AI service rejected this request. Check the key, model and account availability.");
    expectNoPartOfKey (plan);

    // A successful plan is checked as well, since its texts also reach the page.
    answerWith (researchedReply (planJson ({ { "comp.threshold", -20.0f } })));
    plan = ask (body, config);
    EXPECT_EQ (plan.error, juce::String());
    expectNoPartOfKey (plan);
}

} // namespace
