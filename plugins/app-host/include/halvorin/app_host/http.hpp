#pragma once
// The shell's own HTTP client: one client per request, the shell's user agent,
// redirects never followed, one total time-out, TLS 1.2 or later with the
// system's trusted roots, and the answer body read up to a hard cap.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/core/config.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin::app_host {

struct HttpHeader {
    std::string name;
    std::string value;
    friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // in the order the server sent them
    std::string body;                 // at most body_limit + 1 bytes
};

enum class HttpErrorKind { Build, BadHeader, Timeout, Connect, Tls, Transfer };

struct HttpError {
    HttpErrorKind kind;
    std::string message;
    // The final (non-1xx) status line had arrived: the answer broke off while
    // its headers or body were being read.
    bool status_received = false;
};

struct HttpClientSettings {
    std::string user_agent;
    std::chrono::milliseconds timeout{30'000};
    // Reading stops once more than this many bytes arrived; the body then holds
    // limit + 1 bytes so the caller can tell it was too large.
    std::size_t body_limit = 8 * 1024 * 1024;
};

// "Halvorin/{version} ({platform})".
std::string shell_user_agent(const VersionTriple& version, Platform platform);

// RFC 9110 token characters for names; values may hold tab, space, visible
// ASCII and bytes from 0x80 (never CR, LF, NUL or other controls).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

class HttpClient {
public:
    explicit HttpClient(HttpClientSettings settings);
    Result<HttpResponse, HttpError> send(const HttpRequest& request) const;
    // As send, but the body goes to `sink` as it arrives rather than into the
    // answer: at most body_limit + 1 bytes in all. A sink that answers false
    // stops the transfer with an error.
    using BodySink = std::function<bool(std::string_view)>;
    Result<HttpResponse, HttpError> send_to(const HttpRequest& request, const BodySink& sink) const;

private:
    HttpClientSettings settings_;
};

// For tests and the development-only sample entry: connect every request for
// the named authorities to a loopback server and trust an extra CA file. The
// shipped program never sets it.
struct HttpTestRouting {
    std::vector<std::string> connect_to;  // curl CONNECT_TO entries "host:port:127.0.0.1:port"
    std::string ca_file;
};
void set_http_test_routing(std::optional<HttpTestRouting> routing);

}  // namespace halvorin::app_host
