// `announce`: the launcher's messages, said to the person's screen reader by
// the launcher window itself (a notification it raises), beside the page's
// own live region, which only some screen readers hear.

#include <algorithm>
#include <string>
#include <string_view>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/setup.hpp"

namespace halvorin::app_host {

namespace {

// Longer than any message of the launcher; a longer text is cut at a
// character's start.
constexpr std::size_t kMostSpokenBytes = 600;

// The text as a screen reader should get it: control characters become
// spaces, and it ends within the limit without splitting a character.
std::string spoken_text(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMostSpokenBytes));
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? ' ' : c);
    }
    if (out.size() > kMostSpokenBytes) {
        std::size_t end = kMostSpokenBytes;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
        out.resize(end);
    }
    return out;
}

Result<json::OrderedJson, HostError> announce(framework::App& app, std::string_view label, std::string_view text,
                                              bool urgent) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    auto window = app.window(std::string(kLauncherLabel));
    if (!window) return json::OrderedJson(nullptr);  // nothing to say it in
    // Said or not, the page goes on: its live region carries the message too.
    (void)window->announce(framework::Announcement{spoken_text(text), urgent});
    return json::OrderedJson(nullptr);
}

}  // namespace

std::vector<CommandRow> announce_command_rows() {
    return {command_row("announce", CommandMode::sync, announce, arg::text("text"), arg::flag("urgent"))};
}

}  // namespace halvorin::app_host
