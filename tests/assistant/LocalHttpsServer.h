#pragma once

// A small HTTPS server on 127.0.0.1 for the transport and service tests: it records every request
// and answers each connection the way the test asked, including the misbehaviours a real service
// or network can show (stalls, handshakes that never finish, oversized or broken replies).

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testnet
{

/** One HTTP request as the server received it. */
struct RecordedRequest
{
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers; // name and value as sent
    std::string body;

    /** The value of the first header with this name (any letter case); empty when absent. */
    std::string header (const std::string& name) const;
    bool hasHeader (const std::string& name) const;
};

/** How the server treats each connection. */
struct ServerReply
{
    enum class Mode
    {
        answer,            // read the request, send status, headers and body, close
        stallAfterHeaders, // read the request, send the headers and stallPrefix, then send nothing more
        neverHandshake     // accept the connection and never answer the TLS handshake
    };

    Mode mode = Mode::answer;
    int status = 200;
    std::vector<std::string> extraHeaders; // "Name: value" lines
    std::string body;
    std::string stallPrefix; // part of the body sent before a stall
};

/** Removes the proxy settings libcurl would take from the environment, so that test traffic
    stays on this machine. */
void clearProxyEnvironment();

/** Test certificates made once per test process with the openssl tool: an authority, a server
    certificate it signed for the providers' host names, "wrenly.test", "localhost" and the address
    127.0.0.1, and a self-signed certificate for the same names that nothing trusts. */
struct TestCertificates
{
    std::string authorityFile;
    std::string serverCertificateFile, serverKeyFile;
    std::string untrustedCertificateFile, untrustedKeyFile;

    static const TestCertificates& get();
};

class LocalHttpsServer
{
public:
    /** Starts listening on 127.0.0.1 at a port chosen by the system. */
    LocalHttpsServer (const std::string& certificateFile, const std::string& keyFile);
    ~LocalHttpsServer();

    LocalHttpsServer (const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator= (const LocalHttpsServer&) = delete;

    int port() const { return listenPort; }

    /** Applies to connections accepted from now on. */
    void setReply (const ServerReply& reply);

    std::vector<RecordedRequest> requests() const;
    int connectionCount() const;

    /** Waits until `count` connections have reached their stall (or handshake wait); false on timeout. */
    bool waitForStalls (int count, int timeoutMs) const;

private:
    void acceptLoop();
    void serve (int socket);

    void* context = nullptr; // SSL_CTX
    int listenSocket = -1;
    int listenPort = 0;
    int stopPipe[2] { -1, -1 };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    ServerReply reply;
    std::vector<RecordedRequest> recorded;
    int connections = 0;
    int stalls = 0;

    std::vector<std::thread> workers;
    std::thread acceptor;
};

} // namespace testnet
