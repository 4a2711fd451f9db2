/*
 * Runs the test HTTPS server and makes the test certificates, which the openssl command-line tool
 * writes once per process into a temporary folder removed at exit. The constructor binds a
 * loopback port and starts an acceptor thread that gives each accepted socket its own worker
 * thread; every wait in both polls the socket together with the read end of a stop pipe. Each
 * worker copies the current ServerReply, completes the TLS handshake, reads and records the
 * request, then answers, stalls or drains as that copy says. The reply, the records and the
 * counters share one mutex, and the condition variable is notified on each record and each stall.
 */
#include "LocalHttpsServer.h"

#include "Wrenly.h"

#include <juce_core/juce_core.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace testnet
{

namespace
{

// Past these limits a connection is closed without a reply or a record.
constexpr std::size_t maxHeaderBytes = 64 * 1024;
constexpr std::size_t maxBodyBytes = 4 * 1024 * 1024;

std::string lowerCase (std::string text)
{
    // Each char goes through unsigned char, since std::tolower on a negative char value is
    // undefined.
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return text;
}

std::string trimmed (const std::string& text)
{
    // Only spaces and tabs count as blank, so a value made only of them gives an empty string.
    const auto first = text.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t");
    return text.substr (first, last - first + 1);
}

const char* reasonPhrase (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        // Unlisted codes still get a phrase, so the status line stays well-formed for any status a
        // test picks.
        default: return "Status";
    }
}

// Waits until the socket is ready for `events`; false once the server stops.
bool waitReady (int socket, short events, int stopFd)
{
    for (;;)
    {
        // The stop pipe is checked before the socket, so once the destructor writes to it every
        // waiter returns false even if the socket is ready too; -1 waits without a timeout and
        // EINTR retries.
        pollfd fds[2] { { socket, events, 0 }, { stopFd, POLLIN, 0 } };
        const int ready = ::poll (fds, 2, -1);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

// Runs one non-blocking TLS operation to completion; a positive result on success, -1 otherwise.
template <typename Operation>
int tlsCall (SSL* ssl, int socket, int stopFd, Operation operation)
{
    for (;;)
    {
        // Clears this thread's OpenSSL error queue so SSL_get_error judges only this call.
        ERR_clear_error();
        const int result = operation();
        if (result > 0)
            return result;

        const int reason = SSL_get_error (ssl, result);
        // On a non-blocking socket WANT_READ and WANT_WRITE mean repeat the same call once the
        // socket is ready; any other reason, or a stop, gives -1.
        if (reason == SSL_ERROR_WANT_READ && waitReady (socket, POLLIN, stopFd))
            continue;
        if (reason == SSL_ERROR_WANT_WRITE && waitReady (socket, POLLOUT, stopFd))
            continue;
        return -1;
    }
}

bool sendAll (SSL* ssl, int socket, int stopFd, const std::string& data)
{
    constexpr std::size_t pieceBytes = 16 * 1024;
    // Pieces of at most 16 KiB keep each length within int; e.g. 40000 bytes go as 16384, 16384
    // and 7232.
    for (std::size_t sent = 0; sent < data.size(); sent += pieceBytes)
    {
        const auto piece = static_cast<int> (std::min (pieceBytes, data.size() - sent));
        // Without partial-write mode SSL_write succeeds only with the whole piece, so any other
        // result ends the send.
        if (tlsCall (ssl, socket, stopFd, [&] { return SSL_write (ssl, data.data() + sent, piece); }) != piece)
            return false;
    }
    return true;
}

// Reads until the peer closes or the server stops, dropping what arrives.
void drainUntilClosed (SSL* ssl, int socket, int stopFd)
{
    char scratch[4096];
    for (;;)
    {
        // A null ssl means no handshake ran, so the raw socket is read with recv.
        if (ssl != nullptr)
        {
            if (tlsCall (ssl, socket, stopFd, [&] { return SSL_read (ssl, scratch, sizeof (scratch)); }) <= 0)
                return;
        }
        else
        {
            if (! waitReady (socket, POLLIN, stopFd))
                return;
            const auto got = ::recv (socket, scratch, sizeof (scratch), 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return;
        }
    }
}

void runOpenssl (const juce::StringArray& arguments)
{
    juce::StringArray command { "openssl" };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdErr))
        throw std::runtime_error ("could not start openssl");
    const auto output = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
        throw std::runtime_error ("openssl failed: " + output.toStdString());
}

juce::String hostOf (const juce::String& url)
{
    return url.fromFirstOccurrenceOf ("https://", false, false).upToFirstOccurrenceOf ("/", false, false);
}

struct CertificateFolder
{
    juce::File folder;
    TestCertificates files;

    CertificateFolder()
    {
        // The process id in the name, plus the suffix getNonexistentChildFile adds when a name is
        // taken, keeps parallel test processes apart.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("ondrel-tls-" + juce::String (::getpid()), {}, false);
        folder.createDirectory();
        auto path = [this] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

        juce::StringArray names { "wrenly.test", "localhost" };
        for (auto provider : { orv::WrenlyProvider::OpenAI, orv::WrenlyProvider::Gemini,
                               orv::WrenlyProvider::Groq, orv::WrenlyProvider::OpenRouter })
            names.addIfNotAlreadyThere (hostOf (orv::wrenlyDefaultEndpoint (provider)));
        names.removeEmptyStrings();
        // The address too, for tests that name the server as https://127.0.0.1:PORT.
        const auto altNames = "subjectAltName=DNS:" + names.joinIntoString (",DNS:") + ",IP:127.0.0.1";

        const juce::StringArray ecKey { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2" };

        juce::StringArray authority { "req", "-x509", "-keyout", path ("authority.key"), "-out", path ("authority.pem"),
                                      "-subj", "/CN=Ondrel Test Authority" };
        authority.addArray (ecKey);
        // The authority must exist before the server certificate, which is signed with it through
        // -CA and -CAkey.
        runOpenssl (authority);

        juce::StringArray server { "req", "-x509", "-keyout", path ("server.key"), "-out", path ("server.pem"),
                                   "-subj", "/CN=wrenly.test", "-CA", path ("authority.pem"), "-CAkey", path ("authority.key"),
                                   "-addext", altNames, "-addext", "basicConstraints=critical,CA:FALSE",
                                   "-addext", "extendedKeyUsage=serverAuth" };
        server.addArray (ecKey);
        runOpenssl (server);

        // No -CA here, so this one is self-signed and chains to nothing a client trusts.
        juce::StringArray untrusted { "req", "-x509", "-keyout", path ("untrusted.key"), "-out", path ("untrusted.pem"),
                                      "-subj", "/CN=wrenly.test", "-addext", altNames };
        untrusted.addArray (ecKey);
        runOpenssl (untrusted);

        files.authorityFile = path ("authority.pem").toStdString();
        files.serverCertificateFile = path ("server.pem").toStdString();
        files.serverKeyFile = path ("server.key").toStdString();
        files.untrustedCertificateFile = path ("untrusted.pem").toStdString();
        files.untrustedKeyFile = path ("untrusted.key").toStdString();
    }

    ~CertificateFolder() { folder.deleteRecursively(); }
};

} // namespace

std::string RecordedRequest::header (const std::string& name) const
{
    const auto wanted = lowerCase (name);
    for (const auto& [headerName, value] : headers)
        if (lowerCase (headerName) == wanted)
            return value;
    return {};
}

bool RecordedRequest::hasHeader (const std::string& name) const
{
    const auto wanted = lowerCase (name);
    return std::any_of (headers.begin(), headers.end(), [&] (const auto& h) { return lowerCase (h.first) == wanted; });
}

void clearProxyEnvironment()
{
    for (auto* name : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY" })
        ::unsetenv (name);
}

const TestCertificates& TestCertificates::get()
{
    // Made on the first call, once per process even across threads, since initialisation of a
    // local static runs only once.
    static const CertificateFolder certificates;
    return certificates.files;
}

LocalHttpsServer::LocalHttpsServer (const std::string& certificateFile, const std::string& keyFile)
{
    clearProxyEnvironment();

    // A client that gives up mid-reply must not end the test process.
    std::signal (SIGPIPE, SIG_IGN);

    auto* ctx = SSL_CTX_new (TLS_server_method());
    context = ctx;
    if (ctx == nullptr
        || SSL_CTX_use_certificate_chain_file (ctx, certificateFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file (ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error ("test server: cannot load its certificate");

    // Every wait polls the read end; O_CLOEXEC keeps both ends out of child processes such as
    // openssl.
    if (::pipe2 (stopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error ("test server: no pipe");

    // Non-blocking, so an accept after a wake-up cannot hang; port 0 lets the system choose, and
    // getsockname reads the choice back.
    listenSocket = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (listenSocket < 0
        || ::bind (listenSocket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listenSocket, 16) != 0
        || ::getsockname (listenSocket, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        throw std::runtime_error ("test server: cannot listen on 127.0.0.1");
    listenPort = ntohs (address.sin_port);

    acceptor = std::thread ([this] { acceptLoop(); });
}

LocalHttpsServer::~LocalHttpsServer()
{
    // The pipe stays readable from now on, which wakes every wait in every connection.
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write (stopPipe[1], &stop, 1);

    // The acceptor is joined first, so no thread is added to workers while they are joined.
    if (acceptor.joinable())
        acceptor.join();
    for (auto& worker : workers)
        worker.join();

    if (listenSocket >= 0)
        ::close (listenSocket);
    for (auto fd : stopPipe)
        if (fd >= 0)
            ::close (fd);
    SSL_CTX_free (static_cast<SSL_CTX*> (context));
}

void LocalHttpsServer::setReply (const ServerReply& newReply)
{
    const std::lock_guard<std::mutex> guard (mutex);
    reply = newReply;
}

std::vector<RecordedRequest> LocalHttpsServer::requests() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return recorded;
}

int LocalHttpsServer::connectionCount() const
{
    const std::lock_guard<std::mutex> guard (mutex);
    return connections;
}

bool LocalHttpsServer::waitForStalls (int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard (mutex);
    // The predicate is rechecked under the mutex, so stalls counted before the call also count,
    // and the result is its last value.
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return stalls >= count; });
}

void LocalHttpsServer::acceptLoop()
{
    while (waitReady (listenSocket, POLLIN, stopPipe[0]))
    {
        const int socket = ::accept4 (listenSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // Only the acceptor thread appends to workers, and the destructor reads it only after
        // joining that thread.
        workers.emplace_back ([this, socket] { serve (socket); });
    }
}

void LocalHttpsServer::serve (int socket)
{
    ServerReply plan;
    {
        const std::lock_guard<std::mutex> guard (mutex);
        // Copied under the lock, so a later setReply never changes a connection already being
        // served.
        plan = reply;
        ++connections;
    }

    const int stopFd = stopPipe[0];
    auto markStalled = [this]
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            ++stalls;
        }
        changed.notify_all();
    };

    // Counted as stalled at once; the client's handshake bytes are read and dropped until it gives
    // up or the server stops.
    if (plan.mode == ServerReply::Mode::neverHandshake)
    {
        markStalled();
        drainUntilClosed (nullptr, socket, stopFd);
        ::close (socket);
        return;
    }

    SSL* ssl = SSL_new (static_cast<SSL_CTX*> (context));
    SSL_set_fd (ssl, socket);

    auto finish = [&]
    {
        SSL_shutdown (ssl);
        SSL_free (ssl);
        ::close (socket);
    };

    // A failed handshake leaves no session to shut down, so the TLS object is freed without
    // SSL_shutdown.
    if (tlsCall (ssl, socket, stopFd, [&] { return SSL_accept (ssl); }) <= 0)
    {
        SSL_free (ssl);
        ::close (socket);
        return;
    }

    // Request line and headers.
    std::string received;
    std::size_t headerEnd = std::string::npos;
    char buffer[16384];
    while ((headerEnd = received.find ("\r\n\r\n")) == std::string::npos)
    {
        const int got = tlsCall (ssl, socket, stopFd, [&] { return SSL_read (ssl, buffer, sizeof (buffer)); });
        // A read failure, a stop or an oversized head ends the connection before anything is
        // recorded.
        if (got <= 0 || received.size() > maxHeaderBytes)
            return finish();
        received.append (buffer, static_cast<std::size_t> (got));
    }

    RecordedRequest request;
    {
        const auto head = received.substr (0, headerEnd);
        std::size_t lineStart = 0;
        bool first = true;
        // head has no CRLF after its last line, so that line runs to head's end; lineStart then
        // passes the end and the loop stops. After the first line, lines without a colon are
        // skipped.
        while (lineStart <= head.size())
        {
            auto lineEnd = head.find ("\r\n", lineStart);
            if (lineEnd == std::string::npos)
                lineEnd = head.size();
            const auto line = head.substr (lineStart, lineEnd - lineStart);
            if (first)
                request.requestLine = line;
            else if (const auto colon = line.find (':'); colon != std::string::npos)
                request.headers.emplace_back (line.substr (0, colon), trimmed (line.substr (colon + 1)));
            first = false;
            lineStart = lineEnd + 2;
        }
    }

    const auto lengthText = request.header ("Content-Length");
    // strtoull yields 0 for text that is not a number, so such a request is treated as having no
    // body beyond what already arrived.
    const auto contentLength = lengthText.empty() ? std::size_t { 0 } : static_cast<std::size_t> (std::strtoull (lengthText.c_str(), nullptr, 10));
    if (contentLength > maxBodyBytes)
        return finish();

    // A client that waits for 100 Continue sends no body until then, so without this the body loop
    // would block.
    if (lowerCase (request.header ("Expect")) == "100-continue"
        && ! sendAll (ssl, socket, stopFd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return finish();

    request.body = received.substr (headerEnd + 4);
    // Reads until at least contentLength bytes are held; any surplus in the last read is kept.
    while (request.body.size() < contentLength)
    {
        const int got = tlsCall (ssl, socket, stopFd, [&] { return SSL_read (ssl, buffer, sizeof (buffer)); });
        if (got <= 0)
            return finish();
        request.body.append (buffer, static_cast<std::size_t> (got));
    }

    {
        const std::lock_guard<std::mutex> guard (mutex);
        // Recorded before any reply, so the request is visible even when the reply then stalls.
        recorded.push_back (request);
    }
    changed.notify_all();

    if (plan.mode == ServerReply::Mode::stallAfterHeaders)
    {
        // Promise more than is ever sent, so the client keeps waiting for the rest.
        const auto head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + std::to_string (plan.stallPrefix.size() + 4096) + "\r\n\r\n" + plan.stallPrefix;
        if (sendAll (ssl, socket, stopFd, head))
        {
            // Counted only once the headers are sent, so a passing waitForStalls means the client
            // could have them.
            markStalled();
            drainUntilClosed (ssl, socket, stopFd);
        }
        return finish();
    }

    std::string response = "HTTP/1.1 " + std::to_string (plan.status) + " " + reasonPhrase (plan.status) + "\r\n"
                         + "Content-Length: " + std::to_string (plan.body.size()) + "\r\n"
                         + "Connection: close\r\n";
    for (const auto& line : plan.extraHeaders)
        response += line + "\r\n";
    response += "\r\n" + plan.body;
    sendAll (ssl, socket, stopFd, response);

    // Let the client read everything before the connection goes away.
    drainUntilClosed (ssl, socket, stopFd);
    finish();
}

} // namespace testnet
