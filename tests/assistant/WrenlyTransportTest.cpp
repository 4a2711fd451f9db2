// The HTTPS exchange against a real TLS server on 127.0.0.1 that the providers' host names are
// routed to, with certificates from a test authority made for this run.

#include "AssistantTestKit.h"
#include "LocalHttpsServer.h"
#include "ProviderConfigs.h"
#include "WrenlyTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{

using testnet::LocalHttpsServer;
using testnet::ServerReply;
using testnet::TestCertificates;
using testnet::configFor;
using testkit::nowMs;
using testkit::promptMs;

// Key used by every exchange in this file; the failure texts below are searched for runs of it.
const juce::String testKey { "tk9Q7zXw3Vb2Lm5Rp8Ns" };

// These sentences are compared verbatim with the error that wrenlyHTTPS writes.
const char* const cancelledSentence = "Request cancelled.";
const char* const overflowSentence = "Wrenly response exceeded 1 MB.";
const char* const deadlineSentence = "Wrenly reached its 30-second deadline. Try without web research.";
const char* const unreachableSentence = "Could not securely reach the AI service. Check your connection and HTTPS endpoint.";

/** The key must never surface, not even in part: no four characters of it in a row. */
void expectNoPartOfKey (const juce::String& text)
{
    for (int i = 0; i + 4 <= testKey.length(); ++i)
        EXPECT_FALSE (text.contains (testKey.substring (i, i + 4))) << text;
}

class WrenlyTransportTest : public ::testing::Test
{
protected:
    // Holds what wrenlyHTTPS returned, the error it wrote, and the wall time taken.
    struct Outcome
    {
        juce::String reply;
        juce::String error;
        double elapsedMs = 0.0;
    };

    void SetUp() override
    {
        const auto& certificates = TestCertificates::get();
        server = std::make_unique<LocalHttpsServer> (certificates.serverCertificateFile, certificates.serverKeyFile);
        // Every test starts with all traffic going to this server and only the test authority
        // trusted.
        routeTo (*server, certificates.authorityFile);
    }

    void TearDown() override
    {
        // Routing is cleared while the server still exists, the same order as the service tests.
        orv::setWrenlyTransportTestOptions ({});
        server.reset();
    }

    /** Every host name and port reaches `target`; only `authorityFile` is trusted. */
    static void routeTo (const LocalHttpsServer& target, const std::string& authorityFile)
    {
        orv::setWrenlyTransportTestOptions ({ juce::String (authorityFile), "::127.0.0.1:" + juce::String (target.port()) });
    }

    static Outcome exchange (const orv::WrenlyProviderConfig& config, const juce::String& body = "{\"input\":\"warm\"}")
    {
        // The flag is never set here, so only a failure or a deadline ends the call early.
        std::atomic<bool> cancelled { false };
        Outcome outcome;
        const auto start = nowMs();
        // Runs on the calling thread; the elapsed time covers the whole exchange.
        outcome.reply = orv::wrenlyHTTPS (body, testKey, config, cancelled, outcome.error);
        outcome.elapsedMs = nowMs() - start;
        return outcome;
    }

    /** Runs the exchange on another thread and cancels it once the server has stalled. */
    Outcome cancelAfterStall (const orv::WrenlyProviderConfig& config)
    {
        std::atomic<bool> cancelled { false };
        Outcome outcome;
        // The worker writes into outcome by reference, so it must be joined before outcome is read
        // or returned.
        std::thread worker ([&] { outcome.reply = orv::wrenlyHTTPS ("{}", testKey, config, cancelled, outcome.error); });

        // Checked only after the join. Returning early through an ASSERT would destroy a joinable
        // std::thread, which calls std::terminate.
        const bool stalled = server->waitForStalls (1, 15000);
        // Only the time from the cancel to the join is measured, not the wait for the stall.
        const auto start = nowMs();
        cancelled = true;
        worker.join();
        outcome.elapsedMs = nowMs() - start;

        EXPECT_TRUE (stalled);
        return outcome;
    }

    std::unique_ptr<LocalHttpsServer> server;
};

TEST_F (WrenlyTransportTest, PostsTheBodyWithEachProvidersHeadersAndReturnsTheReply)
{
    // keyHeader and keyValue say where the key must travel. absentHeader names the other provider
    // scheme, which must not be sent.
    struct Case
    {
        orv::WrenlyProvider provider;
        const char* keyHeader;
        const char* keyValue;
        const char* absentHeader;
        const char* reply;
    };
    // Kept alive as a named string so the c_str pointers in cases stay valid through the loop.
    const std::string bearer = "Bearer " + testKey.toStdString();
    const Case cases[] {
        { orv::WrenlyProvider::OpenAI, "Authorization", bearer.c_str(), "x-goog-api-key",
          R"({"output":[{"type":"message","content":[{"type":"output_text","text":"{\"summary\":\"Warm\"}"}]}]})" },
        { orv::WrenlyProvider::Gemini, "x-goog-api-key", testKey.toRawUTF8(), "Authorization",
          R"({"candidates":[{"content":{"parts":[{"text":"{\"summary\":\"Warm\"}"}]}}]})" },
        { orv::WrenlyProvider::Groq, "Authorization", bearer.c_str(), "x-goog-api-key",
          R"({"choices":[{"message":{"content":"{\"summary\":\"Warm\"}"}}]})" },
        { orv::WrenlyProvider::OpenRouter, "Authorization", bearer.c_str(), "x-goog-api-key",
          R"({"choices":[{"message":{"content":"{\"summary\":\"Bright\"}"}}]})" },
        { orv::WrenlyProvider::Custom, "Authorization", bearer.c_str(), "x-goog-api-key",
          R"({"choices":[{"message":{"content":"{\"summary\":\"Dark \u00e9\"}"}}]})" },
    };

    // Non-ASCII text must arrive byte for byte.
    const auto body = juce::String::fromUTF8 (u8"{\"input\":\"warm, intimate vocals \u2014 soft \u00fcber-echo\"}");

    for (const auto& c : cases)
    {
        const auto config = configFor (c.provider);
        SCOPED_TRACE (orv::wrenlyResolvedEndpoint (config).toStdString());
        // The server keeps its request log across cases, so the count is taken before each
        // exchange.
        auto recordedBefore = server->requests().size();

        ServerReply reply;
        reply.body = c.reply;
        reply.extraHeaders = { "Content-Type: application/json" };
        server->setReply (reply);

        const auto outcome = exchange (config, body);
        EXPECT_EQ (outcome.error, juce::String());
        // The reply comes back exactly as sent. The JSON escape in the Custom reply stays as text;
        // it is not decoded.
        EXPECT_EQ (outcome.reply, juce::String::fromUTF8 (c.reply));

        const auto requests = server->requests();
        ASSERT_EQ (requests.size(), recordedBefore + 1);
        const auto& request = requests.back();

        const auto url = orv::wrenlyResolvedEndpoint (config);
        const auto host = url.fromFirstOccurrenceOf ("https://", false, false).upToFirstOccurrenceOf ("/", false, false);
        const auto path = url.fromFirstOccurrenceOf (host, false, false);
        EXPECT_EQ (request.requestLine, "POST " + path.toStdString() + " HTTP/1.1");
        EXPECT_EQ (request.header ("Host"), host.toStdString());
        EXPECT_EQ (request.body, std::string (body.toRawUTF8()));
        EXPECT_EQ (request.header ("Content-Type"), "application/json");
        EXPECT_EQ (request.header (c.keyHeader), c.keyValue);
        EXPECT_FALSE (request.hasHeader (c.absentHeader));
        // Only Host, Content-Type and the key header are asserted; no User-Agent or
        // Accept-Encoding header is sent.
        EXPECT_FALSE (request.hasHeader ("User-Agent"));
        EXPECT_FALSE (request.hasHeader ("Accept-Encoding"));

        // The content type comes first, then the key.
        int contentTypeIndex = -1, keyIndex = -1;
        // Records the last position of each header. The key header must come after Content-Type.
        for (int i = 0; i < static_cast<int> (request.headers.size()); ++i)
        {
            const auto name = juce::String (request.headers[static_cast<size_t> (i)].first);
            if (name.equalsIgnoreCase ("Content-Type"))
                contentTypeIndex = i;
            if (name.equalsIgnoreCase (c.keyHeader))
                keyIndex = i;
        }
        EXPECT_GE (contentTypeIndex, 0);
        EXPECT_GT (keyIndex, contentTypeIndex);
    }
}

TEST_F (WrenlyTransportTest, RefusesConnectionsItCannotTrust)
{
    const auto& certificates = TestCertificates::get();
    // A server with its own certificate that the test authority did not sign.
    LocalHttpsServer untrusted (certificates.untrustedCertificateFile, certificates.untrustedKeyFile);

    struct Case
    {
        const char* what;
        const LocalHttpsServer* target;
        std::string authority;
        orv::WrenlyProviderConfig config;
    };
    // The three cases are a self-signed certificate, a host name the server's certificate does not
    // cover, and an empty authority so that only the system store is consulted.
    const Case cases[] {
        { "self-signed certificate", &untrusted, certificates.authorityFile, configFor (orv::WrenlyProvider::OpenAI) },
        { "certificate for other host names", server.get(), certificates.authorityFile,
          { orv::WrenlyProvider::Custom, "local-model", "https://elsewhere.test/v1/chat/completions" } },
        { "test authority unknown to the system's store", server.get(), {}, configFor (orv::WrenlyProvider::Groq) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Reroutes everything to this case's server with this case's trusted authority.
        routeTo (*c.target, c.authority);
        const auto outcome = exchange (c.config);
        EXPECT_EQ (outcome.error, unreachableSentence);
        EXPECT_EQ (outcome.reply, juce::String());
        expectNoPartOfKey (outcome.error);
    }
    // Each case reached its server and ended in the handshake, before any request was sent.
    EXPECT_EQ (untrusted.connectionCount(), 1);
    EXPECT_EQ (server->connectionCount(), 2);
    EXPECT_TRUE (server->requests().empty());
    EXPECT_TRUE (untrusted.requests().empty());
}

TEST_F (WrenlyTransportTest, ReportsHttpFailuresAndNeverFollowsARedirect)
{
    struct Case
    {
        int status;
        const char* sentence;
    };
    // Each status maps to its own fixed sentence, and the server's error body is never shown.
    const Case cases[] {
        { 302, "The service attempted an unexpected redirect. Request stopped." },
        { 401, "AI service returned HTTP 401. Check this provider's API key and model permissions." },
        { 404, "AI service returned HTTP 404. Check the model ID and full endpoint URL." },
        { 429, "AI service returned HTTP 429: rate limit or quota reached. Wait and retry, check provider quota/billing, "
               "or choose another provider." },
        { 500, "AI service returned HTTP 500. Check the model and provider availability." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        const auto before = server->requests().size();
        ServerReply reply;
        reply.status = c.status;
        reply.body = R"({"error":{"message":"no"}})";
        if (c.status == 302)
            reply.extraHeaders = { "Location: https://wrenly.test/v1/elsewhere" };
        server->setReply (reply);

        const auto outcome = exchange (configFor (orv::WrenlyProvider::OpenAI));
        EXPECT_EQ (outcome.error, c.sentence);
        EXPECT_EQ (outcome.reply, juce::String());
        // One request and, below, one connection per case show that the 302 was not followed to a
        // second request.
        EXPECT_EQ (server->requests().size(), before + 1);
        expectNoPartOfKey (outcome.error);
    }
    EXPECT_EQ (server->connectionCount(), static_cast<int> (std::size (cases)));
}

TEST_F (WrenlyTransportTest, AcceptsOneMebibyteAndRefusesOneByteMore)
{
    ServerReply reply;
    // 1048576 bytes is exactly 1 MiB, the largest reply accepted. One more byte is refused with
    // overflowSentence.
    reply.body.assign (1048576, 'a');
    server->setReply (reply);
    auto outcome = exchange (configFor (orv::WrenlyProvider::Gemini));
    EXPECT_EQ (outcome.error, juce::String());
    EXPECT_EQ (outcome.reply.getNumBytesAsUTF8(), size_t { 1048576 });

    reply.body.push_back ('a');
    server->setReply (reply);
    outcome = exchange (configFor (orv::WrenlyProvider::Gemini));
    EXPECT_EQ (outcome.error, overflowSentence);
    EXPECT_EQ (outcome.reply, juce::String());
}

TEST_F (WrenlyTransportTest, ChecksTheReplyText)
{
    ServerReply reply;

    // A broken sequence, and overlong forms (which the framework's own check admits and its string
    // copies then overrun), a surrogate and a code point beyond U+10FFFF.
    for (const char* text : { "\xC3\x28", "\xC1\x81", "\xE0\x80\xBF", "\xF0\x80\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80" })
    {
        // Each bad sequence sits inside an otherwise valid JSON string, so only the byte check can
        // reject it.
        reply.body = std::string ("{\"output\":\"") + text + "\"}";
        server->setReply (reply);
        const auto outcome = exchange (configFor (orv::WrenlyProvider::OpenAI));
        EXPECT_EQ (outcome.error, "Wrenly returned invalid UTF-8.") << reply.body;
        EXPECT_EQ (outcome.reply, juce::String());
    }

    // Valid two-, three- and four-byte sequences, the last at the highest code point, pass through
    // unchanged.
    reply.body = "{\"output\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"}";
    server->setReply (reply);
    auto outcome = exchange (configFor (orv::WrenlyProvider::OpenAI));
    EXPECT_EQ (outcome.error, juce::String());
    EXPECT_EQ (outcome.reply.toStdString(), reply.body);

    // An empty success is no failure here: the reply parser reports it.
    reply.body.clear();
    // An empty 200 body gives empty text and no error.
    server->setReply (reply);
    outcome = exchange (configFor (orv::WrenlyProvider::OpenAI));
    EXPECT_EQ (outcome.error, juce::String());
    EXPECT_EQ (outcome.reply, juce::String());
}

TEST_F (WrenlyTransportTest, RefusesAnInvalidConfigurationBeforeConnecting)
{
    // Plain http fails endpoint validation before any connection is made.
    auto outcome = exchange ({ orv::WrenlyProvider::Custom, "local-model", "http://wrenly.test/v1/chat/completions" });
    EXPECT_EQ (outcome.error, "Use a full HTTPS endpoint with no credentials, key, query or fragment.");

    // A provider value outside the enum is refused with its own sentence.
    outcome = exchange ({ static_cast<orv::WrenlyProvider> (5), "gpt-4.1", {} });
    EXPECT_EQ (outcome.error, "Choose a supported provider.");

    // Neither refusal reached the server.
    EXPECT_EQ (server->connectionCount(), 0);
}

TEST_F (WrenlyTransportTest, CancelledBeforeTheCallSendsNothing)
{
    // The flag is already set before the call starts.
    std::atomic<bool> cancelled { true };
    juce::String error { "stale" };
    const auto reply = orv::wrenlyHTTPS ("{}", testKey, configFor (orv::WrenlyProvider::OpenAI), cancelled, error);
    // The stale error is overwritten, and no connection is opened.
    EXPECT_EQ (error, cancelledSentence);
    EXPECT_EQ (reply, juce::String());
    EXPECT_EQ (server->connectionCount(), 0);
}

TEST_F (WrenlyTransportTest, CancellingAStalledTransferEndsItPromptly)
{
    ServerReply reply;
    reply.mode = ServerReply::Mode::stallAfterHeaders;
    // The server sends part of a body, so the cancel lands mid-transfer.
    reply.stallPrefix = "{\"output\":[";
    server->setReply (reply);

    const auto outcome = cancelAfterStall (configFor (orv::WrenlyProvider::OpenRouter));
    EXPECT_EQ (outcome.error, cancelledSentence);
    EXPECT_EQ (outcome.reply, juce::String());
    EXPECT_LT (outcome.elapsedMs, promptMs);
}

TEST_F (WrenlyTransportTest, CancellingDuringTheHandshakeEndsItPromptly)
{
    ServerReply reply;
    // The server accepts the connection but never completes TLS, so the cancel lands in the
    // handshake.
    reply.mode = ServerReply::Mode::neverHandshake;
    server->setReply (reply);

    const auto outcome = cancelAfterStall (configFor (orv::WrenlyProvider::OpenAI));
    EXPECT_EQ (outcome.error, cancelledSentence);
    EXPECT_LT (outcome.elapsedMs, promptMs);
}

TEST_F (WrenlyTransportTest, AHandshakeThatNeverCompletesEndsAtTheConnectTimeout)
{
    ServerReply reply;
    reply.mode = ServerReply::Mode::neverHandshake;
    server->setReply (reply);

    const auto outcome = exchange (configFor (orv::WrenlyProvider::Groq));
    // libcurl reports the connect timeout with the same result code as the total timeout.
    EXPECT_EQ (outcome.error, deadlineSentence);
    // At least 9.9 s: the exchange waited out the connect limit and did not fail early.
    EXPECT_GE (outcome.elapsedMs, 9900.0);
    // Well before the 30 s deadline of the whole exchange, with seconds to spare for a loaded machine.
    EXPECT_LT (outcome.elapsedMs, 25000.0);
    // No request got through, since the handshake never finished.
    EXPECT_TRUE (server->requests().empty());
}

TEST_F (WrenlyTransportTest, SlowAStalledReplyEndsAtTheThirtySecondDeadline)
{
    ServerReply reply;
    reply.mode = ServerReply::Mode::stallAfterHeaders;
    // Headers and a partial body arrive, then nothing more, so only the overall deadline can end
    // the exchange.
    reply.stallPrefix = "{\"choices\":";
    server->setReply (reply);

    const auto outcome = exchange (configFor (orv::WrenlyProvider::Custom));
    EXPECT_EQ (outcome.error, deadlineSentence);
    EXPECT_EQ (outcome.reply, juce::String());
    // At least 29.9 s, so it was the 30-second deadline that ended the exchange and not the
    // connect limit.
    EXPECT_GE (outcome.elapsedMs, 29900.0);
    EXPECT_LT (outcome.elapsedMs, 60000.0);
    expectNoPartOfKey (outcome.error);
}

} // namespace
