#pragma once
// Pages on their real https origins with nothing leaving the machine: a test CA
// made at test time, an HTTPS server on 127.0.0.1 with a certificate for the test
// hosts, and a CONNECT tunnel that web views use as their proxy and that only
// ever connects to that server.

#include <httplib.h>

#include "halvorin/framework/testing/connection_threads.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvorin::framework::testing {

// A throw-away CA and one server certificate naming every host, made with the
// openssl program in a fresh folder (removed with the object): a temporary one,
// or `folder`, which must not exist yet.
class TestCertificates {
public:
    static std::optional<TestCertificates> make(const std::vector<std::string>& hosts, std::string* failure = nullptr,
                                                const std::optional<std::filesystem::path>& folder = std::nullopt);
    ~TestCertificates();
    TestCertificates(TestCertificates&&) noexcept;
    TestCertificates& operator=(TestCertificates&&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path ca_pem() const { return folder_ / "ca.pem"; }
    std::filesystem::path server_pem() const { return folder_ / "server.pem"; }
    std::filesystem::path server_key() const { return folder_ / "server.key"; }
    const std::vector<std::string>& hosts() const { return hosts_; }

private:
    TestCertificates(std::filesystem::path folder, std::vector<std::string> hosts)
        : folder_(std::move(folder)), hosts_(std::move(hosts)) {}
    std::filesystem::path folder_;
    std::vector<std::string> hosts_;
};

// As a web view's server would: a connection serves as many requests as the
// client sends on it (httplib closes one after 5 by default, and each new one
// through the tunnel costs a CONNECT, a thread and a TLS handshake), and every
// write goes out at once (TCP_NODELAY).
constexpr std::size_t kRequestsPerConnection = 100000;
void keep_connections_open(httplib::Server& server);

// The HTTPS server; add routes on server() before start(). Requests carry their
// host in the "Host" header. Every connection is served on a thread of its
// own, and bodies go as they are, never compressed: the server's pre-routing
// handler sees to that, so leave it in place.
class TlsTestServer {
public:
    explicit TlsTestServer(const TestCertificates& certificates);
    ~TlsTestServer();

    httplib::SSLServer& server() { return *server_; }
    bool start();  // binds 127.0.0.1 on a free port and serves on a thread
    int port() const { return port_; }
    // Closes the listening socket and waits for the serving thread to end, so
    // connections are refused; listen_again() serves on the same port again.
    void stop_listening();
    bool listen_again();

private:
    bool serve();  // the serving thread, once the loop runs
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = -1;
};

// An HTTP proxy that answers only CONNECT to the allowed hosts on port 443 and
// joins such a tunnel to 127.0.0.1:<target port>. Anything else is refused.
class ConnectTunnel {
public:
    ConnectTunnel(std::set<std::string> hosts, int target_port);
    ~ConnectTunnel();

    // Called with each refused request line, without its HTTP version, on the
    // connection's thread; set before start().
    void on_refused(std::function<void(const std::string& line)> listener) { on_refused_ = std::move(listener); }
    bool start();
    int port() const { return port_; }
    std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> refused() const;  // request lines it turned away

private:
    void accept_loop();
    void serve(int client);

    std::set<std::string> hosts_;
    int target_port_;
    int listener_ = -1;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> refused_;
    std::function<void(const std::string&)> on_refused_;
    ConnectionThreads connections_;
};

}  // namespace halvorin::framework::testing
