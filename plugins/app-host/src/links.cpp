/*
 * Routes an incoming link to an app window, to the browser or to the launcher's missed-link inbox.
 * route_link sends the site's sign-in links straight to the browser; for others it resolves the
 * app, asks the kept catalogue whether it may open, and opens its window. If that fails, a site
 * link falls back to the browser, while a link of another kind to an unknown app is kept for the
 * launcher. The catalogue and hand-off mutexes are each held for one read and released before a
 * window is opened.
 */
#include "halvorin/app_host/links.hpp"

#include <vector>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/tool_windows.hpp"
#include "halvorin/core/crash.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/links.hpp"

namespace halvorin::app_host {

namespace {

// The value "nothing" means the link resolved to no app. It is kept apart from unknown_app, which
// alone can lead to a missed link.
enum class Outcome { opened, unknown_app, other_failure, nothing };

Outcome outcome_of(const Result<void, HostError>& opened) {
    if (opened.ok()) return Outcome::opened;
    return opened.error().kind == HostError::Kind::UnknownApp ? Outcome::unknown_app : Outcome::other_failure;
}

// Turns a missing registration into a panic, so callers can use the reference without a check.
template <class T>
T& required_state(const framework::App& app) {
    T* value = app.state().try_get<T>();
    if (value == nullptr) HALVORIN_PANIC("link routing before the plugin's set-up");
    return *value;
}

// The lock covers the whole check, since catalog_lets_open parses the cached body in place.
bool gate_lets_open(AppHostState& state, std::string_view slug) {
    std::lock_guard lock(state.catalog.mutex);
    return catalog_lets_open(state.catalog.value, slug);
}

bool catalogue_kept(AppHostState& state) {
    std::lock_guard lock(state.catalog.mutex);
    return state.catalog.value.has_value();
}

bool handoff_stored(AppHostState& state) {
    std::lock_guard lock(state.handoff.mutex);
    return state.handoff.value.has_value();
}

Outcome open_app_link(const framework::App& app, AppHostState& state, const AppLink& link) {
    // An app the catalogue holds back counts as unknown, so its link can end in the missed-link
    // inbox.
    if (!gate_lets_open(state, link.slug)) return Outcome::unknown_app;
    auto record = find_app(state, link.slug);
    // A web record opens as a tool window under its stored name; the link's path is not used for
    // it.
    if (record && record->web) return outcome_of(open_tool_window(app, link.slug, record->name));
    auto path = app_window_path(link.path, handoff_stored(state));
    // A view into path, which is why path is declared outside the if and lives until the window
    // call returns.
    std::optional<std::string_view> path_view;
    if (path) path_view = *path;
    return outcome_of(open_app_window(app, link.slug, path_view));
}

void hand_to_browser(const framework::App& app, const Url& url) {
    // Runs to its end on this thread; a failure is dropped.
    (void)framework::Runtime::block_on(open_in_browser(app, url.href()));
}

void keep_missed_link(const framework::App& app, const AppHostConfig& config, std::string_view link) {
    // Only the slug is kept, not the path. The inbox is filled before the launcher is raised and
    // its script runs, so the script can find the slug there.
    if (auto missed = resolve_link(config, link)) put_text(required_state<MissedLinkInbox>(app), missed->slug);
    auto launcher = app.window(kLauncherLabel);
    if (!launcher) return;  // the slug waits in the inbox
    (void)launcher->unminimize();
    (void)launcher->show();
    (void)launcher->focus();
    (void)launcher->eval(std::string(kMissedLinkScript));
}

}  // namespace

// Requires https, no port, no user name or password, and a host within the configured domains.
bool is_site_link(const AppHostConfig& config, const Url& url) {
    if (url.scheme() != "https" || url.port() || !url.username().empty() || url.password()) return false;
    auto host = url.host();
    return host && host_is_within(config, *host);
}

// Holds an app back only on a clear entry. No catalogue, a body that does not parse or an unlisted
// slug all let it open. With {"slug":"notes","opens":"update"}, "notes" is refused and "tasks"
// opens.
bool catalog_lets_open(const std::optional<CatalogCache>& catalog, std::string_view slug) {
    if (!catalog) return true;
    auto body = json::parse_strict(catalog->body);
    if (!body.ok() || !body->is_object()) return true;
    auto entries = body->find("entries");
    if (entries == body->end() || !entries->is_array()) return true;
    for (const auto& entry : *entries) {
        if (!entry.is_object()) continue;
        auto entry_slug = entry.find("slug");
        // Malformed entries are skipped. The first entry with this slug decides, so a later
        // duplicate is not read.
        if (entry_slug == entry.end() || !entry_slug->is_string() || entry_slug->get_ref<const std::string&>() != slug) {
            continue;
        }
        auto opens = entry.find("opens");
        if (opens != entry.end() && opens->is_string()) {
            const auto& text = opens->get_ref<const std::string&>();
            if (text == "update" || text == "unsupported") return false;
        }
        return true;
    }
    return true;
}

// Removes "_zv" and empty pieces from the query and keeps the rest in order: "/a?x=1&_zv=2&&y=3#f"
// becomes "/a?x=1&y=3#f".
std::string strip_handoff_pieces(std::string_view path) {
    std::optional<std::string_view> fragment;
    // The fragment is cut off first, so a '?' or '&' inside it is not taken for part of the query.
    if (auto hash = path.find('#'); hash != std::string_view::npos) {
        fragment = path.substr(hash + 1);
        path = path.substr(0, hash);
    }
    auto question = path.find('?');
    std::string out;
    if (question == std::string_view::npos) {
        out = std::string(path);
    } else {
        out = std::string(path.substr(0, question));
        std::string_view query = path.substr(question + 1);
        std::vector<std::string_view> kept;
        while (true) {
            auto amp = query.find('&');
            // For the last piece amp is npos, and substr then takes all that is left. The name
            // lookup below treats a piece without '=' the same way.
            std::string_view piece = query.substr(0, amp);
            std::string_view name = piece.substr(0, piece.find('='));
            if (!piece.empty() && name != "_zv") kept.push_back(piece);
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // The '?' is written only with the first kept piece, so "/?_zv=1" shrinks to "/".
            out += i == 0 ? '?' : '&';
            out += kept[i];
        }
    }
    if (fragment) {
        out += '#';
        out += *fragment;
    }
    return out;
}

// No value stands for the plain start page. With a stored hand-off, "/?_zv=1" is cleaned to "/"
// and gives no value either; without one the path passes unchanged.
std::optional<std::string> app_window_path(std::string_view path, bool handoff_stored) {
    if (path == "/") return std::nullopt;
    if (!handoff_stored) return std::string(path);
    std::string cleaned = strip_handoff_pieces(path);
    if (cleaned == "/") return std::nullopt;
    return cleaned;
}

void route_link(const framework::App& app, std::string_view link) {
    auto url = Url::parse(link);
    if (!url) return;
    AppHostState& state = required_state<AppHostState>(app);
    const AppHostConfig& config = state.config;
    const bool site = is_site_link(config, *url);
    // Decided before the app lookup, so these links do not reach an app window.
    if (site && is_service_auth_link(config, *url)) {
        hand_to_browser(app, *url);
        return;
    }

    Outcome outcome = Outcome::nothing;
    if (auto app_link = resolve_link(config, link)) outcome = open_app_link(app, state, *app_link);
    if (outcome == Outcome::opened) return;

    // Without a kept catalogue the link is dropped, as is a link from outside the site that failed
    // for another reason.
    if (outcome == Outcome::unknown_app && !site && catalogue_kept(state)) {
        keep_missed_link(app, config, link);
    } else if (site) {
        hand_to_browser(app, *url);
    }
}

}  // namespace halvorin::app_host
