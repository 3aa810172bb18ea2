#pragma once
// Link routing: deep links, notification links and the dock's reopen reach the
// shell as text; a link opens a tool or app window, goes to the system browser,
// is kept for the launcher as a missed link, or is dropped.

#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/state.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kMissedLinkScript =
    "window.dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:'missed'}))";

// https, no port, no user or password, on the service's host or an app's.
bool is_site_link(const AppHostConfig& config, const Url& url);

// What the cached catalogue says of a slug: the first entry with that slug
// opening "update" or "unsupported" may not open; anything else may.
bool catalog_lets_open(const std::optional<CatalogCache>& catalog, std::string_view slug);

// The in-app path without its "_zv" query pieces (and without empty pieces).
std::string strip_handoff_pieces(std::string_view path);

// The path an app window opens: none for "/", cleaned while a hand-off token is
// stored (and none when cleaning leaves "/").
std::optional<std::string> app_window_path(std::string_view path, bool handoff_stored);

// Routes one link. Blocks until the window is opened or the browser has the
// page; never on the main thread; reports nothing.
void route_link(const framework::App& app, std::string_view link);

}  // namespace halvorin::app_host
