/*
 * Builds the menu bar for each desktop window and carries out what its entries ask for. Every
 * entry made by shell_item has an id holding the window label, a scope and an action; when it is
 * chosen, on_menu_event splits the id and acts on that alone, so no table of live entries is kept.
 * App rows and tabs are looked up again in the current record at that moment. Actions inside a
 * page run as small scripts, with ids put in as JSON literals. Links pass through menu_link_url,
 * which decides whether a window may go there.
 */
#include "halvorin/app_host/desktop_menu.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <cstdio>
#include <utility>
#include <vector>

#include "embedded_scripts.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

using framework::MenuEntry;
using framework::StandardItem;

// First field of each id made here; parse_menu_item_id refuses an id that begins otherwise.
constexpr std::string_view kMenuIdHead = "zv";
constexpr std::string_view kToolPrefix = "_tool-";
// The tabs that a menu entry may ask the launcher to show. An action outside this list still
// brings the launcher forward but runs no script.
constexpr std::array<std::string_view, 6> kLauncherTabs = {"home", "apps", "tools", "games", "search", "settings"};

// Fills the first "{}" and no other, so a value that itself contains "{}" is left as it is. A
// template without the marker comes back unchanged.
std::string replace_placeholder(std::string_view script_template, std::string_view value) {
    std::string text(script_template);
    auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// Entries built here come back through on_menu_event, so the scope has to be one that it handles.
// An empty accelerator means no shortcut.
MenuEntry shell_item(std::string_view label, std::string_view scope, std::string_view action, std::string title,
                     std::string accelerator = {}) {
    return MenuEntry::item(menu_item_id(label, scope, action), std::move(title), std::move(accelerator));
}

// The settings entry has the launcher scope, so choosing it from an app's window raises the
// launcher and shows the tab there.
MenuEntry application_menu(std::string_view label) {
    return MenuEntry::submenu("Halvorin", {
        MenuEntry::standard_item(StandardItem::about),
        MenuEntry::separator(),
        shell_item(label, "launcher", "settings", "Settings…", "CmdOrCtrl+,"),
        MenuEntry::separator(),
        MenuEntry::standard_item(StandardItem::services),
        MenuEntry::separator(),
        MenuEntry::standard_item(StandardItem::hide),
        MenuEntry::standard_item(StandardItem::hide_others),
        MenuEntry::standard_item(StandardItem::show_all),
        MenuEntry::separator(),
        MenuEntry::standard_item(StandardItem::quit),
    });
}

MenuEntry file_menu(std::string_view label) {
    return MenuEntry::submenu("File", {
        shell_item(label, "launcher", "search", "Find an app…", "CmdOrCtrl+K"),
        shell_item(label, "launcher", "home", "Show Halvorin", "CmdOrCtrl+Shift+H"),
        MenuEntry::separator(),
        shell_item(label, "close", "", "Close window", "CmdOrCtrl+W"),
    });
}

MenuEntry edit_menu() {
    return MenuEntry::submenu("Edit", {
        MenuEntry::standard_item(StandardItem::undo),
        MenuEntry::standard_item(StandardItem::redo),
        MenuEntry::separator(),
        MenuEntry::standard_item(StandardItem::cut),
        MenuEntry::standard_item(StandardItem::copy),
        MenuEntry::standard_item(StandardItem::paste),
        MenuEntry::standard_item(StandardItem::select_all),
    });
}

MenuEntry view_menu(std::string_view label) {
    return MenuEntry::submenu("View", {
        shell_item(label, "reload", "", "Reload", "CmdOrCtrl+R"),
        MenuEntry::separator(),
        shell_item(label, "back", "", "Back", "CmdOrCtrl+["),
        shell_item(label, "forward", "", "Forward", "CmdOrCtrl+]"),
        MenuEntry::separator(),
        MenuEntry::standard_item(StandardItem::fullscreen),
    });
}

// Blank by the Unicode White_Space property (U+00A0, U+3000 and the rest too).
bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// Rows come first, then tabs, then the shell's own entries. A separator is added only after a
// group that has entries, so an app with neither rows nor tabs starts straight with the shell's
// entries. A blank name falls back to "App", as the submenu needs a visible title.
MenuEntry app_menu(std::string_view label, std::string_view name, const Presentation& presentation) {
    std::vector<MenuEntry> items;
    for (const MenuRow& row : presentation.menu) items.push_back(shell_item(label, "row", row.id, row.label));
    if (!presentation.menu.empty()) items.push_back(MenuEntry::separator());
    std::size_t position = 0;
    for (const MenuTab& tab : presentation.tabs) {
        ++position;
        // Tabs one to nine get CmdOrCtrl+1 to CmdOrCtrl+9. The tenth and later get no shortcut,
        // since there is no single digit key for them.
        std::string accelerator = position <= 9 ? "CmdOrCtrl+" + std::to_string(position) : std::string();
        items.push_back(shell_item(label, "tab", tab.id, tab.label, std::move(accelerator)));
    }
    if (!presentation.tabs.empty()) items.push_back(MenuEntry::separator());
    auto kind = window_kind_of_label(label);
    // Tool windows also get this menu, but the permissions entry is for app windows only.
    if (kind && kind->type == WindowKind::Type::App) {
        items.push_back(shell_item(label, "launcher", "settings", "Permissions"));
    }
    items.push_back(shell_item(label, "browser", "", "Open in browser"));
    return MenuEntry::submenu(is_blank(name) ? "App" : std::string(name), std::move(items));
}

MenuEntry window_menu() {
    return MenuEntry::submenu("Window", {
        MenuEntry::standard_item(StandardItem::minimize),
        MenuEntry::standard_item(StandardItem::zoom),
        MenuEntry::separator(),
        MenuEntry::standard_item(StandardItem::close_window),
    });
}

// Strips ASCII blanks from a script's result before it is compared; is_blank, used for names
// people see, goes by Unicode instead.
std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

const AppHostState* host_state(const framework::App& app) { return app.state().try_get<AppHostState>(); }

// Gives nothing for the launcher, for missing host state and for an app no longer known, so
// callers need one check for all three. For a tool the slug has already lost its prefix.
std::optional<AppRecord> app_of_kind(const framework::App& app, const WindowKind& kind) {
    if (kind.type == WindowKind::Type::Launcher) return std::nullopt;
    const AppHostState* state = host_state(app);
    if (state == nullptr) return std::nullopt;
    return find_app(*state, kind.slug);
}

void bring_forward(const framework::Window& window) {
    (void)window.unminimize();
    (void)window.show();
    (void)window.focus();
}

// The window's current address matters for tool links, which are resolved against it. If it cannot
// be read, menu_link_url gets nullopt: a tool link is then dropped, while an app link still works.
void follow_menu_link(const framework::App& app, const framework::Window& window, const WindowKind& kind,
                      const std::optional<std::string>& href) {
    const AppHostState* state = host_state(app);
    if (!href || state == nullptr) return;
    auto current = window.url();
    std::optional<std::string_view> current_url;
    if (current) current_url = *current;
    if (auto url = menu_link_url(state->config, kind, current_url, *href)) (void)window.navigate(*url);
}

// Looks the id up in the record as it is now, not as it was when the menu was built, so an entry
// whose row or tab has since gone does nothing. The first match ends the search, and a kind not
// handled here is ignored.
void run_row_or_tab(const framework::App& app, const framework::Window& window, const WindowKind& kind,
                    std::string_view scope, std::string_view id) {
    auto record = app_of_kind(app, kind);
    if (!record) return;
    if (scope == "row") {
        for (const MenuRow& row : record->presentation.menu) {
            if (row.id != id) continue;
            if (row.kind == "link") {
                follow_menu_link(app, window, kind, row.href);
            } else if (row.kind == "event") {
                (void)window.eval(menu_row_event_script(id));
            } else if (row.kind == "section") {
                (void)window.eval(menu_section_script(id));
            }
            return;
        }
        return;
    }
    for (const MenuTab& tab : record->presentation.tabs) {
        if (tab.id != id) continue;
        if (tab.kind == "link") {
            follow_menu_link(app, window, kind, tab.href);
        } else if (tab.kind == "event") {
            (void)window.eval(menu_tab_event_script(id));
        }
        return;
    }
}

void go_back(const framework::App& app, const framework::Window& window, const WindowKind& kind) {
    auto record = app_of_kind(app, kind);
    if (record && record->presentation.back == "close") {
        // The page may handle Back itself; otherwise Back closes the window.
        // A page that does not answer is closed as Ctrl+W closes it: asked,
        // and past the wait its person decides.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // The callbacks can run after this function has returned, so they hold their own copy of
        // the handle and share the flag by pointer.
        framework::Window target = window;
        auto sent = window.eval_with_result(std::string(back_hook_script()),
                                            [target, answered](framework::Result<std::string> result) {
                                                // exchange returns the old value, so whichever of
                                                // the page's answer and the timer comes first sees
                                                // false and acts; the other sees true and does
                                                // nothing. Without this, a page that answered in
                                                // time could still be closed by the timer.
                                                if (answered->exchange(true)) return;
                                                // Just the text "true" means the page dealt with
                                                // Back. A failed script or another answer asks the
                                                // window to close.
                                                if (!result || trimmed(*result) != "true") (void)target.close();
                                            });
        if (!sent) return;
        // This covers a page that gives no answer at all. close is used rather than destroy, so
        // the page can still object.
        app.runtime().after(kBackHookPatience, [app, target, answered] {
            app.post([target, answered] {
                if (!answered->exchange(true)) (void)target.close();
            });
        });
        return;
    }
    (void)window.eval(back_with_history_script());
}

void open_window_in_browser(const framework::App& app, const WindowKind& kind) {
    const AppHostState* state = host_state(app);
    if (state == nullptr) return;
    auto url = browser_url_of_window(state->config, kind);
    if (!url) return;
    // Runs as a task; its failure is dropped.
    (void)open_in_browser(app, *url);
}

// If the present state cannot be read, the window is sent to full screen.
void toggle_fullscreen(const framework::Window& window) {
    auto now = window.is_fullscreen();
    (void)window.set_fullscreen(now ? !*now : true);
}

}  // namespace

// The inverse of how labels are made: "_tool-pdf" gives a tool with slug "pdf", and "notes" gives
// an app with slug "notes". The launcher's label is matched first, before the slug check. A label
// whose slug fails check_slug has no kind, and callers then leave that window alone.
std::optional<WindowKind> window_kind_of_label(std::string_view label) {
    if (label == kLauncherLabel) return WindowKind{WindowKind::Type::Launcher, {}};
    WindowKind kind{WindowKind::Type::App, std::string(label)};
    if (label.substr(0, kToolPrefix.size()) == kToolPrefix) {
        kind = WindowKind{WindowKind::Type::Tool, std::string(label.substr(kToolPrefix.size()))};
    }
    if (!check_slug(kind.slug)) return std::nullopt;
    return kind;
}

// Joins the fields with bars, for example "zv|notes|tab|home". An empty action still gets its bar,
// as in "zv|notes|close|", because the parser expects three of them.
std::string menu_item_id(std::string_view label, std::string_view scope, std::string_view action) {
    std::string id(kMenuIdHead);
    for (std::string_view field : {label, scope, action}) {
        id += '|';
        id += field;
    }
    return id;
}

// Splits at the first three bars and takes the rest as the action, so an action may contain bars:
// "zv|notes|row|a|b" gives label "notes", scope "row" and action "a|b". The label and scope must
// not contain one, or the fields would shift. Fewer than three bars, or another head, gives
// nothing.
std::optional<MenuItemId> parse_menu_item_id(std::string_view id) {
    std::array<std::string_view, 3> fields;
    std::string_view rest = id;
    for (std::size_t i = 0; i < 3; ++i) {
        auto bar = rest.find('|');
        if (bar == std::string_view::npos) return std::nullopt;
        fields[i] = rest.substr(0, bar);
        rest.remove_prefix(bar + 1);
    }
    if (fields[0] != kMenuIdHead) return std::nullopt;
    return MenuItemId{std::string(fields[1]), std::string(fields[2]), std::string(rest)};
}

// Row and tab ids come from app records and are placed inside script source, so they must be
// quoted and escaped to remain plain data. If the text cannot be written as JSON, an empty literal
// takes its place and the script still parses.
std::string json_quote(std::string_view text) {
    try {
        return json::dump_compact(json::Json(std::string(text)));
    } catch (const std::exception&) {
        return "\"\"";
    }
}

// For the tab "home" the detail becomes the string "home" itself; the row and tab events below
// wrap the id in an object instead.
std::string launcher_tab_script(std::string_view tab) {
    return replace_placeholder("window.dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:{}}))",
                               json_quote(tab));
}

std::string menu_row_event_script(std::string_view id) {
    return replace_placeholder("window.dispatchEvent(new CustomEvent('halvorin:menu',{detail:{id:{}}}))",
                               json_quote(id));
}

std::string menu_tab_event_script(std::string_view id) {
    return replace_placeholder("window.dispatchEvent(new CustomEvent('halvorin:tab',{detail:{id:{}}}))",
                               json_quote(id));
}

// The guard in front of the call makes this a no-op in a page that has not defined the function.
std::string menu_section_script(std::string_view id) {
    return replace_placeholder("window.__halvorinMenu&&window.__halvorinMenu({})", json_quote(id));
}

std::string_view back_hook_script() { return embedded::back_hook_script(); }

// history.back() runs only when the hook gives a false value, so a page that handles Back itself
// is not also moved back in its history.
std::string back_with_history_script() { return std::string(back_hook_script()) + "||history.back()"; }

// A null presentation leaves out the app's own menu, as for the launcher. The launcher also gets
// no View menu, so reload, back and forward are not offered there.
framework::Menu build_window_menu(std::string_view label, std::string_view name, const Presentation* presentation) {
    framework::Menu menu;
    // The launcher's page is the shell's own: its shortcuts come first. Any
    // other window shows someone else's page, which sees keys first.
    menu.shortcuts_first = label == kLauncherLabel;
    menu.submenus.push_back(application_menu(label));
    menu.submenus.push_back(file_menu(label));
    menu.submenus.push_back(edit_menu());
    if (label != kLauncherLabel) menu.submenus.push_back(view_menu(label));
    if (presentation != nullptr) menu.submenus.push_back(app_menu(label, name, *presentation));
    menu.submenus.push_back(window_menu());
    return menu;
}

// Builds the bar again from the current record, for use after that record changes. A label without
// a kind, or an app that is no longer known, returns early and the present bar stays.
void rebuild_window_menu(const framework::App& app, std::string_view label) {
    auto kind = window_kind_of_label(label);
    if (!kind) return;
    framework::Menu menu;
    if (kind->type == WindowKind::Type::Launcher) {
        menu = build_window_menu(label, "", nullptr);
    } else {
        auto record = app_of_kind(app, *kind);
        if (!record) return;
        menu = build_window_menu(label, record->name, &record->presentation);
    }
    // Without a menu service (a desktop without menu bars) there is nothing to set.
    auto* menus = app.state().try_get<framework::Menus>();
    if (menus == nullptr) return;
    // A failure to set it leaves the previous bar in place.
    (void)menus->set_window_menu(std::string(label), menu);
}

namespace {

// The page's own reload: it asks the page first; a page that does not run it
// in time is the person's to wait for or to reload.
void reload_page(const framework::Window& window) { (void)window.ask_reload(std::string(kReloadScript)); }

}  // namespace

// Quit and launcher entries are handled before the label is examined, because they do not act on
// the window it names and must work even if that window has gone. For the other scopes the window
// is looked up afresh, and an entry whose window has closed does nothing. Unknown scopes are
// ignored.
void on_menu_event(const framework::App& app, std::string_view id) {
    auto item = parse_menu_item_id(id);
    if (!item) return;
    if (item->scope == "quit") {
        // The person's quit: each page may keep its unsaved work.
        app.quit(0);
        return;
    }
    if (item->scope == "launcher") {
        auto launcher = app.window(kLauncherLabel);
        if (!launcher) return;
        bring_forward(*launcher);
        for (std::string_view tab : kLauncherTabs) {
            if (item->action == tab) {
                (void)launcher->eval(launcher_tab_script(tab));
                break;
            }
        }
        return;
    }
    auto kind = window_kind_of_label(item->label);
    if (!kind) return;
    auto window = app.window(item->label);
    if (!window) return;
    const std::string& scope = item->scope;
    if (scope == "reload") {
        reload_page(*window);
    } else if (scope == "close") {
        // The launcher is hidden rather than closed, so it still exists when a launcher entry
        // looks it up and brings it forward. Other windows are asked to close, which lets their
        // page respond.
        if (kind->type == WindowKind::Type::Launcher) {
            (void)window->hide();
        } else {
            (void)window->close();
        }
    } else if (scope == "back") {
        go_back(app, *window, *kind);
    } else if (scope == "forward") {
        (void)window->eval(std::string(kForwardScript));
    } else if (scope == "row" || scope == "tab") {
        if (kind->type != WindowKind::Type::Launcher) run_row_or_tab(app, *window, *kind, scope, item->action);
    } else if (scope == "browser") {
        open_window_in_browser(app, *kind);
    } else if (scope == "fullscreen") {
        toggle_fullscreen(*window);
    }
}

// Turns a link from an app's record into an address the window may open, or nothing. The path must
// begin with one slash: "/help" passes, while "//help" is refused because a browser would read
// "help" as a host name. Apps resolve against their own domain, tools against the page they show,
// and the launcher follows no links.
std::optional<std::string> menu_link_url(const AppHostConfig& config, const WindowKind& kind,
                                         std::optional<std::string_view> current_url, std::string_view path) {
    if (path.empty() || path.front() != '/' || path.substr(0, 2) == "//") return std::nullopt;
    switch (kind.type) {
        case WindowKind::Type::Launcher:
            return std::nullopt;
        case WindowKind::Type::App: {
            auto url = app_page_url(config.apps_domain, kind.slug, path);
            if (!url) return std::nullopt;
            return url->href();
        }
        case WindowKind::Type::Tool: {
            if (!current_url) return std::nullopt;
            auto current = Url::parse(*current_url);
            if (!current) return std::nullopt;
            auto target = current->join(path);
            // The joined address must keep the current page's origin. Opaque origins are all
            // written "null", so two unrelated ones would compare equal; that is why "null" is
            // refused separately.
            if (!target || target->origin() != current->origin() || target->origin() == "null") return std::nullopt;
            // Matching the current page is not enough on its own, as the tool window may have
            // moved elsewhere; the address must also belong to the service domain.
            if (!is_service_url(config.service_domain, false, target->href())) return std::nullopt;
            return target->href();
        }
    }
    return std::nullopt;
}

// Built from the window's kind and the configuration, not from the page showing, so the browser
// opens the start page of the app or tool. The launcher has no page to open in a browser and gives
// nothing.
std::optional<std::string> browser_url_of_window(const AppHostConfig& config, const WindowKind& kind) {
    switch (kind.type) {
        case WindowKind::Type::Launcher:
            return std::nullopt;
        case WindowKind::Type::App:
            return "https://" + kind.slug + "." + config.apps_domain + "/";
        case WindowKind::Type::Tool:
            return service_page_url(config, kind.slug);
    }
    return std::nullopt;
}

}  // namespace halvorin::app_host
