/*
 * Runs a small TLS server on a thread of its own, for tests that need control over the exact bytes
 * of an answer. The constructor binds, listens and starts the thread, and port tells the test
 * where to connect. Connections are served one after another: handshake, read the request, record
 * it, ask the script for an answer, write it, close. The test reads the record through a locked
 * copy, and the destructor wakes and joins the thread.
 */
#pragma once
// Loopback HTTPS for the tests of the shell's own requests: a raw TLS server,
// with the framework's test certificates, that records each request as it
// arrived (header order included) and answers with scripted bytes.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/framework/testing/test_network.hpp"

namespace halvorin::app_host::testing {

// One request as it arrived: the request line, the header lines in order and the body.
struct RawRequest {
    std::string request_line;
    std::vector<std::string> header_lines;
    std::string body;
};

// What the server does once a request has arrived.
struct RawAnswer {
    std::string bytes;          // written as they stand
    bool stall = false;         // then says nothing more until the client hangs up
};

class RawTlsServer {
public:
    using Script = std::function<RawAnswer(const RawRequest&)>;

    RawTlsServer(const framework::testing::TestCertificates& certificates, Script script) : script_(std::move(script)) {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certificates.server_pem().c_str());
        SSL_CTX_use_PrivateKey_file(context_, certificates.server_key().c_str(), SSL_FILETYPE_PEM);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero for the system to choose, and getsockname below finds out which
        // one it was.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because the loop uses the context, the listener and members declared after
        // thread_, all of which must be ready.
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~RawTlsServer() {
        ::shutdown(listener_, SHUT_RDWR);
        // Ends the connection in progress; otherwise a stalled answer would keep the join waiting
        // for the client.
        if (int open = current_.load(); open >= 0) ::shutdown(open, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        // Only after the join, as the thread makes its SSL objects from this context.
        SSL_CTX_free(context_);
    }

    int port() const { return port_; }
    std::vector<RawRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void accept_loop() {
        for (;;) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            // Set before serve, which can block for as long as the client stays connected.
            current_ = connection;
            serve(connection);
            current_ = -1;
        }
    }

    void serve(int connection) {
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            RawRequest request = read_request(ssl);
            {
                // Recorded before the answer goes out, so a client that has its answer can already
                // find the request in the list.
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            RawAnswer answer = script_(request);
            // SSL_write is not meant for zero bytes, so an empty answer skips it.
            if (!answer.bytes.empty()) SSL_write(ssl, answer.bytes.data(), static_cast<int>(answer.bytes.size()));
            if (answer.stall) {
                char ignored[256];
                while (SSL_read(ssl, ignored, sizeof ignored) > 0) {
                }
            }
        }
        // SSL_set_fd leaves the descriptor with the caller, so it is closed separately.
        SSL_free(ssl);
        ::close(connection);
    }

    static RawRequest read_request(SSL* ssl) {
        std::string data;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            // Searches all of data each time, since the blank line may arrive split over two
            // reads.
            if (head_end == std::string::npos) {
                head_end = data.find("\r\n\r\n");
                if (head_end != std::string::npos) length = content_length(data.substr(0, head_end));
            }
            // With the blank line found at 100 and a length of 2, 106 bytes are needed: the head,
            // 4 for the separator and the body.
            if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
            int n = SSL_read(ssl, buffer, sizeof buffer);
            // The client left early or the read failed; whatever came is still parsed.
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        RawRequest request;
        std::string head = data.substr(0, head_end);
        std::size_t start = 0;
        for (bool first = true;; first = false) {
            auto end = head.find("\r\n", start);
            std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (first) {
                request.request_line = line;
            } else {
                request.header_lines.push_back(line);
            }
            // head stops before the blank line, so its last line has no line break and ends the
            // loop.
            if (end == std::string::npos) break;
            start = end + 2;
        }
        if (head_end != std::string::npos) request.body = data.substr(head_end + 4);
        return request;
    }

    static std::size_t content_length(const std::string& head) {
        std::string lowered = head;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading line break keeps a longer header name with the same ending from matching.
        // Lower-casing keeps positions, so the number is read from head, 17 characters on, which
        // is the length of the searched text.
        auto at = lowered.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return static_cast<std::size_t>(std::strtoul(head.c_str() + at + 17, nullptr, 10));
    }

    // Called on the server's thread, so whatever it shares with the test needs a lock.
    Script script_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Holds -1 while no connection is open; atomic because the destructor reads it from another
    // thread.
    std::atomic<int> current_{-1};
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
};

// An HTTP/1.1 answer with a body and its length.
inline std::string http_answer(int status, const std::string& body, const std::string& reason = "X") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace halvorin::app_host::testing
