#pragma once
// Where the desktop services (dialogs, menus, tray, notifications, the opener,
// cookies, single instance, deep links, start at login) plug in.
//
// Each service is a Plugin (app.hpp) registered before the shell's own plugin:
// its set-up enters the service object into the managed-state store, where shell
// code looks it up by type (`app.state().get<Dialogs>()`). A service's interface
// lives in a header of its own here; each has a GTK implementation (which reaches
// native windows and web views through gtk/backend.hpp) and a headless twin.
// Menu activations reach run-event hooks as RunEventKind::menu, the desktop's
// reopen as RunEventKind::reopen, and deep links as the application event
// kDeepLinkEvent (App::emit / App::listen) with a JSON array of URLs.

#include <string_view>

namespace halvorin::framework {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

}  // namespace halvorin::framework
