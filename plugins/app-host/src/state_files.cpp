/*
 * Reads the saved state at start-up and turns it into a LoadedState. Each file reader pairs with a
 * parser that works on text alone, except the catalog, which goes to the cache loader. Handoff and
 * account text that is missing or malformed is not reported as an error: it becomes no handoff or
 * an unknown account.
 */
#include "halvorin/app_host/state_files.hpp"

#include <limits>
#include <string>

#include "halvorin/app_host/grants.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/catalog_cache.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/usage.hpp"
#include "halvorin/core/utf8.hpp"
#include "text_file.hpp"

namespace halvorin::app_host {

namespace {

// An optional "+" then one or more decimal digits, within 64 bits.
std::optional<std::uint64_t> parse_millis(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Checked after the sign is removed, so a lone "+" is refused like an empty text.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the sum cannot wrap. After 1844674407370955161 the digit 5
        // still fits and gives the 64-bit maximum, while 6 is refused.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<HandoffSlot> parse_handoff_text(std::string_view text) {
    text = utf8::trim(text);
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // Everything after the first space must be the number: "abc 1700" gives the token "abc" and
    // 1700, but "abc 17 00" fails on the second space.
    auto millis = parse_millis(text.substr(space + 1));
    if (!millis) return std::nullopt;
    // The token rule alone decides; the time is kept as the file gives it.
    auto checked = check_handoff_token(text.substr(0, space), 0);
    if (!checked) return std::nullopt;
    return HandoffSlot{std::move(checked->token), *millis};
}

std::optional<HandoffSlot> read_handoff_file(const std::filesystem::path& path) {
    auto text = read_utf8_text_file(path, kMaxHandoffFileBytes);
    if (!text) return std::nullopt;
    return parse_handoff_text(*text);
}

AccountSlot parse_account_text(std::string_view text) {
    text = utf8::trim(text);
    // A lone "-" records a known sign-out, which is kept apart from not knowing the account at
    // all.
    if (text == "-") return AccountSlot::signed_out();
    auto checked = check_account_id(text);
    // The check can fail, or succeed without an id; both mean the account is not known.
    if (!checked || !checked.value()) return AccountSlot::not_known();
    return AccountSlot::account(std::move(*checked.value()));
}

AccountSlot read_account_file(const std::filesystem::path& path) {
    auto text = read_utf8_text_file(path, kMaxAccountFileBytes);
    if (!text) return AccountSlot::not_known();
    return parse_account_text(*text);
}

std::optional<CatalogCache> read_catalog_cache_file(const std::filesystem::path& path,
                                                    const AppHostConfig& config) {
    return load_catalog_cache(path, config.apps_domain);
}

LoadedState load_state_files(const std::optional<std::filesystem::path>& data_dir, const AppHostConfig& config) {
    LoadedState loaded;
    // Without a data folder the paths stay empty too, so set_handoff later keeps its token in
    // memory only.
    if (!data_dir) return loaded;
    const auto& dir = *data_dir;
    loaded.grants_path = dir / kGrantsFile;
    loaded.handoff_path = dir / kHandoffFile;
    loaded.account_path = dir / kAccountFile;
    // The catalog path is set only when the configuration names a file; otherwise no catalog is
    // read below.
    if (config.catalog_file) loaded.catalog_path = dir / *config.catalog_file;

    loaded.grants = load_grants(*loaded.grants_path);
    loaded.handoff = read_handoff_file(*loaded.handoff_path);
    loaded.account = read_account_file(*loaded.account_path);
    loaded.fresh = is_fresh_install(dir, loaded.catalog_path);
    if (loaded.catalog_path) loaded.catalog = read_catalog_cache_file(*loaded.catalog_path, config);
    return loaded;
}

}  // namespace halvorin::app_host
