/*
 * Holds the launcher's short commands for titles, appearance, colours, waiting links, open apps
 * and the handoff token. Apart from set_theme_colors, which passes the label on, the handlers
 * refuse any window but the launcher before they do anything else. Commands with nothing to report
 * answer with JSON null. small_command_rows ties the command names to the handlers and supplies
 * the launcher updates and the current time, which the handlers take as plain arguments.
 */
#include "halvorin/app_host/small_commands.hpp"

#include <mutex>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/open_apps.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/presentation.hpp"

namespace halvorin::app_host {

namespace {

// Null tells the page that no text was waiting, which differs from an empty string.
json::OrderedJson text_or_null(std::optional<std::string> text) {
    return text ? json::OrderedJson(std::move(*text)) : json::OrderedJson(nullptr);
}

}  // namespace

CommandReply set_app_title(framework::App& app, std::string_view label, std::string_view slug,
                           std::string_view title) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    auto checked = parse_slug(slug);
    if (!checked) return err(checked.error());
    // The parsed slug doubles as the window label, so an app without an open window is answered as
    // unknown.
    auto window = app.window(*checked);
    if (!window) return err(HostError::unknown_app());
    if (auto set = window->set_title(clean_display_text(title)); !set) {
        return err(window_error_text(set.error().text));
    }
    return json::OrderedJson(nullptr);
}

CommandReply set_appearance(framework::App& app, std::string_view label, std::string_view mode) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    // Stays empty for "system", so set_theme receives no fixed theme. An unrecognised mode returns
    // before set_theme is reached.
    std::optional<framework::Theme> theme;
    if (mode == "light") {
        theme = framework::Theme::light;
    } else if (mode == "dark") {
        theme = framework::Theme::dark;
    } else if (mode != "system") {
        return err(HostError::failed("unknown appearance: " + std::string(mode)));
    }
    (void)app.set_theme(theme);  // an appearance that cannot be delivered changes nothing else
    return json::OrderedJson(nullptr);
}

CommandReply set_theme_colors(framework::App&, std::string_view label, std::string_view accent_light,
                              std::string_view accent_dark, std::string_view bar_light, std::string_view bar_dark) {
    // This calls the overload without the app argument, so it is not a recursion. The caller's
    // label goes along with the colours, and this wrapper only turns the result into a reply.
    auto checked = set_theme_colors(label, accent_light, accent_dark, bar_light, bar_dark);
    if (!checked) return err(checked.error());
    return json::OrderedJson(nullptr);
}

CommandReply take_missed_link(framework::App& app, std::string_view label) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    // Taking empties the inbox: a second call gives null until new text is put there.
    return text_or_null(take_text(app.state().get<MissedLinkInbox>()));
}

CommandReply take_auth_callback(framework::App& app, std::string_view label) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    // Sign-in callbacks have an inbox of their own, so taking one leaves a missed link in place.
    return text_or_null(take_text(app.state().get<AuthInbox>()));
}

CommandReply list_apps(framework::App& app, std::string_view label) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    // With no app open the answer is an empty array, not null.
    json::OrderedJson labels = json::OrderedJson::array();
    for (auto& open : collect_open_apps(app)) labels.push_back(std::move(open));
    return labels;
}

CommandReply launcher_ready(framework::App&, std::string_view label, LauncherUpdates& updates) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    // The inner call picks the overload that takes only the updates.
    return json::OrderedJson(launcher_ready(updates));
}

// Replaces or clears the handoff token, on disk first and then in memory. If the write fails, the
// function returns early and the slot in memory keeps its old value.
CommandReply set_handoff(framework::App& app, std::string_view label, const std::optional<std::string>& value,
                         std::int64_t now_ms) {
    if (!from_launcher(label)) return err(HostError::launcher_only());
    AppHostState& state = app.state().get<AppHostState>();
    std::optional<HandoffSlot> slot;
    if (value) {
        // A token that fails the check leaves `slot` empty, which has the same effect as passing
        // no value: the stored token is cleared and the reply is still null.
        if (auto token = check_handoff_token(*value, now_ms)) {
            // The time is raised to at least 0 before the cast, since a negative value would wrap
            // to a huge unsigned one; -5 is stored as 0.
            slot = HandoffSlot{std::move(token->token), static_cast<std::uint64_t>(std::max<std::int64_t>(now_ms, 0))};
        }
    }
    // Without a path the token lives in memory only.
    if (state.handoff_path) {
        if (slot) {
            // The file holds the token, one space and the milliseconds, as in "abc 1700", which is
            // the form parse_handoff_text reads back.
            auto written = write_state_file(*state.handoff_path,
                                            slot->token + " " + std::to_string(slot->stored_at_ms));
            if (!written) return err(HostError::io(written.error()));
        } else {
            (void)remove_state_file(*state.handoff_path);  // already gone is fine
        }
    }
    // The lock covers only the swap in memory, not the file work above. The slot is moved last
    // because the file text is built from it.
    std::lock_guard hold(state.handoff.mutex);
    state.handoff.value = std::move(slot);
    return json::OrderedJson(nullptr);
}

// Argument names follow the order of the handler's parameters after the label. set_theme_colors
// needs the cast because the overloaded name alone does not say which function is meant.
std::vector<CommandRow> small_command_rows() {
    return {
        command_row("set_app_title", CommandMode::sync, set_app_title, arg::text("slug"), arg::text("title")),
        command_row("set_appearance", CommandMode::sync, set_appearance, arg::text("mode")),
        command_row("set_theme_colors", CommandMode::sync,
                    static_cast<CommandReply (*)(framework::App&, std::string_view, std::string_view,
                                                 std::string_view, std::string_view, std::string_view)>(
                        set_theme_colors),
                    arg::text("accentLight"), arg::text("accentDark"), arg::text("barLight"), arg::text("barDark")),
        command_row("take_missed_link", CommandMode::sync, take_missed_link),
        command_row("take_auth_callback", CommandMode::sync, take_auth_callback),
        command_row("list_apps", CommandMode::sync, list_apps),
        command_row("launcher_ready", CommandMode::sync,
                    [](framework::App& app, std::string_view label) {
                        return launcher_ready(app, label, launcher_updates());
                    }),
        command_row("set_handoff", CommandMode::sync,
                    [](framework::App& app, std::string_view label, std::optional<std::string> value) {
                        // The time is read when the command runs, not when the table is built.
                        return set_handoff(app, label, value, command_now_ms(app));
                    },
                    arg::optional_text("value")),
    };
}

}  // namespace halvorin::app_host
