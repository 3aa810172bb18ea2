// Private schemes: one WebKit registration per scheme for the whole process,
// each request routed with the label of the web view that made it.

#include "impl.hpp"

namespace halvorin::framework::gtk {

namespace {

struct SchemeContext {
    GtkBackend::Impl* impl;
    std::string scheme;
};

// Reads the body whole, but never more than `limit` + 1 bytes (the framework
// refuses or marks what is over the limit).
std::string read_body(WebKitURISchemeRequest* request, std::size_t limit) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    char buffer[16384];
    while (body.size() <= limit) {
        gsize want = std::min<gsize>(sizeof buffer, limit + 1 - body.size());
        gssize got = g_input_stream_read(stream, buffer, want, nullptr, nullptr);
        if (got <= 0) break;
        body.append(buffer, static_cast<std::size_t>(got));
    }
    g_object_unref(stream);
    return body;
}

// A web view sends no body with these.
bool has_no_body(std::string_view method) { return method == "GET" || method == "HEAD"; }

void free_body(gpointer body) { delete static_cast<std::string*>(body); }

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    // The stream keeps the body itself rather than a copy of it.
    const auto size = static_cast<gint64>(response.body.size());
    auto* body = new std::string(std::move(response.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), free_body, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    auto reason = status_reason(response.status);  // a literal, so NUL-terminated
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                          reason.empty() ? nullptr : reason.data());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string* content_type = nullptr;
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (content_type == nullptr && g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = &value;
    }
    if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(answer, content_type->c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* context = static_cast<SchemeContext*>(data);
    auto* impl = context->impl;
    SchemeRequest call;
    if (View* view = impl->find(webkit_uri_scheme_request_get_web_view(request))) call.label = view->label;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    call.method = method ? method : "GET";
    call.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        call.headers.reserve(16);
        while (soup_message_headers_iter_next(&iter, &name, &value)) call.headers.emplace_back(name, value);
    }
    if (!has_no_body(call.method)) call.body = read_body(request, impl->host->scheme_body_limit(context->scheme));

    g_object_ref(request);
    auto respond = [impl, request](SchemeResponse response) {
        // WebKit takes the answer on the main thread only: at once when the
        // handler answers there, else through the loop.
        if (impl->is_main()) {
            finish(request, std::move(response));
            g_object_unref(request);
        } else if (!impl->post([request, response = std::move(response)]() mutable {
                       finish(request, std::move(response));
                       g_object_unref(request);
                   })) {
            // The loop is gone; nothing waits for this answer any more.
        }
    };
    impl->host->on_scheme_request(std::move(call), respond);
}

}  // namespace

void register_private_scheme(GtkBackend::Impl* impl, const std::string& scheme) {
    if (!impl->schemes.insert(scheme).second) return;
    auto* context = new SchemeContext{impl, scheme};  // lives as long as the process
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), on_request, context, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace halvorin::framework::gtk
