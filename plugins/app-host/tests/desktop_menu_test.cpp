/*
 * Checks the menu a window gets and what happens when one of its items is picked. The first tests
 * call plain functions that read window labels, build and parse item ids, write page scripts and
 * turn a presentation into a menu, which outline flattens to text for comparison. The later ones
 * start a flow app with a headless backend, open windows and pass item ids to on_menu_event as a
 * click would. They then read the effects from the scripts, calls, history and opened addresses
 * the fakes recorded. The id is the link between both halves: the builder writes it and the event
 * handler parses it back.
 */
#include "halvorin/app_host/desktop_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "flows_support.hpp"
#include "halvorin/app_host/setup.hpp"

namespace halvorin::app_host {
namespace {

using framework::MenuEntry;
using testing::start_flow_app;
using testing::test_config;

// One line per submenu: "Title: a, b, -, <std>" with item ids after "=".
std::vector<std::string> outline(const framework::Menu& menu, bool with_ids = false) {
    // An item is written as label, accelerator in brackets, then id, so the reload item reads
    // "Reload(CmdOrCtrl+R)=zv|notes|reload|" with ids and "Reload(CmdOrCtrl+R)" without them.
    std::vector<std::string> lines;
    for (const MenuEntry& sub : menu.submenus) {
        std::string line = sub.label + ":";
        for (const MenuEntry& e : sub.children) {
            line += ' ';
            switch (e.type) {
                case MenuEntry::Type::separator: line += "-"; break;
                case MenuEntry::Type::standard: line += "<std>"; break;
                // A nested submenu shows by its label alone; its own children are not walked, so a
                // change inside one would not alter the outline.
                case MenuEntry::Type::submenu: line += "[" + e.label + "]"; break;
                case MenuEntry::Type::item:
                    line += e.label;
                    if (!e.accelerator.empty()) line += "(" + e.accelerator + ")";
                    if (with_ids) line += "=" + e.id;
                    break;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// A label is the one source of a window's kind: a fixed name for the launcher, a prefix plus slug
// for a tool, a bare slug for an app.
TEST(WindowKind, OfLabels) {
    using T = WindowKind::Type;
    EXPECT_EQ(window_kind_of_label("_launcher"), (WindowKind{T::Launcher, ""}));
    EXPECT_EQ(window_kind_of_label("notes"), (WindowKind{T::App, "notes"}));
    EXPECT_EQ(window_kind_of_label("_tool-calc"), (WindowKind{T::Tool, "calc"}));
    // Near misses give no kind at all: a prefix with no slug after it, capitals in a slug, an
    // empty label, an unknown underscore name and a space.
    for (const char* label : {"_tool-", "_tool-Bad", "", "Notes", "_other", "a b"}) {
        EXPECT_FALSE(window_kind_of_label(label)) << label;
    }
}

// An id has four fields split by bars: the prefix, the window label, the action and its argument.
TEST(MenuItemIds, BuildAndRead) {
    // The last bar is written even when the argument is empty, since an id with three fields does
    // not parse.
    EXPECT_EQ(menu_item_id("notes", "close", ""), "zv|notes|close|");
    EXPECT_EQ(parse_menu_item_id("zv|notes|close|"), (MenuItemId{"notes", "close", ""}));
    // Just the first three bars split the text; the rest belongs to the argument, so a row id of
    // "a|b" survives the round trip.
    EXPECT_EQ(parse_menu_item_id("zv|notes|row|a|b"), (MenuItemId{"notes", "row", "a|b"}));
    // Refused in turn: a missing fourth field, a foreign prefix, a lone prefix, an empty id, and
    // the right prefix in the wrong case.
    for (const char* id : {"zv|notes|close", "xx|notes|close|", "zv", "", "ZV|a|b|c"}) {
        EXPECT_FALSE(parse_menu_item_id(id)) << id;
    }
}

// Values from a presentation end up inside JavaScript, so they are written as JSON strings and
// cannot end the literal they stand in. The row id a"b, for instance, goes out with its quote
// escaped.
TEST(MenuScripts, QuoteTheirValues) {
    EXPECT_EQ(launcher_tab_script("search"),
              R"(window.dispatchEvent(new CustomEvent('halvorin:launcher-tab',{detail:"search"})))");
    EXPECT_EQ(menu_row_event_script("a\"b"),
              R"(window.dispatchEvent(new CustomEvent('halvorin:menu',{detail:{id:"a\"b"}})))");
    EXPECT_EQ(menu_tab_event_script("x"), R"(window.dispatchEvent(new CustomEvent('halvorin:tab',{detail:{id:"x"}})))");
    // The script tests for the page's function before calling it, so a page that does not define
    // one evaluates it without an error.
    EXPECT_EQ(menu_section_script("top"), R"(window.__halvorinMenu&&window.__halvorinMenu("top"))");
    // The byte FF never occurs in valid UTF-8; it comes out as U+FFFD, which is the three bytes EF
    // BF BD between the quotes.
    EXPECT_EQ(json_quote("\xff"), "\"\xEF\xBF\xBD\"");  // the shared writer replaces bad bytes
    // The hook's result is forced to a plain true or false: a missing hook and one that throws
    // both give false, meaning the page did not take Back.
    EXPECT_EQ(back_hook_script(),
              "(function(){try{return !!(window.__halvorinMenuBack&&window.__halvorinMenuBack())}catch(e){return "
              "false}})()");
    // The "||" makes history.back() run just when the hook gave false, so a page that handled Back
    // itself is not also sent back in its history.
    EXPECT_EQ(back_with_history_script(), std::string(back_hook_script()) + "||history.back()");
}

TEST(WindowMenu, LauncherHasNoViewAndNoAppMenu) {
    // The launcher's page is the shell's own: its shortcuts come before it.
    // App and tool pages see keys first.
    Presentation bare;
    EXPECT_TRUE(build_window_menu("_launcher", "", nullptr).shortcuts_first);
    EXPECT_FALSE(build_window_menu("notes", "Notes", &bare).shortcuts_first);
    EXPECT_FALSE(build_window_menu("_tool-calc", "Calc", &bare).shortcuts_first);
    // The launcher is built with an empty title and a null presentation; neither is needed, as its
    // menu has no part that depends on an app.
    auto lines = outline(build_window_menu("_launcher", "", nullptr), true);
    // A fatal check, because the lines below index into the vector and must not run on a shorter
    // one.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "Halvorin: <std> - Settings…(CmdOrCtrl+,)=zv|_launcher|launcher|settings - <std> - <std> <std> <std> - "
              "<std>");
    EXPECT_EQ(lines[1],
              "File: Find an app…(CmdOrCtrl+K)=zv|_launcher|launcher|search "
              "Show Halvorin(CmdOrCtrl+Shift+H)=zv|_launcher|launcher|home - Close window(CmdOrCtrl+W)=zv|_launcher|close|");
    EXPECT_EQ(lines[2], "Edit: <std> <std> - <std> <std> <std> <std>");
    EXPECT_EQ(lines[3], "Window: <std> <std> - <std>");
}

TEST(WindowMenu, AppMenusFromThePresentation) {
    Presentation rows_only;
    rows_only.menu = {MenuRow{"a", "First", "event", {}, {}}, MenuRow{"b", "Second", "section", {}, {}}};
    auto lines = outline(build_window_menu("notes", "Notes", &rows_only), true);
    // An app window has two menus more than the launcher: View at index 3 and the app's own at
    // index 4, which pushes Window to the end.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3],
              "View: Reload(CmdOrCtrl+R)=zv|notes|reload| - Back(CmdOrCtrl+[)=zv|notes|back| "
              "Forward(CmdOrCtrl+])=zv|notes|forward| - <std>");
    // Rows keep the presentation's order and put their row id in the argument. Whether a row is an
    // event or a section is not in the menu id, so the handler has to look the row up again when
    // it is clicked.
    EXPECT_EQ(lines[4],
              "Notes: First=zv|notes|row|a Second=zv|notes|row|b - Permissions=zv|notes|launcher|settings "
              "Open in browser=zv|notes|browser|");

    // With neither rows nor tabs the app menu starts directly with its fixed items and has no
    // leading separator.
    Presentation bare;
    // Blank covers more than ASCII spaces: the byte strings are a no-break space (U+00A0), an
    // ideographic space (U+3000) followed by a space and a tab, and a line separator (U+2028).
    // Such a title would leave a menu with no visible name, so "App" stands in.
    for (const char* blank : {"   ", "\xC2\xA0", "\xE3\x80\x80 \t", "\xE2\x80\xA8", ""}) {
        EXPECT_EQ(outline(build_window_menu("notes", blank, &bare))[4], "App: Permissions Open in browser") << blank;
    }
    // The fallback is for wholly blank titles; one with a visible letter is kept as given, leading
    // no-break space included.
    EXPECT_EQ(outline(build_window_menu("notes", "\xC2\xA0N", &bare))[4],
              "\xC2\xA0N: Permissions Open in browser");

    // A tool window: tabs only, no Permissions; tabs past the ninth have no accelerator.
    Presentation tabs;
    // Ten tabs are one more than the digits 1 to 9 can serve, so T9 still gets an accelerator and
    // T10 shows where they stop.
    for (int i = 1; i <= 10; ++i) tabs.tabs.push_back(MenuTab{"t" + std::to_string(i), "T" + std::to_string(i), "home", "event", {}});
    EXPECT_EQ(outline(build_window_menu("_tool-calc", "Calc", &tabs))[4],
              "Calc: T1(CmdOrCtrl+1) T2(CmdOrCtrl+2) T3(CmdOrCtrl+3) T4(CmdOrCtrl+4) T5(CmdOrCtrl+5) "
              "T6(CmdOrCtrl+6) T7(CmdOrCtrl+7) T8(CmdOrCtrl+8) T9(CmdOrCtrl+9) T10 - Open in browser");
}

TEST(MenuLinkUrl, AppPathsAndToolPagesOnly) {
    const AppHostConfig config = test_config();
    const WindowKind app{WindowKind::Type::App, "notes"};
    const WindowKind tool{WindowKind::Type::Tool, "calc"};
    const WindowKind launcher{WindowKind::Type::Launcher, ""};
    const std::string tool_page = "https://halvorin.example/calc";
    struct Case {
        const WindowKind* kind;
        std::string path;
        std::optional<std::string> url;
    };
    // An app path resolves on the app's own host and gets from=shell ahead of its query, so
    // "/p?a=1" becomes "/p?from=shell&a=1". A tool path resolves against the tool's page with
    // nothing added. A path must start with one slash: two slashes name another host, and URL
    // parsing reads a backslash in an https address as a slash, so "/\" would do the same.
    const Case cases[] = {
        {&app, "/p?a=1", "https://notes.apps.halvorin.example/p?from=shell&a=1"},
        {&app, "/", "https://notes.apps.halvorin.example/?from=shell"},
        {&app, "//evil.example/x", std::nullopt},
        {&app, "", std::nullopt},
        {&app, "p", std::nullopt},
        {&tool, "/calc/help", "https://halvorin.example/calc/help"},
        {&tool, "//evil.example/", std::nullopt},
        {&tool, "/\\evil.example/", std::nullopt},  // resolves off the origin
        {&launcher, "/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(menu_link_url(config, *c.kind, tool_page, c.path), c.url) << c.path;
    }
    // A tool link depends on the page the window is on: without a page, or with one on another
    // origin, even a proper path gives no URL.
    EXPECT_FALSE(menu_link_url(config, tool, std::nullopt, "/calc"));
    EXPECT_FALSE(menu_link_url(config, tool, std::string("https://other.example/"), "/calc"));
}

TEST(WindowMenu, RebuildSetsTheMenuOfKnownWindowsOnly) {
    auto flow = start_flow_app();
    flow.cache_catalog();
    flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
    flow.open_window("shop", "https://shop.apps.halvorin.example/");
    flow.open_window("unknown", "https://unknown.apps.halvorin.example/");
    // The first two rebuilds must set a menu and the last two must leave things alone, the fourth
    // because its label names no kind of window.
    rebuild_window_menu(flow.app(), "_launcher");
    rebuild_window_menu(flow.app(), "shop");
    rebuild_window_menu(flow.app(), "unknown");  // no record: the current menu stays
    rebuild_window_menu(flow.app(), "Bad Label");
    ASSERT_TRUE(flow.menus->window_menu("_launcher"));
    ASSERT_TRUE(flow.menus->window_menu("shop"));
    // The count shows that no menu was set at all, which is stronger than finding the window's
    // menu unchanged.
    EXPECT_EQ(flow.menus->times_set("unknown"), 0);
    EXPECT_EQ(flow.menus->times_set("Bad Label"), 0);
    auto shop = outline(*flow.menus->window_menu("shop"));
    // Separators divide rows, tabs and fixed items. The rows take no accelerator, so the digits
    // start at the first tab.
    EXPECT_EQ(shop[4], "Shop: Orders Help Top - Home(CmdOrCtrl+1) Cart(CmdOrCtrl+2) - Permissions Open in browser");
}

TEST(WindowMenu, TheSetUpHookBuildsTheLaunchersMenu) {
    auto flow = start_flow_app();
    flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
    // Taken as a baseline, since starting the app already set this menu once; the hook is judged
    // by the difference.
    const int before = flow.menus->times_set("_launcher");
    default_setup_hooks().rebuild_window_menu(flow.app(), "_launcher");
    EXPECT_EQ(flow.menus->times_set("_launcher"), before + 1);
    ASSERT_TRUE(flow.menus->window_menu("_launcher"));
    // The catalog is not cached in this test, so the launcher's four menus do not depend on it.
    EXPECT_EQ(flow.menus->window_menu("_launcher")->submenus.size(), 4u);
}

// The set-up runs before any window exists: the launcher's menu waits for the
// launcher and is on it from its first moment, focused or not.
TEST(WindowMenu, TheLaunchersMenuFromTheSetUpIsOnTheLauncherAsItIsBuilt) {
    auto flow = start_flow_app();
    // The set is counted although there is no window yet, and the next line shows that no window
    // carries the menu so far.
    EXPECT_EQ(flow.menus->times_set("_launcher"), 1);
    EXPECT_FALSE(flow.menus->window_menu("_launcher"));
    framework::WindowDesc hidden;
    hidden.label = "_launcher";
    hidden.url = "halvorin-asset://localhost/index.html";
    // A hidden window gets no focus, so a menu that was attached on focus would be missing below.
    hidden.visible = false;
    ASSERT_TRUE(flow.app().create_window(hidden));
    ASSERT_TRUE(flow.menus->window_menu("_launcher"));
    EXPECT_EQ(flow.menus->window_menu("_launcher")->submenus.size(), 4u);
    // Still one: creating the window applied the waiting menu rather than building and setting a
    // second one.
    EXPECT_EQ(flow.menus->times_set("_launcher"), 1);
}

// Opens one window of each kind plus a second app, so that a test can send an event to one and
// check that the others stay as they were. The catalog is cached first, before the app windows
// that have records in it are opened.
struct MenuEvents : ::testing::Test {
    testing::FlowApp flow = start_flow_app();
    void SetUp() override {
        flow.cache_catalog();
        flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
        flow.open_window("shop", "https://shop.apps.halvorin.example/");
        flow.open_window("notes", "https://notes.apps.halvorin.example/");
        flow.open_window("_tool-calc", "https://halvorin.example/calc");
    }
};

TEST_F(MenuEvents, FindAnAppShowsTheLauncherOnItsSearchTab) {
    on_menu_event(flow.app(), "zv|shop|launcher|search");
    auto calls = flow.calls("_launcher");
    // The earlier calls come from opening the window, so just the last four are compared. Their
    // order matters: the window is restored and shown before it takes the focus, and the tab
    // script runs last.
    std::vector<std::string> tail(calls.end() - 4, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"unminimize", "show", "focus", "eval"}));
    EXPECT_EQ(flow.scripts("_launcher").back(), launcher_tab_script("search"));

    on_menu_event(flow.app(), "zv|shop|launcher|seventh");  // not a tab: only brought forward
    // Still the one script from the search event, and a last call of "focus" confirms that no
    // evaluation followed.
    EXPECT_EQ(flow.scripts("_launcher").size(), 1u);
    EXPECT_EQ(flow.calls("_launcher").back(), "focus");
}

TEST_F(MenuEvents, CloseHidesTheLauncherButClosesOtherWindows) {
    // The same action has two outcomes: the launcher stays alive but invisible, so it can be shown
    // again, while the other windows are destroyed and appear in that list in the order they were
    // closed.
    on_menu_event(flow.app(), "zv|_launcher|close|");
    EXPECT_FALSE(flow.backend().window("_launcher")->visible);
    on_menu_event(flow.app(), "zv|notes|close|");
    on_menu_event(flow.app(), "zv|_tool-calc|close|");
    EXPECT_EQ(flow.backend().destroyed(), (std::vector<std::string>{"notes", "_tool-calc"}));
}

TEST_F(MenuEvents, BackClosesAToolWhosePageDoesNotHandleIt) {
    on_menu_event(flow.app(), "zv|notes|back|");  // an app: history
    EXPECT_EQ(flow.scripts("notes").back(), back_with_history_script());

    // The page's answer arrives as text; white space around "true" must not make it count as a
    // refusal, or a tool that handled Back would be closed.
    flow.backend().set_eval_answer([](const std::string&, const std::string&) -> framework::Result<std::string> {
        return std::string(" true\n");
    });
    on_menu_event(flow.app(), "zv|_tool-calc|back|");
    EXPECT_TRUE(flow.backend().window("_tool-calc"));  // the page handled it
    // Any answer that is not true leaves Back unhandled, and "null" stands for that here; a tool
    // window then closes instead of going back in its history.
    flow.backend().set_eval_answer([](const std::string&, const std::string&) -> framework::Result<std::string> {
        return std::string("null");
    });
    on_menu_event(flow.app(), "zv|_tool-calc|back|");
    EXPECT_FALSE(flow.backend().window("_tool-calc"));
}

// A page stuck in a script cannot say whether it takes Back: it is closed as
// Ctrl+W closes it (asked, then past the wait its person decides), after the
// wait for its answer.
TEST_F(MenuEvents, BackClosesAToolWhosePageDoesNotAnswerAfterTheWait) {
    flow.backend().silence_page("_tool-calc");
    on_menu_event(flow.app(), "zv|_tool-calc|back|");
    // One millisecond short of the wait nothing may have happened yet: the window is open and its
    // page has not been asked to leave.
    flow.app().runtime().advance(kBackHookPatience - std::chrono::milliseconds(1));
    EXPECT_TRUE(flow.backend().window("_tool-calc"));
    EXPECT_EQ(flow.backend().window("_tool-calc")->leave_asks, 0);
    flow.app().runtime().advance(std::chrono::milliseconds(1));
    // The timer's work runs on the runtime's thread, and the close on the main one.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flow.backend().window("_tool-calc") && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(flow.backend().window("_tool-calc"));
}

TEST_F(MenuEvents, RowsAndTabsReachThePage) {
    // This row carries a path, so the window navigates and no script is evaluated; from=shell is
    // placed before the query the row already had.
    on_menu_event(flow.app(), "zv|shop|row|orders");
    EXPECT_EQ(flow.backend().window("shop")->history.back(),
              "https://shop.apps.halvorin.example/orders?from=shell&x=1");
    on_menu_event(flow.app(), "zv|shop|row|help");
    EXPECT_EQ(flow.scripts("shop").back(), menu_row_event_script("help"));
    on_menu_event(flow.app(), "zv|shop|row|top");
    EXPECT_EQ(flow.scripts("shop").back(), menu_section_script("top"));
    on_menu_event(flow.app(), "zv|shop|tab|cart");
    EXPECT_EQ(flow.scripts("shop").back(), menu_tab_event_script("cart"));
    on_menu_event(flow.app(), "zv|shop|tab|nothing");
    on_menu_event(flow.app(), "zv|_launcher|row|orders");
    // The three are help, top and cart. The orders row navigated, the unknown tab matched nothing,
    // and the launcher has no rows to look in.
    EXPECT_EQ(flow.scripts("shop").size(), 3u);
    EXPECT_TRUE(flow.scripts("_launcher").empty());
}

TEST_F(MenuEvents, ReloadForwardFullscreenAndTheBrowser) {
    on_menu_event(flow.app(), "zv|notes|reload|");
    on_menu_event(flow.app(), "zv|notes|forward|");
    EXPECT_EQ(flow.scripts("notes"), (std::vector<std::string>{"location.reload()", "history.forward()"}));
    on_menu_event(flow.app(), "zv|notes|fullscreen|");
    EXPECT_TRUE(flow.backend().window("notes")->fullscreen);
    on_menu_event(flow.app(), "zv|notes|fullscreen|");
    EXPECT_FALSE(flow.backend().window("notes")->fullscreen);
    // The toggle reads the present state first. When that read fails the window is taken as not
    // fullscreen, so the event turns fullscreen on.
    flow.backend().fail_next("notes", framework::headless::Op::is_fullscreen, "unreadable");
    on_menu_event(flow.app(), "zv|notes|fullscreen|");
    EXPECT_TRUE(flow.backend().window("notes")->fullscreen);

    auto& opener = flow.opener;
    on_menu_event(flow.app(), "zv|notes|browser|");
    on_menu_event(flow.app(), "zv|_tool-calc|browser|");
    on_menu_event(flow.app(), "zv|_launcher|browser|");
    // The addresses are opened in the background, so the test waits for both and sorts them, as
    // their order is not fixed. The launcher's event adds none.
    EXPECT_TRUE(testing::eventually([&] { return opener->opened().size() == 2; }));
    auto opened = opener->opened();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://halvorin.example/calc", "https://notes.apps.halvorin.example/"}));
}

TEST_F(MenuEvents, ForeignIdsGoneWindowsAndQuit) {
    // In turn: a foreign prefix, too few fields, a valid label with no window, and a label that
    // names no kind. None may reach a page or end the app.
    for (const char* id : {"xx|notes|reload|", "zv|notes|reload", "zv|gone|reload|", "zv|Bad|reload|"}) {
        on_menu_event(flow.app(), id);
    }
    EXPECT_TRUE(flow.scripts("notes").empty());
    EXPECT_FALSE(flow.backend().exit_code());
    on_menu_event(flow.app(), "zv|notes|quit|");
    // Quit ends the whole app with code 0, whichever window the item belonged to; until then the
    // exit code was unset.
    EXPECT_EQ(flow.backend().exit_code(), 0);
}

}  // namespace
}  // namespace halvorin::app_host
