// The catalogue check on arbitrary text: no crash, and what it keeps passes
// again unchanged (so a kept catalogue always loads back from the cache file).
// Every entry, kept or not, is also dressed the way an app record is: its
// presentation from the kind and theme colour, and its cleaned title.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvorin/core/catalog_cache.hpp"
#include "halvorin/core/presentation.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;

std::string_view text_or(const halvorin::json::Json& entry, const char* name, std::string_view fallback) {
    auto member = entry.find(name);
    if (member == entry.end() || !member->is_string()) return fallback;
    return member->get_ref<const std::string&>();
}

bool is_lower_hex_colour(std::string_view text) {
    return halvorin::is_hex_colour(text) &&
           text.find_first_of("ABCDEF") == std::string_view::npos;
}

void dress_entry(const halvorin::json::Json& entry) {
    if (!entry.is_object()) return;
    const auto theme = text_or(entry, "themeColor", "");
    const auto p = halvorin::build_presentation(text_or(entry, "kind", "app"), theme,
                                                text_or(entry, "category", "") == "game");
    check(is_lower_hex_colour(p.splash) && is_lower_hex_colour(p.splashDark));
    check(is_lower_hex_colour(halvorin::dim_colour(p.splash)));
    check(halvorin::is_hex_colour(theme) == halvorin::parse_hex_colour(theme).has_value());
    const auto name = text_or(entry, "name", "");
    const auto title = halvorin::pick_window_title(name, text_or(entry, "slug", ""), "notes");
    check(halvorin::clean_display_text(title) == title);
}

void dress_entries(std::string_view text) {
    auto parsed = halvorin::json::parse_strict(text);
    if (!parsed.ok() || !parsed->is_object()) return;
    auto entries = parsed->find("entries");
    if (entries == parsed->end() || !entries->is_array()) return;
    for (const auto& entry : *entries) dress_entry(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view kDomain = "apps.halvorin.example";
    std::string_view text(reinterpret_cast<const char*>(data), size);
    dress_entries(text);
    auto first = halvorin::sanitize_catalog(text, kDomain);
    if (!first.ok()) return 0;
    if (first->text.size() > halvorin::kMaxCatalogBytes) std::abort();
    auto second = halvorin::sanitize_catalog(first->text, kDomain);
    if (!second.ok() || second->text != first->text || second->dropped != 0) std::abort();

    halvorin::CatalogCache cache{first->text, std::nullopt, 1, 2, 3};
    auto loaded = halvorin::read_catalog_cache(halvorin::catalog_cache_json(cache), kDomain);
    if (!loaded || !(*loaded == cache)) std::abort();
    return 0;
}
