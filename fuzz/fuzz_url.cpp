// URL layer and link rules: no crash, and what the parser writes reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvorin/core/broker.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/url.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;

// href() must be a fixed point of the parser: whatever the first parse normalised, parsing the
// written text again changes nothing more.
void check_round_trip(const halvorin::Url& url) {
    auto again = halvorin::Url::parse(url.href());
    check(again.has_value() && again->href() == url.href() && again->path() == url.path());
}

// Sign-in callbacks and the service's own sign-in links: a callback is always
// on the app's own origin.
void check_auth_links(const halvorin::AppHostConfig& config, const halvorin::Url& url) {
    if (halvorin::is_app_auth_callback(config.apps_domain, "maps", url)) {
        check(halvorin::app_slug_of_origin(config.apps_domain, url.href()) == "maps");
    }
    (void)halvorin::is_service_auth_link(config, url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    halvorin::AppHostConfig config;
    config.apps_domain = "apps.halvorin.test";
    config.service_domain = "halvorin.test";
    if (auto url = halvorin::Url::parse(text)) {
        check_round_trip(*url);
        check_auth_links(config, *url);
        auto pairs = url->query_pairs();
        // Encoding has to escape the characters that separate names, values and pairs, or a value
        // holding one of them would decode into different pairs.
        check(halvorin::form_decode(halvorin::form_encode(pairs)) == pairs);
    }
    // Parsed once and kept for all runs. The path, query and fragment give relative text something
    // to replace: by the usual URL rules "c" joins to "/a/c".
    static const auto base = halvorin::Url::parse("https://maps.apps.halvorin.test/a/b?q#f");
    if (auto joined = base->join(text)) {
        check_round_trip(*joined);
        check_auth_links(config, *joined);
    }

    // resolve_link takes the raw text, so this part also runs when the text is no URL by itself.
    if (auto link = halvorin::resolve_link(config, text)) {
        check(halvorin::check_in_app_path(link->path).has_value());
        if (auto page = halvorin::app_page_url(config.apps_domain, link->slug, link->path)) {
            // The page built from slug and path must lead back to that same slug, so that no path
            // can carry it to another origin.
            check(halvorin::app_slug_of_origin(config.apps_domain, page->href()) == link->slug);
            check(std::holds_alternative<halvorin::navigation::OwnOrigin>(
                halvorin::classify_navigation(config, link->slug, page->href())));
        }
    }
    // Run on the raw text only to look for crashes; the results are dropped.
    halvorin::classify_navigation(config, "maps", text);
    halvorin::is_pricing_or_account_page("halvorin.test", true, text);
    return 0;
}
