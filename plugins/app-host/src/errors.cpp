/*
 * Turns host errors into the text callers see, and wraps slug and file failures as host errors.
 */
#include "halvorin/app_host/errors.hpp"

#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

// Kinds with a fixed meaning get a fixed text; Catalog, Io and Failed pass their own message
// through unchanged.
std::string describe_host_error(const HostError& error) {
    switch (error.kind) {
        case HostError::Kind::NotAnAppSlug: return "not an app slug";
        case HostError::Kind::NotAPathInsideTheApp: return "not a path inside the app";
        case HostError::Kind::NotALauncherPage: return "not a page the launcher opens outside itself";
        case HostError::Kind::UnknownApp: return "unknown app";
        case HostError::Kind::LauncherOnly: return "only the launcher may do this";
        case HostError::Kind::NotImplemented: return "not implemented on this platform yet: " + error.message;
        case HostError::Kind::Catalog:
        case HostError::Kind::Io:
        case HostError::Kind::Failed: return error.message;
    }
    // Reached only if the kind holds a value outside the listed ones.
    return error.message;
}

// The JSON is a bare string, not an object: an UnknownApp error becomes "unknown app".
json::Json host_error_to_json(const HostError& error) { return json::Json(describe_host_error(error)); }

Result<std::string, HostError> parse_slug(std::string_view text) {
    auto slug = check_slug(text);
    if (!slug) return err(HostError::not_an_app_slug());
    return std::move(*slug);
}

// Crash file errors become Failed and usage file errors Io, though both are described by the same
// text.
HostError crash_io_error(std::string_view file_error) { return HostError::failed(std::string(file_error)); }
HostError usage_io_error(std::string_view file_error) { return HostError::io(std::string(file_error)); }
HostError window_error_text(std::string_view framework_error) {
    return HostError::failed(std::string(framework_error));
}

}  // namespace halvorin::app_host
