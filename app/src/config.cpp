/*
 * Assembles the configuration the shell starts with: assemble_context checks the version text,
 * then gathers window, content policy, capabilities, plugin sections, icon and packaging values
 * into one ShellContext. The version text is the one input it can refuse; the rest comes from the
 * embedded table, build values and the literals below. parse_semver and format_semver turn
 * versions into numbers and back, resting on the small text checks at the top. No function here
 * keeps changeable state, so they may be called in any order.
 */
#include "halvorin/app/config.hpp"

#include <algorithm>
#include <charconv>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/core/config.hpp"

namespace halvorin::app {

namespace {

constexpr std::string_view kDescription = "Halvorin: the web apps of one catalogue on your desktop.";

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses signs, blanks and leading zeros: "0" passes, "01" does not. A number above
// 18446744073709551615 passes the digit check, but from_chars reports it out of range, so it gives
// nothing instead of wrapping.
std::optional<std::uint64_t> numeric_part(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated, non-empty identifiers; numeric ones without a leading zero
// where `numbers_strict` (pre-release) asks for it.
bool valid_identifiers(std::string_view text, bool numbers_strict) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // With no further dot the count is npos, which substr takes as the rest of the text. After
        // a trailing dot, as in "rc.", start is the text's end, so the last piece is empty and the
        // text is refused.
        const std::string_view piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), is_identifier_char)) return false;
        if (numbers_strict && all_digits(piece) && piece.size() > 1 && piece[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// A 32 by 32 badge in the launcher's accent colour with a white "H".
constexpr IconPixels make_icon() {
    // All bytes start at zero, so the pixels skipped outside the badge stay fully transparent.
    IconPixels pixels{};
    constexpr int radius = 7;
    for (int y = 0; y < kIconSide; ++y) {
        for (int x = 0; x < kIconSide; ++x) {
            // How far x reaches into a rounded corner: 7 down to 1 for columns 0 to 6, 0 for 7 to
            // 24, 1 up to 7 for 25 to 31. Pixel (2,2) gives 25 + 25 = 50, over 49, and is outside;
            // (2,3) gives 25 + 16 = 41 and is inside.
            const int cx = x < radius ? radius - x : (x >= kIconSide - radius ? x - (kIconSide - 1 - radius) : 0);
            const int cy = y < radius ? radius - y : (y >= kIconSide - radius ? y - (kIconSide - 1 - radius) : 0);
            const bool inside = cx * cx + cy * cy <= radius * radius;
            const bool bar = (x >= 9 && x <= 12) || (x >= 19 && x <= 22);
            // Two stems, columns 9 to 12 and 19 to 22, run over rows 8 to 23; rows 14 to 17 also
            // fill the gap between them.
            const bool letter = y >= 8 && y <= 23 && (bar || (x > 12 && x < 19 && y >= 14 && y <= 17));
            const std::size_t at = static_cast<std::size_t>((y * kIconSide + x) * 4);
            if (!inside) continue;
            pixels[at] = letter ? 0xFF : 0x2F;
            pixels[at + 1] = letter ? 0xFF : 0x5B;
            pixels[at + 2] = 0xFF;
            pixels[at + 3] = 0xFF;
        }
    }
    return pixels;
}

constexpr IconPixels kWindowIcon = make_icon();

}  // namespace

// The build part is cut off first because it may itself hold a hyphen: "1.2.3+b-7" has the build
// "b-7" and no pre-release. A "+" or "-" with nothing after it is refused, since valid_identifiers
// takes no empty text.
std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto minus = text.find('-'); minus != std::string_view::npos) {
        version.pre = std::string(text.substr(minus + 1));
        if (!valid_identifiers(version.pre, true)) return std::nullopt;
        text = text.substr(0, minus);
    }
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto major = numeric_part(text.substr(0, first));
    auto minor = numeric_part(text.substr(first + 1, second - first - 1));
    auto patch = numeric_part(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

// Gives back exactly the text parse_semver accepted, because leading zeros and empty suffixes
// never get through it.
std::string format_semver(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre.empty()) text += "-" + version.pre;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

// Byte order of the names, as the capability list keeps them.
const std::vector<std::string>& launcher_command_names() {
    // Sorted once, at the first call, and kept for the life of the process, so the returned
    // reference stays valid.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> sorted(app_host::kLauncherCommands.begin(), app_host::kLauncherCommands.end());
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }();
    return names;
}

std::map<std::string, std::string> launcher_csp() {
    const std::string connect = "'self' " + std::string(framework::kIpcScheme) + ": " +
                                std::string(framework::kIpcOrigin) + " " + std::string(build::api_origin()) + " " +
                                HALVORIN_BEACON_ORIGIN;
    // default-src 'none' refuses the fetch kinds not listed here, so a new kind of resource needs
    // its own entry. Inline styles are let through for style attributes only; style elements still
    // fall under style-src.
    return {
        {"base-uri", "'none'"},
        {"connect-src", connect},
        {"default-src", "'none'"},
        {"font-src", "'self'"},
        {"form-action", "'none'"},
        {"frame-ancestors", "'none'"},
        {"frame-src", "'none'"},
        {"img-src", "'self' data: https://*." + std::string(build::apps_domain())},
        {"manifest-src", "'self'"},
        {"object-src", "'none'"},
        {"script-src", "'self'"},
        {"style-src", "'self'"},
        {"style-src-attr", "'unsafe-inline'"},
        {"worker-src", "'self'"},
    };
}

framework::WindowDesc launcher_window_desc() {
    framework::WindowDesc desc;
    // launcher_capabilities grants the commands under this same label, so the two texts must
    // change together.
    desc.label = "_launcher";
    desc.url = std::string(kLauncherPage);
    desc.title = std::string(build::kProductName);
    desc.inner_size = {960, 700};
    desc.min_size = framework::Size{360, 480};
    desc.centred = true;  // no position of its own
    desc.visible = true;
    desc.focused = true;
    return desc;
}

framework::CapabilityList launcher_capabilities() {
    framework::CapabilityList list;
    list.grant_commands("app-host", launcher_command_names(), "_launcher");
    return list;
}

json::OrderedJson deep_link_section() {
    json::OrderedJson section;
    section["desktop"] = {{"schemes", {"halvorin"}}};
    section["mobile"] = json::OrderedJson::array({
        {{"host", "auth"}, {"pathPrefix", {"/callback"}}, {"scheme", {"halvorin"}}},
        {{"host", "open"}, {"scheme", {"halvorin"}}},
    });
    return section;
}

json::OrderedJson updater_section() {
    json::OrderedJson section;
    section["endpoints"] = {"https://" + std::string(HALVORIN_DOWNLOADS_HOST) + "/updates/latest.json"};
    section["pubkey"] = HALVORIN_UPDATE_PUBKEY;
    section["windows"] = {{"installMode", "passive"}};
    return section;
}

const IconPixels& default_window_icon() { return kWindowIcon; }

Packaging packaging_values() {
    Packaging packaging;
    packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
    packaging.bundle_minimum_system = "10.13";
    packaging.executable_minimum_system = "11.0";
    packaging.disk_image_window = {660, 400};
    packaging.disk_image_app = {180, 170};
    packaging.disk_image_applications_link = {480, 170};
    return packaging;
}

Result<ShellContext, std::string> assemble_context(const EmbeddedTable& table, std::string_view version_text) {
    auto version = parse_semver(version_text);
    if (!version) return err("the version " + std::string(version_text) + " is not a semantic version");

    ShellContext context;
    context.app.identifier = std::string(build::application_id());
    context.app.product_name = std::string(build::kProductName);
    context.app.version = format_semver(*version);
    context.app.windows = {launcher_window_desc()};
    context.assets = std::make_shared<EmbeddedAssets>(table);
    // The context and the app description share one provider object, not two copies.
    context.app.assets.provider = context.assets;
    context.app.assets.csp = launcher_csp();
    context.app.capabilities = launcher_capabilities();
    context.package = PackageInfo{std::string(build::kProductName), *version, {}, "halvorin-shell",
                                  std::string(kDescription)};
    context.plugins["deep-link"] = deep_link_section();
    context.plugins["updater"] = updater_section();
    context.icon.rgba = kWindowIcon;
    context.packaging = packaging_values();
    return context;
}

}  // namespace halvorin::app
