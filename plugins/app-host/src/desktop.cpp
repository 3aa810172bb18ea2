/*
 * Opens, raises, closes and tracks the desktop windows that show apps. Opening finds the app
 * record, builds its page address, then either reuses the window with that label or builds a new
 * one, and last updates the recent list, which can push older windows out. What is known about a
 * window is spread over several maps in AppHostState, each with its own mutex, and
 * forget_app_window clears them together. Each built window gets an instance number, so that a
 * late event from an old window cannot remove the entries of a newer one under the same label.
 */
#include "halvorin/app_host/desktop.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "halvorin/app_host/desktop_menu.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/page_scripts.hpp"
#include "halvorin/app_host/policy.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/user_agent.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/presentation.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::app_host {

namespace {

// Only a signed-in slot carries an id, and page_account derives what the page sees from that id
// together with the slug. The return after the switch covers a kind value outside the enum and
// treats it as not known.
PageAccount page_account_of(const AccountSlot& account, std::string_view slug) {
    switch (account.kind) {
        case AccountSlot::Kind::NotKnown: return PageAccount::not_known();
        case AccountSlot::Kind::SignedOut: return PageAccount::signed_out();
        case AccountSlot::Kind::Id: return page_account(std::string_view(account.id), slug);
    }
    return PageAccount::not_known();
}

// The init script and user agent are made before anything is registered, so a failure in either
// can return without cleaning up. After registration the one failing step is create_window, and
// that path undoes the entries.
Result<void, HostError> build_app_window(const framework::App& app, AppHostState& state, const std::string& slug,
                                         const AppRecord& record, const Url& page_url) {
    auto script = app_init_script(state.config, slug, record.device, page_account_of(current_app_account(state), slug));
    if (!script) return err(script.error());
    auto agent = app_user_agent(app);
    if (!agent) return err(agent.error());
    Url url = add_handoff_param(state, slug, page_url);

    // The counter hands a different number to each window, also when the same slug is opened
    // again.
    const std::uint64_t instance = state.next_window_id.fetch_add(1);
    {
        std::lock_guard lock(state.window_ids.mutex);
        state.window_ids.value[slug] = instance;
    }
    {
        // Filled in before create_window, so the window's capabilities are already on record when
        // its page begins to run.
        std::lock_guard lock(state.bridge_windows.mutex);
        state.bridge_windows.value.insert_or_assign(
            slug, declared_device_capabilities(state.config.apps_domain, state.config.service_domain, slug,
                                               state.config.version, state.config.platform, record.device));
    }

    framework::WindowDesc desc;
    desc.label = slug;
    desc.url = url.href();
    desc.title = pick_window_title(std::string_view(record.name), std::nullopt, slug);
    desc.inner_size = kAppWindowSize;
    desc.min_size = kAppWindowMinSize;
    desc.user_agent = std::move(*agent);
    desc.init_script = std::move(*script);
    desc.handlers = app_window_handlers(slug);
    auto window = app.create_window(std::move(desc));
    if (!window) {
        // Nothing may stay registered for a window that never existed.
        forget_app_window(state, slug, instance);
        return err(window_error_text(window.error().text));
    }

    // For an app window the label and the slug are the same text, hence the repeated argument.
    give_window_menu(app, slug, slug, record);
    // A failure to register only means the entries stay until the label is closed.
    (void)window->on_event([slug, instance](framework::App& handle, const framework::WindowEvent& event) {
        if (event.kind != framework::WindowEventKind::destroyed) return;
        forget_app_window(handle.state().get<AppHostState>(), slug, instance);
    });
    return Ok{};
}

}  // namespace

// Safe to call for an app that is already open: a second window is not made. The slug must name a
// known app and the path must lie inside it; both are checked before any window is touched.
Result<void, HostError> open_app_window(const framework::App& app, std::string_view slug_text,
                                        std::optional<std::string_view> path) {
    auto& state = app.state().get<AppHostState>();
    // Held to the end, so two opens of the same slug cannot both find no window and build one
    // each. forget_app_window does not take this lock, so closing pushed-out windows below does
    // not wait on it.
    std::lock_guard window_lock(state.window_lock);
    const std::string slug(slug_text);

    auto record = find_app(state, slug);
    if (!record) return err(HostError::unknown_app());
    auto page_url = app_page_url(state.config.apps_domain, slug, path);
    if (!page_url) return err(HostError::not_a_path_inside_the_app());

    if (auto window = app.window(slug)) {
        // Without a path the open window keeps the page it is on and is just brought forward; with
        // one it goes to that page first.
        if (path) {
            if (auto done = window->navigate(page_url->href()); !done) {
                return err(window_error_text(done.error().text));
            }
        }
        if (auto forward = bring_window_forward(*window); !forward) return forward;
    } else if (auto built = build_app_window(app, state, slug, *record, *page_url); !built) {
        return built;
    }

    std::vector<std::string> pushed_out;
    {
        // The labels are collected under the lock and closed after it is released, because
        // close_app_window ends in forget_app_window, which takes recent_apps.mutex again.
        std::lock_guard lock(state.recent_apps.mutex);
        pushed_out = touch_recent_list(state.recent_apps.value, slug);
    }
    for (const auto& label : pushed_out) {
        if (auto closed = close_app_window(app, label); !closed) return closed;
    }
    return Ok{};
}

// A menu is an extra: a missing menu service is passed over, and a failure is written to stderr
// without failing the opening of the window.
void give_window_menu(const framework::App& app, std::string_view label, std::string_view slug,
                      const AppRecord& record) {
    auto* menus = app.state().try_get<framework::Menus>();
    if (menus == nullptr) return;
    auto set = menus->set_window_menu(std::string(label), build_window_menu(label, record.name, &record.presentation));
    if (!set) {
        std::fprintf(stderr, "app-host: no menu for %.*s: %s\n", static_cast<int>(slug.size()), slug.data(),
                     set.error().text.c_str());
    }
}

// Stops at the first step that fails and returns its error; focus comes last, once the window is
// restored and shown.
Result<void, HostError> bring_window_forward(const framework::Window& window) {
    if (auto done = window.unminimize(); !done) return err(window_error_text(done.error().text));
    if (auto done = window.show(); !done) return err(window_error_text(done.error().text));
    if (auto done = window.focus(); !done) return err(window_error_text(done.error().text));
    return Ok{};
}

// Forgets the label even when no window is found, which clears entries left behind. If destroy
// fails, the entries stay, as the window may still be there. Passing no instance means whichever
// window has the label is forgotten.
Result<void, HostError> close_app_window(const framework::App& app, std::string_view label) {
    if (auto window = app.window(label)) {
        if (auto done = window->destroy(); !done) return err(window_error_text(done.error().text));
    }
    forget_app_window(app.state().get<AppHostState>(), label, std::nullopt);
    return Ok{};
}

// With an instance given, entries go only if that instance still holds the label. Say window 4 is
// closed and the app is reopened as window 5: the late destroyed event for 4 finds 5 on record and
// returns at once. The mutexes are taken one after another and never two together, so this
// function adds no lock order for callers to follow.
void forget_app_window(AppHostState& state, std::string_view label, std::optional<std::uint64_t> instance) {
    {
        std::lock_guard lock(state.window_ids.mutex);
        auto& ids = state.window_ids.value;
        auto found = ids.find(label);
        // A newer window has the label now: its entries stay.
        if (instance && (found == ids.end() || found->second != *instance)) return;
        if (found != ids.end()) ids.erase(found);
    }
    {
        std::lock_guard lock(state.bridge_windows.mutex);
        auto& windows = state.bridge_windows.value;
        if (auto found = windows.find(label); found != windows.end()) windows.erase(found);
    }
    {
        std::lock_guard lock(state.sign_ins.mutex);
        auto& sign_ins = state.sign_ins.value;
        // The order list and the entries map describe the same sign-ins, so both are changed under
        // one lock.
        std::erase(sign_ins.order, label);
        if (auto found = sign_ins.entries.find(std::string(label)); found != sign_ins.entries.end()) {
            sign_ins.entries.erase(found);
        }
    }
    {
        std::lock_guard lock(state.recent_apps.mutex);
        std::erase(state.recent_apps.value.labels, label);
    }
}

// Moves the label to the front and returns those beyond the limit, oldest first. With a limit of 2
// and [b, a], touching c gives [c, b, a], so a is pushed out and [c, b] stays. Touching b again
// changes nothing, since it is erased before it is inserted. No limit means nothing is pushed out.
// The caller must hold the list's lock.
std::vector<std::string> touch_recent_list(RecentApps& recent, std::string_view label) {
    std::erase(recent.labels, label);
    recent.labels.emplace_front(label);
    std::vector<std::string> pushed_out;
    while (recent.limit && recent.labels.size() > *recent.limit) {
        pushed_out.push_back(std::move(recent.labels.back()));
        recent.labels.pop_back();
    }
    return pushed_out;
}

Url add_handoff_param(AppHostState& state, std::string_view slug, Url url) {
    return add_handoff_param(state, slug, std::move(url), now_millis());
}

// Slugs that begin with "u-" are returned before the stored handoff is looked at, so their pages
// do not get the token. The address also stays unchanged when no handoff is stored. The time is a
// parameter, which lets a caller fix the moment used.
Url add_handoff_param(AppHostState& state, std::string_view slug, Url url, std::uint64_t now_ms) {
    if (slug.starts_with("u-")) return url;
    std::lock_guard lock(state.handoff.mutex);
    const auto& stored = state.handoff.value;
    if (!stored) return url;
    return with_handoff_param(std::move(url), slug, StoredHandoff{stored->token, stored->stored_at_ms}, now_ms);
}

// Returns a copy, so the caller can use the slot after the lock is released.
AccountSlot current_app_account(AppHostState& state) {
    std::lock_guard lock(state.account.mutex);
    return state.account.value;
}

Result<std::string, HostError> app_user_agent(const framework::App& app) {
    return web_view_user_agent(app.state().get<AppHostState>().config);
}

// The caller is checked before the colours, so another window gets launcher_only even when its
// colours are malformed.
Result<void, HostError> set_theme_colors(std::string_view label, std::string_view accent_light,
                                         std::string_view accent_dark, std::string_view bar_light,
                                         std::string_view bar_dark) {
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    for (auto colour : {accent_light, accent_dark, bar_light, bar_dark}) {
        if (!parse_hex_colour(colour)) return err(HostError::failed("theme colours must be #rrggbb"));
    }
    return Ok{};
}

}  // namespace halvorin::app_host
