#pragma once
// Private URI schemes. One process-wide registration per scheme; every request is
// routed with the label of the web view that made it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvorin::framework {

class App;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (names compare without letter case).
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

struct SchemeRequest {
    std::string label;   // the web view that asked
    std::string method;  // "GET", "POST", "OPTIONS", …
    std::string url;
    HeaderList headers;  // as the web view sent them, Origin included
    std::string body;    // read whole, never beyond the registration's cap
    // Set when the body was over the cap and the registration passes such
    // requests on; the body is then empty (nothing beyond the cap is kept).
    bool body_too_large = false;

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct SchemeResponse {
    int status = 200;
    HeaderList headers;  // in order; Content-Type among them when there is a body
    std::string body;
};

using SchemeHandler = std::function<SchemeResponse(App&, const SchemeRequest&)>;

// Bodies above the cap are answered 413 by the framework and the handler never
// sees them, unless the registration passes them on marked `body_too_large`
// (for handlers whose own checks must answer first).
inline constexpr std::size_t kDefaultSchemeBodyLimit = 4 * 1024 * 1024;

struct SchemeRegistration {
    std::string scheme;  // lower case, e.g. "halvorin-bridge"
    SchemeHandler handler;
    std::size_t max_body = kDefaultSchemeBodyLimit;
    bool pass_oversized = false;
};

// The reason phrase of a status code ("OK", "Not Found"); "" when unknown.
std::string_view status_reason(int status);

}  // namespace halvorin::framework
