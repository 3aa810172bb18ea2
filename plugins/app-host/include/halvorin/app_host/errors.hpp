#pragma once
// The app-host plugin's one error type; the launcher and the person only ever
// see its text.

#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin::app_host {

struct HostError {
    enum class Kind {
        NotAnAppSlug,
        NotAPathInsideTheApp,
        NotALauncherPage,
        UnknownApp,
        LauncherOnly,
        NotImplemented,  // message: what is missing
        Catalog,         // message shown alone
        Io,              // message shown alone
        Failed,          // message shown alone
    };
    Kind kind;
    std::string message;

    static HostError not_an_app_slug() { return {Kind::NotAnAppSlug, {}}; }
    static HostError not_a_path_inside_the_app() { return {Kind::NotAPathInsideTheApp, {}}; }
    static HostError not_a_launcher_page() { return {Kind::NotALauncherPage, {}}; }
    static HostError unknown_app() { return {Kind::UnknownApp, {}}; }
    static HostError launcher_only() { return {Kind::LauncherOnly, {}}; }
    static HostError not_implemented(std::string what) { return {Kind::NotImplemented, std::move(what)}; }
    static HostError catalog(std::string message) { return {Kind::Catalog, std::move(message)}; }
    static HostError io(std::string message) { return {Kind::Io, std::move(message)}; }
    static HostError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

    friend bool operator==(const HostError&, const HostError&) = default;
};

std::string describe_host_error(const HostError& error);
// The JSON string of the error's text: what a failed launcher command answers.
json::Json host_error_to_json(const HostError& error);

Result<std::string, HostError> parse_slug(std::string_view text);

// Lower-level errors, each carried by its own description.
HostError crash_io_error(std::string_view file_error);
HostError usage_io_error(std::string_view file_error);
HostError window_error_text(std::string_view framework_error);

}  // namespace halvorin::app_host
