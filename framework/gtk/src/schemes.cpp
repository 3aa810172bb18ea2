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

void finish(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* answer =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    g_object_unref(stream);
    auto reason = status_reason(response.status);
    std::string reason_text(reason);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                          reason.empty() ? nullptr : reason_text.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (auto type = find_header(response.headers, "Content-Type")) {
        webkit_uri_scheme_response_set_content_type(answer, type->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* context = static_cast<SchemeContext*>(data);
    auto* impl = context->impl;
    SchemeRequest call;
    WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
    for (const auto& [label, view] : impl->views) {
        if (view->web_view == web_view) call.label = label;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    call.method = method ? method : "GET";
    call.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) call.headers.emplace_back(name, value);
    }
    call.body = read_body(request, impl->host->scheme_body_limit(context->scheme));

    g_object_ref(request);
    auto respond = [impl, request](SchemeResponse response) {
        // WebKit takes the answer on the main thread only.
        auto deliver = [request, response = std::move(response)] {
            finish(request, response);
            g_object_unref(request);
        };
        if (impl->is_main()) {
            deliver();
        } else if (!impl->post(deliver)) {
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
