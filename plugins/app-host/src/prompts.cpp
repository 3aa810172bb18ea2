/*
 * Turns an app name, together with a capability, call arguments or a permission number, into the
 * wording of a prompt. Nothing here keeps state: the tables are constants and each function builds
 * its answer from its arguments. bridge_confirm_prompt chooses its own wording and looks into the
 * arguments just for a share. For web permissions, permission_text looks up the phrases that
 * permission_prompt then sets into its sentence.
 */
#include "halvorin/app_host/prompts.hpp"

#include <array>
#include <vector>

#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

bool is_white_space(char32_t c) {
    // The range stops at U+200A, so a zero-width space (U+200B) is not white space here and a text
    // made of it counts as non-empty.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t pos = 0;
    bool seen = false;
    while (pos < text.size()) {
        // next moves pos past the character, so the start is kept first. For "  ab c " begin
        // becomes 2 and end finishes at 6, just after the c, which yields "ab c" with its inner
        // space.
        std::size_t at = pos;
        auto c = utf8::next(text, pos);
        if (c && is_white_space(*c)) continue;
        if (!seen) begin = at;
        seen = true;
        end = pos;
    }
    return seen ? text.substr(begin, end - begin) : std::string_view();
}

std::vector<std::string> share_texts(const std::optional<json::Json>& args) {
    std::vector<std::string> kept;
    // Missing or non-object arguments give an empty list, and the share prompt then shows just its
    // closing line.
    if (!args || !args->is_object()) return kept;
    for (const char* member : {"title", "text", "url"}) {
        auto found = args->find(member);
        if (found == args->end() || !found->is_string()) continue;
        const auto& text = found->get_ref<const std::string&>();
        // Trimming only decides whether there is something to show; the text itself keeps its
        // outer white space, so "Trip" and "Trip " count as different.
        if (trim_white_space(text).empty()) continue;
        bool taken = false;
        for (const auto& earlier : kept) taken = taken || earlier == text;
        // Compared whole, then cut: the first 300 characters are what the person reads.
        if (!taken) kept.emplace_back(text);
    }
    for (auto& text : kept) text = std::string(utf8::take_chars(text, kMaxShareTextChars));
    return kept;
}

// The position is the kind number, so reordering entries changes what a number means. "other" must
// stay last because it is also the fallback.
constexpr std::array<std::string_view, 16> kKindNames = {
    "microphone", "camera",  "geolocation",    "notifications",           "clipboard-read", "display-capture",
    "midi",       "sensors", "media-key-system-access", "local-fonts", "window-management", "pointer-lock",
    "automatic-downloads", "file-system-access", "autoplay", "other"};

// Indexed by the same kind numbers as the first three names above, so the two orders must agree.
constexpr std::array<PermissionText, 3> kPermissionTexts = {{
    {"microphone", "your microphone", "It can hear what the microphone hears while you use it."},
    {"camera", "your camera", "It can see what the camera sees while you use it."},
    {"location", "your location", "It can see where you are while you use it."},
}};

}  // namespace

ConfirmPrompt bridge_confirm_prompt(std::string_view app_name, std::string_view capability,
                                    const std::optional<json::Json>& args) {
    const std::string name(app_name);
    if (capability == "share") {
        const std::string next = "Pick where to send this next.";
        std::string message;
        for (const auto& text : share_texts(args)) message += text + "\n";
        // Each text already ends in a line break, so the extra one makes a blank line: "Trip" and
        // "Day 1" give "Trip\nDay 1\n\n" and then the closing line.
        message = message.empty() ? next : message + "\n" + next;
        return {"Share from " + name, message, "Share…", "Cancel"};
    }
    if (capability == "print") {
        return {"Print from " + name,
                "The system’s print window opens next, where you choose a printer or save a PDF.", "Print…",
                "Cancel"};
    }
    return {"Allow " + name + " to do this?", "", "Allow", "Cancel"};
}

std::string_view web_permission_kind_name(std::uint8_t kind) {
    return kind < kKindNames.size() ? kKindNames[kind] : kKindNames.back();
}

std::optional<PermissionText> permission_text(std::uint8_t kind) {
    // Kinds from 3 up have a name but no wording, and the empty result tells the caller so.
    if (kind >= kPermissionTexts.size()) return std::nullopt;
    return kPermissionTexts[kind];
}

ConfirmPrompt permission_prompt(std::string_view app_name, const PermissionText& text) {
    return {"Allow " + std::string(app_name) + " to use " + std::string(text.noun) + "?",
            std::string(text.sentence) + " You can change this later in Halvorin's Settings, under App permissions.",
            "Allow", "Don’t allow"};
}

std::string download_failed_message(std::string_view app_name) {
    return std::string(app_name) + " could not save the file. Try again.";
}

}  // namespace halvorin::app_host
