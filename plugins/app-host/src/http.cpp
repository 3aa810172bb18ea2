/*
 * Sends one HTTP request per call through libcurl and returns the answer or a classified error.
 * send_to makes a fresh curl handle, checks header lines and method, and then lets curl call
 * on_header and on_body, which fill a Transfer on its stack. A body over the limit is not an error
 * here: up to one byte more than the limit is delivered, and the caller must compare the size
 * itself. Calls share the test routing, which a mutex guards, and curl's one-time global set-up.
 */
#include "halvorin/app_host/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace halvorin::app_host {

namespace {

std::mutex routing_mutex;
std::optional<HttpTestRouting> test_routing;

std::optional<HttpTestRouting> current_test_routing() {
    // Returns a copy, so changing the routing during a transfer does not touch the entries that
    // transfer is being built from.
    std::lock_guard lock(routing_mutex);
    return test_routing;
}

void init_curl_once() {
    // curl's global set-up must be finished before the first handle is made. call_once makes other
    // threads that arrive during the first call wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case to lower case: 'A' (0x41) becomes 'a' (0x61). The
    // neighbours stay outside the range, as '@' becomes '`' and '[' becomes '{'.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks know about one request. Both get it as their user pointer, so it must outlive
// curl_easy_perform. received counts the bytes given to a sink; without a sink the size of
// response.body does that job.
struct Transfer {
    HttpResponse response;
    std::size_t limit = 0;
    const HttpClient::BodySink* sink = nullptr;
    std::size_t received = 0;
    bool over_limit = false;
    bool sink_refused = false;
    bool final_status = false;  // a status line other than 1xx arrived
};

// "HTTP/1.1 200 OK" and "HTTP/2 200": the code after the first space.
bool is_final_status_line(std::string_view line) {
    auto space = line.find(' ');
    // Three characters must follow the space. "HTTP/2 200" has its space at 6 and needs a size of
    // at least 10, which it just has; its '2' makes it final, while the '1' of a 100 answer does
    // not.
    if (space == std::string_view::npos || line.size() < space + 4) return false;
    return line[space + 1] >= '2' && line[space + 1] <= '9';
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer.sink != nullptr) {
        // With a limit of 10, 8 bytes received and a chunk of 5, room is 3: the sink gets 3 bytes,
        // received becomes 11 and the transfer stops. The sink can thus see one byte past the
        // limit.
        const std::size_t room = transfer.limit + 1 - transfer.received;
        const std::size_t taken = std::min(bytes, room);
        transfer.received += taken;
        if (!(*transfer.sink)(std::string_view(data, taken))) {
            // Returning 0 for a non-empty chunk makes curl stop with CURLE_WRITE_ERROR. The two
            // flags let send_to tell a refusing sink from a body that is too large.
            transfer.sink_refused = true;
            return 0;
        }
        if (taken < bytes || transfer.received > transfer.limit) {
            transfer.over_limit = true;
            return 0;
        }
        return bytes;
    }
    std::size_t room = transfer.limit + 1 - transfer.response.body.size();
    // A chunk of exactly room bytes still passes and brings the body to limit + 1 with over_limit
    // unset. Another chunk then finds room 0 and ends the transfer.
    if (bytes > room) {
        // Keep limit + 1 bytes and stop reading: the answer is too large anyway.
        transfer.response.body.append(data, room);
        transfer.over_limit = true;
        return 0;
    }
    transfer.response.body.append(data, bytes);
    return bytes;
}

std::string_view trim_blank(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // curl hands over header lines with their line ending, so CR and LF are trimmed at this end
    // too.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after an interim 1xx answer): only the final
        // answer's headers count.
        transfer.response.headers.clear();
        transfer.final_status = is_final_status_line(line);
        return bytes;
    }
    auto colon = line.find(':');
    // Lines without a name, such as the blank line that ends the headers, are skipped. They still
    // report all bytes as handled, because a different count would make curl abort.
    if (colon == std::string_view::npos || colon == 0) return bytes;
    transfer.response.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blank(line.substr(colon + 1)))});
    return bytes;
}

HttpErrorKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpErrorKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpErrorKind::Connect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return HttpErrorKind::Tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpErrorKind::Build;
        default:
            return HttpErrorKind::Transfer;
    }
}

Err<HttpError> fail(HttpErrorKind kind, std::string message) {
    return err(HttpError{kind, std::move(message), false});
}

}  // namespace

std::string shell_user_agent(const VersionTriple& version, Platform platform) {
    return "Halvorin/" + format_version(version) + " (" + std::string(platform_name(platform)) + ")";
}

bool is_valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Refusing CR, LF and NUL keeps a value on its own header line and stops c_str() from cutting it
// short. Bytes from 0x80 up pass, and so does an empty value.
bool is_valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c == '\t') continue;
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

void set_http_test_routing(std::optional<HttpTestRouting> routing) {
    std::lock_guard lock(routing_mutex);
    test_routing = std::move(routing);
}

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
    // The empty sink leaves Transfer::sink null, so on_body collects the body in the response.
    return send_to(request, {});
}

Result<HttpResponse, HttpError> HttpClient::send_to(const HttpRequest& request, const BodySink& sink) const {
    init_curl_once();
    std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
    if (!handle) return fail(HttpErrorKind::Build, "could not make an HTTP client");
    CURL* curl = handle.get();

    // Header lines are built only from checked names and values, so nothing a
    // caller passes can smuggle in another header or request.
    std::unique_ptr<curl_slist, CurlListDeleter> header_list;
    for (const auto& header : request.headers) {
        if (!is_valid_header_name(header.name)) return fail(HttpErrorKind::BadHeader, "invalid HTTP header name");
        if (!is_valid_header_value(header.value)) return fail(HttpErrorKind::BadHeader, "invalid HTTP header value");
        // curl takes "Name:" as an order to leave a header out, and "Name;" as a header with an
        // empty value.
        std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (!grown) return fail(HttpErrorKind::Build, "could not make an HTTP client");
        // Appending to a non-empty list returns the same head. reset() alone would free that list
        // and keep a dangling pointer, so ownership is given up first. When the append fails,
        // header_list still owns the old list and frees it.
        header_list.release();
        header_list.reset(grown);
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (request.body) {
        curl_slist* grown = curl_slist_append(header_list.get(), "Expect:");
        if (!grown) return fail(HttpErrorKind::Build, "could not make an HTTP client");
        header_list.release();
        header_list.reset(grown);
    }

    Transfer transfer;
    transfer.limit = settings_.body_limit;
    if (sink) transfer.sink = &sink;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as an ordinary 3xx answer.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for timeouts, which do not work well in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    // This sets the lowest accepted version, so TLS 1.3 remains possible.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    // The method goes into the request line as it stands, so it must be a plain token without
    // blanks or line breaks.
    if (!is_valid_header_name(request.method)) return fail(HttpErrorKind::Build, "invalid HTTP method");
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        bool sends_body = request.body || request.method == "POST";
        if (sends_body) {
            std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
            // curl keeps this pointer without copying, so the request must stay alive and
            // unchanged until curl_easy_perform returns. The explicit size below lets a body
            // contain NUL bytes and gives a POST without a body the length 0.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
        // A body makes curl send POST; the request line must carry the asked method.
        if (request.method != (sends_body ? "POST" : "GET")) {
            // Reached for a PUT or GET with a body, or a DELETE without one. A plain GET and a
            // POST keep curl's own method.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    auto routing = current_test_routing();
    // curl refers to this list during the transfer, so its owner is declared outside the block
    // that fills it.
    std::unique_ptr<curl_slist, CurlListDeleter> connect_to;
    if (routing) {
        for (const auto& entry : routing->connect_to) {
            curl_slist* grown = curl_slist_append(connect_to.get(), entry.c_str());
            if (!grown) return fail(HttpErrorKind::Build, "could not make an HTTP client");
            connect_to.release();
            connect_to.reset(grown);
        }
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());
        if (!routing->ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, routing->ca_file.c_str());
    }

    CURLcode code = curl_easy_perform(curl);
    // Tested before the curl code, because a refusing sink also ends in CURLE_WRITE_ERROR and
    // would otherwise be reported with curl's general text.
    if (transfer.sink_refused) return fail(HttpErrorKind::Transfer, "the answer could not be kept");
    // A write error caused by the limit still counts as an answer, so the status and headers reach
    // the caller together with the cut body.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.over_limit)) {
        return err(HttpError{kind_of(code), curl_easy_strerror(code), transfer.final_status});
    }
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

}  // namespace halvorin::app_host
