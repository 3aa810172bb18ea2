/*
 * Reads a request's whole body into memory and sends the same bytes back with status 200, all
 * within one callback and with no state kept between requests. The callback takes effect for a
 * scheme once the second function has registered it on a context.
 */
#pragma once
// A bare WebKitGTK custom-scheme echo: the floor a private scheme's round trip
// is measured against. It answers the body back with the Origin allowed.

#include <webkit2/webkit2.h>

#include <string>

namespace halvorin::bench {

inline void bare_echo(WebKitURISchemeRequest* request, gpointer) {
    std::string body;
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        gssize got;
        // The read gives 0 at the end and -1 on an error; both end the loop, and what arrived
        // until then is echoed.
        while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
            body.append(buffer, static_cast<std::size_t>(got));
        }
        g_object_unref(stream);
    }
    const char* origin = nullptr;
    if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
        origin = soup_message_headers_get_one(in, "Origin");
    }
    // The bytes are copied, so the response does not depend on the local string, and the stream
    // holds its own reference after the unref.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // origin is null for a request without that header, and the answer then allows any origin.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin ? origin : "*");
    soup_message_headers_append(headers, "Content-Type", "text/plain; charset=utf-8");
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Registers `scheme` on `context` as secure and CORS-enabled, answered by the echo.
inline void register_bare_echo(WebKitWebContext* context, const char* scheme) {
    webkit_web_context_register_uri_scheme(context, scheme, bare_echo, nullptr, nullptr);
    // Pages from another origin can fetch the scheme only when it is CORS-enabled.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace halvorin::bench
