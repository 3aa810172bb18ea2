// What every backend does alike: windows and their refusals, the order of run
// events, menus, the tray, notifications and dialogs. Run against each twin
// (headless_twin_test.cpp, gtk/tests/services/gtk_twin_test.cpp).

#include <iterator>
#include <map>

#include "halvorin/framework/cookies.hpp"
#include "halvorin/framework/dialogs.hpp"
#include "halvorin/framework/menu.hpp"
#include "halvorin/framework/notifications.hpp"
#include "halvorin/framework/tray.hpp"
#include "twin.hpp"

namespace halvorin::framework::twin {
namespace {

using Strings = std::vector<std::string>;

// Keeps the recorded events that describe() wrote for menu choices, in their order. Shown windows
// also record focus events, whose number can vary, so the menu tests compare this filtered list
// and not the whole record.
Strings menu_events(const Strings& events) {
    Strings out;
    for (const auto& e : events) {
        // rfind with position 0 can match only at the start, which makes it a prefix test; "menu
        // zv|a|close|" passes and "focused a" does not.
        if (e.rfind("menu ", 0) == 0) out.push_back(e);
    }
    return out;
}

// Turns success and refusal into one comparable string, so a table can hold "ok" beside the exact
// refusal texts. The error is read only when the result has failed.
std::string error_of(const Result<void>& done) { return done ? std::string("ok") : done.error().text; }

// The same for results that carry a value, which is dropped: a window opened gives "ok", a refused
// one its text. For Result<void> the plain overload above is preferred.
template <class T>
std::string error_of(const Result<T>& done) {
    return done ? std::string("ok") : done.error().text;
}

// --- windows ---

TEST_P(WindowContract, MessagesToAWindowThatIsNotThereAreRefused) {
    start();
    ASSERT_TRUE(open("stays", false));  // the last window gone would end the application
    // The handle is kept past the window's destruction. Both windows are hidden, so no focus
    // events get into the exact comparison at the end.
    auto gone = open("gone", false);
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->destroy());
    struct Message {
        const char* name;
        std::function<std::string(const Window&)> send;
    };
    // The messages return results of different types; each lambda passes its own through error_of,
    // so that one loop can send them all and expect one text.
    const Message messages[] = {
        {"url", [](const Window& w) { return error_of(w.url()); }},
        {"navigate", [](const Window& w) { return error_of(w.navigate("about:blank")); }},
        {"reload", [](const Window& w) { return error_of(w.reload()); }},
        {"show", [](const Window& w) { return error_of(w.show()); }},
        {"hide", [](const Window& w) { return error_of(w.hide()); }},
        {"unminimize", [](const Window& w) { return error_of(w.unminimize()); }},
        {"focus", [](const Window& w) { return error_of(w.focus()); }},
        {"is_focused", [](const Window& w) { return error_of(w.is_focused()); }},
        {"is_visible", [](const Window& w) { return error_of(w.is_visible()); }},
        {"set_title", [](const Window& w) { return error_of(w.set_title("x")); }},
        {"set_fullscreen", [](const Window& w) { return error_of(w.set_fullscreen(true)); }},
        {"is_fullscreen", [](const Window& w) { return error_of(w.is_fullscreen()); }},
        {"close", [](const Window& w) { return error_of(w.close()); }},
        {"destroy", [](const Window& w) { return error_of(w.destroy()); }},
        {"eval", [](const Window& w) { return error_of(w.eval("1")); }},
        {"eval_with_result", [](const Window& w) { return error_of(w.eval_with_result("1", {})); }},
        {"on_event", [](const Window& w) { return error_of(w.on_event([](App&, const WindowEvent&) {})); }},
    };
    // One label never had a window, the other had one that was destroyed; the refusal must read
    // the same for both.
    for (const std::string label : {"nowhere", "gone"}) {
        // Built directly from the core and a label, because app().window(label) yields nothing for
        // a window that is not there, as checked below.
        Window window(app().core(), label);
        for (const auto& m : messages) {
            EXPECT_EQ(m.send(window), "the window " + label + " does not exist") << label << " " << m.name;
        }
        EXPECT_FALSE(app().window(label)) << label;
    }
    EXPECT_EQ(events, (Strings{"destroyed gone"}));  // nothing more came of the refused messages
}

TEST_P(WindowContract, ALabelNamesOneWindowAtATime) {
    start();
    ASSERT_TRUE(open("a", false));
    EXPECT_EQ(error_of(open("a", false)), "a window labelled a already exists");
    EXPECT_EQ(error_of(open("", false)), "a window needs a label");
    // The two refused openings have left no trace in the list: "a" is there once and the empty
    // label not at all.
    EXPECT_EQ(app().window_labels(), (Strings{"a"}));
    ASSERT_TRUE(app().window("a")->destroy());
    EXPECT_TRUE(open("a", false));  // the label is free again
}

TEST_P(WindowContract, ShowHideAndFocusSetTheVisibility) {
    start();
    auto a = open("a", false);
    ASSERT_TRUE(a);
    // Visibility is read right after each call without settling, so the contract is that show,
    // hide and focus take effect on is_visible by the time they return.
    EXPECT_FALSE(*a->is_visible());
    ASSERT_TRUE(a->show());
    EXPECT_TRUE(*a->is_visible());
    ASSERT_TRUE(a->hide());
    EXPECT_FALSE(*a->is_visible());
    // Asking for the focus brings a hidden window up (whether the display then
    // hands it the focus is the display's affair).
    ASSERT_TRUE(a->focus());
    EXPECT_TRUE(*a->is_visible());
}

// --- run events ---

// Without a window manager X may hand a new window the focus, take it and hand
// it again; what holds everywhere is the order of each hand-over.
TEST_P(EventContract, TheFocusMovesWithTheLoserFirst) {
    start();
    ASSERT_TRUE(open("a"));
    // "a" must hold the focus before "b" opens; otherwise the hand-over would have no loser and
    // "blurred a" need not come.
    ASSERT_TRUE(settle_on("focused a"));
    ASSERT_TRUE(open("b"));
    ASSERT_TRUE(settle_on("focused b"));
    // Finds the first "focused b". settle_on has made sure it exists, and with "focused a" at the
    // front there is an entry before it for std::prev to reach.
    auto b_focused = std::find(events.begin(), events.end(), "focused b");
    EXPECT_EQ(events.front(), "focused a");
    EXPECT_EQ(*std::prev(b_focused), "blurred a");
    // The windows' own answers are polled, both in the same check, since the focus may still be
    // moving after the first event for "b".
    EXPECT_TRUE(twin().settle([&] { return *app().window("b")->is_focused() && !*app().window("a")->is_focused(); }));
}

TEST_P(EventContract, ADestroyedWindowGoesWithoutABlurAndTheLastCloseEndsTheApplication) {
    start();
    ASSERT_TRUE(open("b", false));
    ASSERT_TRUE(open("a"));
    // Waits for "focused a" to be the latest event, not merely a recorded one: if the display
    // takes the focus back and gives it again, a blur could otherwise land in the stretch compared
    // below. The empty check guards back().
    ASSERT_TRUE(twin().settle([&] { return !events.empty() && events.back() == "focused a"; }));
    // "b" is still there, though hidden, so destroying "a" does not end the application; closing
    // "b" afterwards does.
    ASSERT_TRUE(app().window("a")->destroy());
    ASSERT_TRUE(app().window("b")->close());
    ASSERT_TRUE(settle_on("exit 0"));
    // The reverse search finds the last "focused a", and base() points one past it. With events
    // {focused a, blurred a, focused a, destroyed a, ...} the slice starts at "destroyed a".
    auto last_focus = std::find(events.rbegin(), events.rend(), "focused a").base();
    // The whole remainder is compared, so a "blurred a" ahead of "destroyed a" would fail. The
    // close request precedes the destruction, and the exit request precedes the exit with code 0.
    EXPECT_EQ(Strings(last_focus, events.end()),
              (Strings{"destroyed a", "close requested b", "destroyed b", "exit requested", "exit 0"}));
}

TEST_P(EventContract, AHiddenWindowLosesTheFocus) {
    start();
    ASSERT_TRUE(open("b", false));
    ASSERT_TRUE(open("a"));
    ASSERT_TRUE(twin().settle([&] { return !events.empty() && events.back() == "focused a"; }));
    ASSERT_TRUE(app().window("a")->hide());
    // back() needs no empty check here, because "focused a" is already recorded and nothing
    // removes events.
    EXPECT_TRUE(twin().settle([&] { return events.back() == "blurred a"; }));
    EXPECT_TRUE(twin().settle([&] { return !*app().window("a")->is_focused(); }));
}

TEST_P(EventContract, APreventedCloseKeepsTheWindow) {
    start();
    // The handler installed by start() looks labels up in this list at each close request, so it
    // has to be filled before close() is called. TearDown empties it again before destroying the
    // windows.
    keep_open = {"a"};
    ASSERT_TRUE(open("a", false));
    ASSERT_TRUE(open("b", false));
    ASSERT_TRUE(app().window("a")->close());
    ASSERT_TRUE(app().window("b")->close());
    // "b" is closed after "a" and is not kept, so its destruction marks the point at which both
    // requests have been handled.
    ASSERT_TRUE(settle_on("destroyed b"));
    EXPECT_TRUE(app().window("a"));
    // "a" has a close request but no "destroyed a", and with one window left no exit event
    // follows.
    EXPECT_EQ(events, (Strings{"close requested a", "close requested b", "destroyed b"}));
}

// --- menus ---

Menu file_menu(const std::string& label) {
    // Builds a menu with everything the bar has to tidy. Its File submenu is expected as "Find an
    // app…, -, Off, Close_window": the about item and the separator after it are gone, the doubled
    // separator is one and the trailing one is dropped. The label is part of each id, so an event
    // tells whose menu was used.
    Menu menu;
    MenuEntry disabled = MenuEntry::item("zv|" + label + "|off|", "Off", "CmdOrCtrl+O");
    // The disabled item keeps its accelerator, so a test can check that neither a pick nor the key
    // sets it off.
    disabled.enabled = false;
    menu.submenus.push_back(MenuEntry::submenu(
        "File", {MenuEntry::standard_item(StandardItem::about), MenuEntry::separator(),
                 MenuEntry::item("zv|" + label + "|launcher|search", "Find an app…", "CmdOrCtrl+K"),
                 MenuEntry::separator(), MenuEntry::separator(), disabled,
                 MenuEntry::item("zv|" + label + "|close|", "Close_window", "CmdOrCtrl+W"),
                 MenuEntry::separator()}));
    // This submenu holds nothing but a standard item that the bar leaves out, so the expected bar
    // has no entry for it at all.
    menu.submenus.push_back(MenuEntry::submenu("Hidden", {MenuEntry::standard_item(StandardItem::services)}));
    return menu;
}

// Shares no title, item or accelerator with file_menu, so anything left over from a replaced menu
// would show.
Menu view_menu(const std::string& label) {
    Menu menu;
    menu.submenus.push_back(
        MenuEntry::submenu("View", {MenuEntry::item("zv|" + label + "|reload|", "Reload", "CmdOrCtrl+R")}));
    return menu;
}

// Keys reach shown windows only, so these windows are shown (and take the focus).
TEST_P(MenuContract, TheBarShowsTheDesktopsFormAndReportsChoices) {
    start();
    ASSERT_TRUE(open("a"));
    auto& menus = app().state().get<Menus>();
    // The window is already open here, so the menu must reach a bar on an existing window.
    ASSERT_TRUE(menus.set_window_menu("a", file_menu("a")));
    EXPECT_EQ(twin().menu_bar("a"), (Strings{"File[Find an app…, -, Off, Close_window]"}));
    EXPECT_TRUE(twin().choose_menu_item("a", "Close_window"));
    EXPECT_FALSE(twin().choose_menu_item("a", "Off"));  // disabled
    EXPECT_TRUE(twin().press_accelerator("a", "CmdOrCtrl+K"));
    EXPECT_FALSE(twin().press_accelerator("a", "CmdOrCtrl+O"));
    // Two events for four attempts: the pick and the key press on the disabled item were refused
    // without being reported. The order is that of the person's actions.
    EXPECT_EQ(menu_events(events), (Strings{"menu zv|a|close|", "menu zv|a|launcher|search"}));

    // A new menu replaces the bar with its accelerators.
    ASSERT_TRUE(menus.set_window_menu("a", view_menu("a")));
    EXPECT_EQ(twin().menu_bar("a"), (Strings{"View[Reload]"}));
    EXPECT_FALSE(twin().press_accelerator("a", "CmdOrCtrl+K"));
    EXPECT_TRUE(twin().press_accelerator("a", "CmdOrCtrl+R"));
    ASSERT_TRUE(menus.remove_window_menu("a"));
    EXPECT_FALSE(twin().menu_bar("a"));
    EXPECT_FALSE(twin().choose_menu_item("a", "Reload"));
    // The last menu event is still the one from CmdOrCtrl+R; the pick after the bar was removed
    // added none.
    EXPECT_EQ(menu_events(events).back(), "menu zv|a|reload|");
}

TEST_P(MenuContract, AWindowThatIsNotThereIsRefused) {
    start();
    auto& menus = app().state().get<Menus>();
    ASSERT_TRUE(open("gone", false));
    // Gives the first window a bar, so that the check at the end can tell whether its menu
    // outlives it and passes to the next window of that label.
    ASSERT_TRUE(menus.set_window_menu("gone", view_menu("gone")));
    ASSERT_TRUE(app().window("gone")->destroy());
    for (const std::string label : {"nowhere", "gone"}) {
        EXPECT_EQ(error_of(menus.set_window_menu(label, view_menu(label))), "the window " + label + " does not exist");
        EXPECT_EQ(error_of(menus.remove_window_menu(label)), "the window " + label + " does not exist");
    }
    // A window made again under the label starts without a bar.
    ASSERT_TRUE(open("gone", false));
    EXPECT_FALSE(twin().menu_bar("gone"));
}

// The application configures windows it builds later (the launcher): a menu set
// for one before then is on it, accelerators and all, from the moment it is built.
TEST_P(MenuContract, AConfiguredWindowGetsTheMenuSetBeforeItWasBuilt) {
    AppConfig config;
    // Three fates for a configured window: "_launcher" gets a menu, "later" never does before it
    // is built, and "dropped" gets one that is taken away again.
    for (const std::string label : {"_launcher", "later", "dropped"}) {
        WindowDesc desc;
        desc.label = label;
        desc.url = "about:blank";
        config.windows.push_back(desc);
    }
    start(std::move(config));
    auto& menus = app().state().get<Menus>();
    // Accepted although no such window is open yet, because the label is configured; a label that
    // is neither configured nor open is refused, as the test above shows. Until the window is
    // built there is no bar to see.
    ASSERT_TRUE(menus.set_window_menu("_launcher", file_menu("_launcher")));
    ASSERT_TRUE(menus.set_window_menu("dropped", view_menu("dropped")));
    ASSERT_TRUE(menus.remove_window_menu("dropped"));
    EXPECT_FALSE(twin().menu_bar("_launcher"));

    for (const std::string label : {"_launcher", "later", "dropped"}) {
        ASSERT_TRUE(app().create_window(*app().configured_window(label)));
    }
    EXPECT_EQ(twin().menu_bar("_launcher"), (Strings{"File[Find an app…, -, Off, Close_window]"}));
    EXPECT_TRUE(twin().press_accelerator("_launcher", "CmdOrCtrl+K"));
    EXPECT_EQ(menu_events(events), (Strings{"menu zv|_launcher|launcher|search"}));
    EXPECT_FALSE(twin().menu_bar("later"));
    EXPECT_FALSE(twin().menu_bar("dropped"));

    // Once built and gone, it is refused like any other window.
    ASSERT_TRUE(app().window("later")->destroy());
    EXPECT_EQ(error_of(menus.set_window_menu("later", view_menu("later"))), "the window later does not exist");
}

// --- tray ---

TEST_P(TrayContract, RefusalsComeInTheDesktopsOrder) {
    start();
    auto& tray = app().state().get<Tray>();
    TraySpec shell{"halvorin", "Halvorin", std::nullopt, {{"zv-tray-open", "Open Halvorin"}, {"zv-tray-quit", "Quit"}}};
    // Differs from the full spec only in its empty id, so a refusal of it is about the id or the
    // host and nothing else.
    TraySpec unnamed = shell;
    unnamed.id.clear();
    // One call on the tray: whether a host is present when it is made, the call itself and the
    // text error_of must give. `what` only labels a failure.
    struct Step {
        bool host;
        const char* what;
        std::function<Result<void>()> act;
        std::string outcome;
    };
    // The steps share one tray and build on each other, so their order matters. An empty id is
    // reported ahead of a missing host, and so is an icon that exists already: "twice, host gone"
    // names the icon and not the host. An icon outlives its host and can be removed without one.
    const Step steps[] = {
        {false, "no id, no host", [&] { return tray.create(unnamed, {}, {}); }, "a tray icon needs an id"},
        {false, "no host", [&] { return tray.create(shell, {}, {}); }, kNoTrayHostText},
        {false, "remove unmade", [&] { return tray.remove("halvorin"); }, "the tray icon halvorin does not exist"},
        {true, "no id", [&] { return tray.create(unnamed, {}, {}); }, "a tray icon needs an id"},
        {true, "made", [&] { return tray.create(shell, {}, {}); }, "ok"},
        {true, "made twice", [&] { return tray.create(shell, {}, {}); }, "the tray icon halvorin exists already"},
        {false, "twice, host gone", [&] { return tray.create(shell, {}, {}); },
         "the tray icon halvorin exists already"},
        {false, "removed", [&] { return tray.remove("halvorin"); }, "ok"},
        {false, "removed twice", [&] { return tray.remove("halvorin"); }, "the tray icon halvorin does not exist"},
    };
    for (const auto& step : steps) {
        twin().set_tray_host(step.host);
        EXPECT_EQ(error_of(step.act()), step.outcome) << step.what;
    }
}

// --- notifications ---

TEST_P(NotificationContract, WithoutAServerNothingIsShown) {
    start();
    auto& notifications = app().state().get<Notifications>();
    EXPECT_FALSE(notifications.server_present());
    auto shown = notifications.show(Notification{7, "Notes", "Water the plants", std::nullopt, {}});
    ASSERT_FALSE(shown);
    // Only the start of the text is compared, so a backend may add its own detail after it; the
    // full text is printed on a failure.
    EXPECT_EQ(shown.error().text.rfind("no notification server", 0), 0u) << shown.error().text;
}

// --- dialogs ---

TEST_P(DialogContract, TheChosenButtonComesBackAndAnUnknownParentIsNoRefusal) {
    start();
    // Gives the cases a real parent, even if hidden; "nowhere" stays a label without a window.
    ASSERT_TRUE(open("notes", false));
    auto& dialogs = app().state().get<Dialogs>();
    struct Case {
        std::vector<std::string> buttons;
        std::optional<std::string> parent;
        std::optional<std::size_t> press;  // none: the person closes the dialog
        std::optional<std::size_t> answer;
    };
    // Buttons are counted from 0, so pressing 1 of two answers 1. An empty list still has a button
    // 0 to press. Index 3 on a dialog with one button comes back as no choice, just as closing it
    // does, and not as an error.
    const Case cases[] = {
        {{"Allow", "Don’t allow"}, "notes", 1, 1},
        {{"Allow", "Don’t allow"}, "nowhere", 0, 0},
        {{}, std::nullopt, 0, 0},  // the single "OK"
        {{"Allow"}, "notes", std::nullopt, std::nullopt},
        {{"Allow"}, std::nullopt, 3, std::nullopt},  // not a button of the dialog
    };
    for (const auto& c : cases) {
        // The answer is arranged before the dialog is asked for, since it applies to the next
        // message dialog.
        twin().answer_next_message(c.press);
        MessageDialog dialog{MessageKind::info, "Allow Notes to use your camera?", "It can see you.", c.buttons,
                             c.parent};
        // Shown, then answered through the callback once the person chose.
        std::optional<Result<std::optional<std::size_t>>> answer;
        dialogs.message(dialog, [&answer](Result<std::optional<std::size_t>> given) { answer = std::move(given); });
        ASSERT_TRUE(twin().settle([&] { return answer.has_value(); }));
        ASSERT_TRUE(*answer);
        // Three layers are told apart: the outer optional says that the callback has run, the
        // Result that the dialog was not refused, and the inner optional which button was chosen,
        // if any.
        EXPECT_EQ(**answer, c.answer) << c.buttons.size() << " " << c.parent.value_or("-");
    }
}

// --- site data ---

// Expiry far from any clock either way: 2000 and 2100.
constexpr std::int64_t kLongAgo = 946'684'800'000;
// Milliseconds since 1970: 4'102'444'800 seconds is the start of 2100 in UTC.
constexpr std::int64_t kFarAhead = 4'102'444'800'000;

// Lists the names a request to `url` would carry, sorted because the contract sets no order. A
// failed lookup gives {"error"}, so it cannot pass for a URL without cookies.
Strings names_for(Cookies& cookies, const std::string& url) {
    auto found = cookies.get(url);
    if (!found) return {"error"};
    Strings names;
    for (const auto& cookie : *found) names.push_back(cookie.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(CookieContract, ARequestCarriesTheCookiesOfItsHostPathAndScheme) {
    start();
    auto& cookies = app().state().get<Cookies>();
    // Each cookie differs from "host" in what decides whether it is sent: a leading dot on the
    // domain, a path, the secure flag, no expiry or one long past. Adding the expired one must
    // succeed too; it just never turns up.
    const Cookie added[] = {
        {"host", "1", "app.test", "/", kFarAhead, false, false, SameSite::lax},
        {"domain", "2", ".app.test", "/", kFarAhead, false, false, SameSite::lax},
        {"tools", "3", ".app.test", "/tools", kFarAhead, false, false, SameSite::lax},
        {"secure", "4", "app.test", "/", kFarAhead, true, true, SameSite::strict},
        {"session", "5", "app.test", "/", std::nullopt, false, false, SameSite::none},
        {"expired", "6", "app.test", "/", kLongAgo, false, false, SameSite::lax},
    };
    for (const auto& cookie : added) ASSERT_TRUE(cookies.add(cookie)) << cookie.name;
    struct Case {
        const char* url;
        Strings names;
    };
    // "app.test" without a dot stays with that host, while ".app.test" also covers sub.app.test.
    // The path "/tools" matches itself and "/tools/x" but not "/toolsx", so a bare prefix is not
    // enough. The secure cookie is missing over http. "evilapp.test" ends in the same letters but
    // is no subdomain, so it gets nothing.
    const Case cases[] = {
        {"https://app.test/", {"domain", "host", "secure", "session"}},
        {"http://app.test/", {"domain", "host", "session"}},
        {"https://sub.app.test/tools/x", {"domain", "tools"}},
        {"https://app.test/tools", {"domain", "host", "secure", "session", "tools"}},
        {"https://app.test/toolsx", {"domain", "host", "secure", "session"}},
        {"https://evilapp.test/", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names_for(cookies, c.url), c.names) << c.url;

    Cookie again = added[0];
    again.value = "7";
    ASSERT_TRUE(cookies.add(again));  // the same name, domain and path: replaced
    auto carried = cookies.get("https://app.test/");
    ASSERT_TRUE(carried);
    // Indexed by name, so the attribute checks do not depend on the order in which the cookies
    // came back.
    std::map<std::string, Cookie> by_name;
    for (const auto& cookie : *carried) by_name[cookie.name] = cookie;
    EXPECT_EQ(by_name["host"].value, "7");
    // The attributes have to survive the round trip as well as the value; a session cookie comes
    // back without an expiry.
    EXPECT_EQ(by_name["host"].expires_ms, kFarAhead);
    EXPECT_TRUE(by_name["secure"].secure && by_name["secure"].http_only);
    EXPECT_EQ(by_name["secure"].same_site, SameSite::strict);
    EXPECT_FALSE(by_name["session"].expires_ms);
    // Removes the one cookie with the path "/tools"; the others sent to that URL stay, so a
    // removal must not take the whole domain along.
    ASSERT_TRUE(cookies.remove(added[2]));
    EXPECT_EQ(names_for(cookies, "https://app.test/tools"), (Strings{"domain", "host", "secure", "session"}));
    EXPECT_EQ(error_of(cookies.add({"", "x", "app.test", "/", std::nullopt, false, false, SameSite::lax})),
              "a cookie needs a name and a domain");
    ASSERT_TRUE(cookies.clear_browsing_data());
    // The list must be empty and not {"error"}: after clearing, the lookup still succeeds and
    // finds nothing.
    EXPECT_EQ(names_for(cookies, "https://app.test/tools"), Strings{});
}

}  // namespace
}  // namespace halvorin::framework::twin
