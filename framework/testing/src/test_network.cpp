#include "halvorin/framework/testing/test_network.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace halvorin::framework::testing {

namespace {

// Runs openssl with fixed arguments (no shell); true when it exits 0.
bool run_openssl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "openssl";
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// httplib compresses every text body for a client that accepts br or gzip,
// brotli at its slowest setting: seconds a megabyte, on the serving thread,
// before the first byte goes. A web view always accepts br (it waited 10 s for
// a 3 MB script that curl, accepting nothing, got in 25 ms); over loopback
// compression only costs time. So the server forgets what the client accepts:
// the request this handler sees is the one the response is then written for.
void send_bodies_as_they_are(httplib::Server& server) {
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
        const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// httplib's own pool serves at most max(8, cores - 1) connections at a time,
// and a kept-alive connection holds its thread until it has been idle for 5 s.
// Web views keep up to six connections a host (the launcher's, the icons' and
// every app's hosts all reach this one server), so a new connection waited
// seconds for a thread: here every connection has a thread of its own.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> serve) override { threads_.start(std::move(serve)); }
    // The server has stopped: each connection ends within its next poll.
    void shutdown() override { threads_.join_all(); }

private:
    ConnectionThreads threads_;
};

// Each small write goes out at once: a request or response head waiting for
// the peer's delayed acknowledgement costs 40 ms a round over loopback.
void send_at_once(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

void keep_connections_open(httplib::Server& server) {
    server.set_keep_alive_max_count(kRequestsPerConnection);
    server.set_tcp_nodelay(true);
}

std::optional<TestCertificates> TestCertificates::make(const std::vector<std::string>& hosts, std::string* failure,
                                                       const std::optional<std::filesystem::path>& folder) {
    auto fail = [&](std::string text) -> std::optional<TestCertificates> {
        if (failure) *failure = std::move(text);
        return std::nullopt;
    };
    if (hosts.empty()) return fail("no hosts");
    std::filesystem::path made_folder;
    if (folder) {
        // A fresh folder only: the object removes it, so it must not hold anything else.
        std::error_code ec;
        std::filesystem::create_directories(folder->parent_path(), ec);
        if (::mkdir(folder->c_str(), 0700) != 0) return fail("could not make " + folder->string());
        made_folder = *folder;
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvorin-tls-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return fail("no temporary folder");
        made_folder = pattern;
    }
    TestCertificates made(made_folder, hosts);
    auto at = [&](const char* name) { return (made.folder_ / name).string(); };
    std::string san = "subjectAltName=";
    for (std::size_t i = 0; i < hosts.size(); ++i) san += (i ? ",DNS:" : "DNS:") + hosts[i];
    {
        std::ofstream ext(at("server.ext"));
        ext << san << "\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), key.begin(), key.end());
    ca.insert(ca.end(), {"-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Halvorin Test CA",
                         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"});
    if (!run_openssl(ca)) return fail("openssl could not make the test CA");
    std::vector<std::string> request = {"req"};
    request.insert(request.end(), key.begin(), key.end());
    request.insert(request.end(), {"-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=" + hosts[0]});
    if (!run_openssl(request)) return fail("openssl could not make the server key");
    if (!run_openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                      "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")})) {
        return fail("openssl could not sign the server certificate");
    }
    return made;
}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept
    : folder_(std::move(other.folder_)), hosts_(std::move(other.hosts_)) {
    other.folder_.clear();
}

TestCertificates::~TestCertificates() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

TlsTestServer::TlsTestServer(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.server_pem().c_str(),
                                                   certificates.server_key().c_str())) {
    send_bodies_as_they_are(*server_);
    keep_connections_open(*server_);
    server_->new_task_queue = [] { return new ThreadPerConnection(); };
}

TlsTestServer::~TlsTestServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

bool TlsTestServer::start() {
    if (!server_->is_valid()) return false;
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    return serve();
}

void TlsTestServer::stop_listening() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

bool TlsTestServer::listen_again() {
    if (thread_.joinable() || port_ <= 0) return server_->is_running();
    if (!server_->bind_to_port("127.0.0.1", port_)) return false;
    return serve();
}

bool TlsTestServer::serve() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // httplib's stop() does nothing until the loop runs, so a server stopped
    // straight after its start would keep its thread forever: wait for the loop.
    for (int waited = 0; !server_->is_running() && waited < 5000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server_->is_running();
}

ConnectTunnel::ConnectTunnel(std::set<std::string> hosts, int target_port)
    : hosts_(std::move(hosts)), target_port_(target_port) {}

ConnectTunnel::~ConnectTunnel() {
    stopping_ = true;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    connections_.join_all();
}

bool ConnectTunnel::start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    if (::listen(listener_, 16) != 0) return false;
    socklen_t length = sizeof address;
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_loop(); });
    return true;
}

std::vector<std::string> ConnectTunnel::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void ConnectTunnel::accept_loop() {
    while (!stopping_) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_) return;
            continue;
        }
        send_at_once(client);
        connections_.start([this, client] { serve(client); });
    }
}

void ConnectTunnel::serve(int client) {
    // The request head, at most 8 KiB.
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        pollfd wait{client, POLLIN, 0};
        if (::poll(&wait, 1, 200) <= 0) {
            if (stopping_) break;
            continue;
        }
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    auto header_end = head.find("\r\n\r\n");
    std::string target;
    if (line.rfind("CONNECT ", 0) == 0) {
        auto space = line.find(' ', 8);
        target = line.substr(8, space == std::string::npos ? std::string::npos : space - 8);
    }
    auto colon = target.rfind(':');
    std::string host = colon == std::string::npos ? "" : target.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : target.substr(colon + 1);
    if (header_end == std::string::npos || host.empty() || port != "443" || hosts_.count(host) == 0) {
        {
            std::lock_guard lock(mutex_);
            refused_.push_back(line);
        }
        if (on_refused_) on_refused_(line.substr(0, line.rfind(" HTTP/")));
        static const char kRefused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        write_all(client, kRefused, sizeof kRefused - 1);
        ::close(client);
        return;
    }
    int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(target_port_));
    if (upstream >= 0) send_at_once(upstream);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        static const char kDown[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        write_all(client, kDown, sizeof kDown - 1);
        if (upstream >= 0) ::close(upstream);
        ::close(client);
        return;
    }
    static const char kOpen[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
    bool ok = write_all(client, kOpen, sizeof kOpen - 1);
    // Bytes that came after the head belong to the tunnel.
    std::string early = head.substr(header_end + 4);
    if (ok && !early.empty()) ok = write_all(upstream, early.data(), early.size());
    while (ok && !stopping_) {
        pollfd both[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        int ready = ::poll(both, 2, 200);
        if (ready < 0) break;
        if (ready == 0) continue;
        for (int i = 0; i < 2 && ok; ++i) {
            if ((both[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t got = ::recv(both[i].fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ok = false;
                break;
            }
            ok = write_all(i == 0 ? upstream : client, buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(upstream);
    ::close(client);
}

}  // namespace halvorin::framework::testing
