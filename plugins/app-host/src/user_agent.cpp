/*
 * Builds the web view's user agent and adds the handoff parameter to a page address, both purely
 * from the values passed in.
 */
#include "halvorin/app_host/user_agent.hpp"

#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

namespace {

std::string_view browser_user_agent(Platform platform) {
    switch (platform) {
        case Platform::macos:
            return "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                   "Version/17.0 Safari/605.1.15";
        case Platform::windows:
            return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0";
        // Named one by one instead of under a default, so a compiler can warn when a platform is
        // added. They share the text after the switch.
        case Platform::ios:
        case Platform::android:
        case Platform::linux_:
            break;
    }
    return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
           "Safari/605.1.15";
}

}  // namespace

Result<std::string, HostError> web_view_user_agent(const AppHostConfig& config, Platform system) {
    // Formatting the version and parsing it back lets only a well-formed one into the header.
    auto version = parse_version(format_version(config.version));
    if (!version) return err(HostError::failed("bad shell version"));
    std::string agent(browser_user_agent(system));
    agent += " HalvorinShell/" + format_version(*version);
    if (config.store != StoreChannel::direct) {
        agent += " HalvorinStore/";
        agent += store_channel_name(config.store);
    }
    return agent;
}

Url with_handoff_param(Url url, std::string_view slug, std::optional<StoredHandoff> stored, std::uint64_t now_ms) {
    if (slug.starts_with("u-") || !stored) return url;
    // An address that already carries the parameter is left as it is, so it never appears twice.
    for (const auto& [key, value] : url.query_pairs()) {
        if (key == kHandoffParam) return url;
    }
    auto token = parse_handoff_token(stored->token);
    if (!token) return url;

    // If the clock was set back since the token was stored, the age is 0; a plain subtraction
    // would wrap to a huge number.
    std::uint64_t age = now_ms > stored->stored_at_ms ? now_ms - stored->stored_at_ms : 0;
    // Once the token is no longer fresh, its middle part is left empty but both dots stay:
    // "v1.A.B.F" becomes "v1.A..F".
    std::string value = "v1." + token->a + "." + (age < kHandoffFreshMs ? token->b : std::string()) + "." + token->f;
    std::string pair = form_encode({{std::string(kHandoffParam), value}});

    // Appended as text so the existing pairs keep their exact form.
    auto query = url.query();
    // "x=1" becomes "x=1&" and the pair; with no query or an empty one, the pair stands alone,
    // without a leading "&".
    std::string joined = query && !query->empty() ? std::string(*query) + "&" + pair : pair;
    url.set_query(joined);
    return url;
}

}  // namespace halvorin::app_host
