/*
 * Sends one JSON request body over HTTPS with libcurl and returns the reply text, or an empty
 * string with an error sentence left in error. It first checks the configuration, the cancel flag,
 * libcurl's one-time global set-up and the presence of an asynchronous resolver. It then gives an
 * easy handle the headers, certificate checks, an https-only no-redirect policy and two callbacks
 * that share a TransferState holding the caller's cancel flag. A multi-handle loop drives the
 * transfer in 20 ms polls until it ends, is cancelled or passes the 30-second deadline. The
 * outcome is reduced to at most one error sentence, and a successful reply must still be
 * well-formed UTF-8.
 */
#include "WrenlyTransport.h"
#include "Utf8.h"
#include "WrenlyInternal.h"

#include <curl/curl.h>

#include <limits>
#include <string>

namespace orv
{

namespace
{

// Connect and transfer timeouts are handed to libcurl, while deadlineMs is also enforced by the
// poll loop itself, so a stalled transfer ends after 30 seconds either way.
constexpr long connectTimeoutMs = 10000;
constexpr long transferTimeoutMs = 30000;
constexpr double deadlineMs = 30000.0;
constexpr int pollWaitMs = 20;
constexpr std::size_t replyCapBytes = 1048576;

const char* const cancelledSentence = "Request cancelled.";
const char* const initSentence = "Could not initialize HTTPS.";
const char* const resolverSentence = "This HTTPS runtime needs libcurl built with c-ares for bounded cancellation. "
                                     "Install a c-ares-enabled libcurl build.";
const char* const overflowSentence = "Wrenly response exceeded 1 MB.";
const char* const deadlineSentence = "Wrenly reached its 30-second deadline. Try without web research.";
const char* const unreachableSentence = "Could not securely reach the AI service. Check your connection and HTTPS endpoint.";
const char* const invalidTextSentence = "Wrenly returned invalid UTF-8.";

/** What the two libcurl callbacks share with the exchange. */
struct TransferState
{
    std::string received; // the reply so far, never longer than replyCapBytes
    std::atomic<bool>& cancel;
    // Set only by receive; it decides the error sentence after the handle has been cleaned up.
    bool overflow = false;
};

WrenlyTransportTestOptions& testOptions()
{
    static WrenlyTransportTestOptions options;
    return options;
}

// A non-zero answer makes libcurl abort the transfer.
int progress (void* state, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Lets cancellation stop a transfer even while no data is arriving and receive is not being
    // called.
    return static_cast<TransferState*> (state)->cancel.load() ? 1 : 0;
}

// Returning less than the piece's length makes libcurl abort the transfer.
size_t receive (char* data, size_t size, size_t count, void* state)
{
    auto& transfer = *static_cast<TransferState*> (state);

    if (transfer.cancel.load())
        return 0;

    // Refuses a piece whose size times count would overflow size_t.
    if (count != 0 && size > std::numeric_limits<size_t>::max() / count)
        return 0;

    const auto bytes = size * count;
    // received never exceeds the cap, so this subtraction cannot wrap. With 1048000 bytes held, a
    // 1000-byte piece exceeds the remaining 576, and the transfer stops as overflow.
    if (bytes > replyCapBytes - transfer.received.size())
    {
        transfer.overflow = true;
        return 0;
    }

    try
    {
        // The append may throw, for example std::bad_alloc.
        transfer.received.append (data, bytes);
    }
    catch (...)
    {
        // No exception may cross libcurl's C frames.
        return 0;
    }
    return bytes;
}

bool hasAsynchronousResolver()
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    // Needs both a non-empty c-ares version string and the AsynchDNS feature bit.
    return info != nullptr
        && info->ares != nullptr && info->ares[0] != 0
        && (info->features & CURL_VERSION_ASYNCHDNS) != 0;
}

} // namespace

void setWrenlyTransportTestOptions (const WrenlyTransportTestOptions& options)
{
    testOptions() = options;
}

juce::String wrenlyHTTPS (const juce::String& body,
                          const juce::String& key,
                          const WrenlyProviderConfig& config,
                          std::atomic<bool>& cancelled,
                          juce::String& error)
{
    error.clear();

    // The configuration may have changed since the request was started.
    if (! validateWrenlyConfig (config, error))
        return {};

    if (cancelled.load())
    {
        error = cancelledSentence;
        return {};
    }

    // Once per process and never retried.
    static const CURLcode initialized = curl_global_init (CURL_GLOBAL_ALL);
    if (initialized != CURLE_OK)
    {
        error = initSentence;
        return {};
    }

    // A blocking resolver could hold a cancelled request for as long as a name look-up takes.
    if (! hasAsynchronousResolver())
    {
        error = resolverSentence;
        return {};
    }

    CURL* easy = curl_easy_init();
    if (easy == nullptr)
    {
        error = initSentence;
        return {};
    }

    curl_slist* headers = curl_slist_append (nullptr, "Content-Type: application/json");
    // Gemini takes the key in its own header; the other providers take it as a bearer token.
    const auto keyHeader = (config.provider == WrenlyProvider::Gemini ? "x-goog-api-key: " : "Authorization: Bearer ") + key;
    // If either append fails, the partial list is freed and the request ends with the
    // initialisation error.
    if (headers != nullptr)
    {
        if (auto* grown = curl_slist_append (headers, keyHeader.toRawUTF8()))
            headers = grown;
        else
        {
            curl_slist_free_all (headers);
            headers = nullptr;
        }
    }
    if (headers == nullptr)
    {
        curl_easy_cleanup (easy);
        error = initSentence;
        return {};
    }

    const auto url = wrenlyResolvedEndpoint (config);
    TransferState transfer { {}, cancelled };

    curl_easy_setopt (easy, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (easy, CURLOPT_POST, 1L);
    // libcurl reads the body in place, so it relies on body staying alive until curl_easy_cleanup
    // below; the explicit size avoids a strlen on it.
    curl_easy_setopt (easy, CURLOPT_POSTFIELDS, body.toRawUTF8());
    curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (body.getNumBytesAsUTF8()));
    // Peer certificates and host names are verified, and redirects are refused, with https as the
    // only protocol allowed.
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (easy, CURLOPT_MAXREDIRS, 0L);
    curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, transferTimeoutMs);
    // Stops libcurl from using signals for timeouts, which matters because this runs on a worker
    // thread.
    curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
    // Zero switches progress reporting on, without which the progress callback would never run.
    curl_easy_setopt (easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (easy, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt (easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt (easy, CURLOPT_WRITEDATA, &transfer);

    const auto& overrides = testOptions();
    curl_slist* connectTo = nullptr;
    // Test overrides from setWrenlyTransportTestOptions: a custom CA bundle in place of the CA
    // path, and a connect-to mapping.
    if (overrides.caFile.isNotEmpty())
    {
        curl_easy_setopt (easy, CURLOPT_CAINFO, overrides.caFile.toRawUTF8());
        curl_easy_setopt (easy, CURLOPT_CAPATH, static_cast<char*> (nullptr));
    }
    if (overrides.connectTo.isNotEmpty())
    {
        connectTo = curl_slist_append (nullptr, overrides.connectTo.toRawUTF8());
        curl_easy_setopt (easy, CURLOPT_CONNECT_TO, connectTo);
    }

    // Stays CURLE_FAILED_INIT when the multi handle cannot be made or no done message arrives,
    // which leads to the unreachable sentence.
    CURLcode result = CURLE_FAILED_INIT;
    long status = 0;

    // A multi handle lets the thread look at the cancel flag and the deadline every poll
    // instead of blocking inside one long call.
    if (CURLM* multi = curl_multi_init())
    {
        curl_multi_add_handle (multi, easy);
        int running = 1;
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineMs;

        while (running != 0)
        {
            if (cancelled.load())
                break;
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                break;
            if (curl_multi_perform (multi, &running) != CURLM_OK)
                break;
            // Leaves as soon as the transfer is done, without waiting for one more poll.
            if (running == 0)
                break;
            if (curl_multi_poll (multi, nullptr, 0, pollWaitMs, nullptr) != CURLM_OK)
                break;
        }

        int messagesLeft = 0;
        while (const CURLMsg* message = curl_multi_info_read (multi, &messagesLeft))
            if (message->msg == CURLMSG_DONE)
                result = message->data.result;

        // A loop that stopped at the deadline while still running is reported as a timeout, even
        // if libcurl gave no result.
        if (running != 0 && ! cancelled.load() && juce::Time::getMillisecondCounterHiRes() >= deadline)
            result = CURLE_OPERATION_TIMEDOUT;

        // A status of 0 falls outside 200 to 299 below, so a failed lookup is never taken for
        // success.
        if (curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            status = 0;

        curl_multi_remove_handle (multi, easy);
        curl_multi_cleanup (multi);
    }

    curl_easy_cleanup (easy);
    curl_slist_free_all (headers);
    curl_slist_free_all (connectTo);

    // Error order: cancellation, then overflow, then HTTP status, then timeout, then any other
    // libcurl failure.
    if (cancelled.load())
        error = cancelledSentence;
    else if (transfer.overflow)
        error = overflowSentence;
    else if (result == CURLE_OK)
    {
        if (status < 200 || status > 299)
            error = wrenlyHTTPError (static_cast<int> (status));
    }
    else if (result == CURLE_OPERATION_TIMEDOUT)
        error = deadlineSentence;
    else
        error = unreachableSentence;

    if (error.isNotEmpty())
        return {};

    // The cap keeps the size at or under 1 MB, so it fits an int.
    const auto replyBytes = static_cast<int> (transfer.received.size());
    if (! isWellFormedUtf8 (transfer.received.data(), transfer.received.size()))
    {
        error = invalidTextSentence;
        return {};
    }
    return juce::String::fromUTF8 (transfer.received.data(), replyBytes);
}

} // namespace orv
