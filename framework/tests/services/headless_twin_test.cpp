// The headless backend and its services under the backends' contract.

#include "halvorin/framework/headless/backend.hpp"
#include "halvorin/framework/headless/cookies.hpp"
#include "halvorin/framework/headless/dialogs.hpp"
#include "halvorin/framework/headless/menus.hpp"
#include "halvorin/framework/headless/notifications.hpp"
#include "halvorin/framework/headless/tray.hpp"
#include "halvorin/framework/service_plugins.hpp"
#include "twin.hpp"

namespace halvorin::framework::twin {
namespace {

// Appends the entries to `out` as one line of text: ", " between neighbours, "-" for a separator,
// and a submenu as its label followed by its children in brackets, by recursion. A File submenu
// holding Open, a separator and Quit gives "File[Open, -, Quit]". `out` is never cleared, so a
// caller passes an empty string to get just these entries.
void outline(const std::vector<MenuEntry>& entries, std::string& out) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += ", ";
        const auto& entry = entries[i];
        if (entry.type == MenuEntry::Type::separator) {
            out += "-";
        } else {
            out += entry.label;
        }
        if (entry.type == MenuEntry::Type::submenu) {
            out += "[";
            outline(entry.children, out);
            out += "]";
        }
    }
}

// The first enabled item of the menu for which `match` holds.
const MenuEntry* find_item(const std::vector<MenuEntry>& entries, const std::function<bool(const MenuEntry&)>& match) {
    // Goes depth first in menu order, so an item inside an earlier submenu wins over a later one
    // beside it. A submenu's own enabled flag is not looked at. The result points into `entries`
    // and is valid only as long as that vector.
    for (const auto& entry : entries) {
        if (entry.type == MenuEntry::Type::item && entry.enabled && match(entry)) return &entry;
        if (entry.type != MenuEntry::Type::submenu) continue;
        if (const auto* found = find_item(entry.children, match)) return found;
    }
    return nullptr;
}

// Runs the shared contract on the headless backend. The services are made with the twin and shared
// with the application's plugins, so the steps the contract asks for act on the very objects the
// application uses.
class HeadlessTwin : public Twin {
public:
    App start(AppConfig config, const std::function<void(Builder&)>& extend) override {
        // Both are set absent before the build, so no plugin set-up sees a notification server or
        // a tray host; `set_tray_host` can bring the tray's host in later.
        notifications_->set_server_present(false);
        tray_->set_host_present(false);
        Builder builder(std::move(config));
        builder.plugin(service_plugin<Menus>("menus", menus_));
        builder.plugin(service_plugin<Tray>("tray", tray_));
        builder.plugin(service_plugin<Notifications>("notifications", notifications_));
        builder.plugin(service_plugin<Dialogs>("dialogs", dialogs_));
        builder.plugin(service_plugin<Cookies>("site-data", cookies_));
        extend(builder);
        auto backend = std::make_unique<headless::HeadlessBackend>();
        // The pointer is taken before ownership moves into the build. From here on the menus'
        // callback has a backend to call.
        backend_ = backend.get();
        auto built = builder.build(std::move(backend));
        // `start` returns a plain App and has no way to report an error, so a failed build ends
        // the test program here.
        if (!built) std::abort();
        App app = *built;
        // The menus need the built App, so they are attached only after the build, and before the
        // backend starts.
        menus_->attach(app);
        backend_->start();
        return app;
    }

    bool settle(const std::function<bool()>& done) override { return done(); }  // nothing is ever queued

    // No value means the window has no menu; an empty list means a menu without submenus.
    // Otherwise there is one outlined string for each top-level submenu.
    std::optional<std::vector<std::string>> menu_bar(const std::string& label) override {
        auto menu = menus_->window_menu(label);
        if (!menu) return std::nullopt;
        std::vector<std::string> bar;
        for (const auto& submenu : menu->submenus) {
            std::string line;
            // The braces wrap the submenu in a list of one, so its own label and brackets are part
            // of the line, not just its children.
            outline({submenu}, line);
            bar.push_back(line);
        }
        return bar;
    }

    // Looks the item up by its visible label but chooses it by id. Disabled items are passed over,
    // so asking for one gives false, as does a title that is not in the menu.
    bool choose_menu_item(const std::string& label, const std::string& title) override {
        auto menu = menus_->window_menu(label);
        if (!menu) return false;
        const auto* item = find_item(menu->submenus, [&](const MenuEntry& e) { return e.label == title; });
        return item != nullptr && menus_->choose(label, item->id);
    }

    // Both sides are compared in their GTK form, so the order of modifiers does not matter:
    // "Shift+CmdOrCtrl+W" and "CmdOrCtrl+Shift+W" both become "<Primary><Shift>w". A hidden or
    // unknown window takes no key.
    bool press_accelerator(const std::string& label, const std::string& accelerator) override {
        auto window = backend_->window(label);
        auto menu = menus_->window_menu(label);
        if (!window || !window->visible || !menu) return false;
        auto pressed = gtk_accelerator(accelerator);
        const auto* item = find_item(menu->submenus, [&](const MenuEntry& e) {
            // Without the test of `pressed`, an accelerator that does not translate would equal
            // the missing one of an item that has none, and that item would be chosen.
            return pressed && gtk_accelerator(e.accelerator) == pressed;
        });
        return item != nullptr && menus_->choose(label, item->id);
    }

    void set_tray_host(bool present) override { tray_->set_host_present(present); }
    void answer_next_message(std::optional<std::size_t> button) override { dialogs_->answer_message(button); }

private:
    // Not owned: the application has the backend. Null until `start` sets it.
    headless::HeadlessBackend* backend_ = nullptr;
    // The callback reads `backend_` when a choice is made, not when it is created, so it may be
    // set up before there is a backend. It holds `this`, so the twin must outlive any choice.
    std::shared_ptr<headless::HeadlessMenus> menus_ = std::make_shared<headless::HeadlessMenus>(
        [this](const std::string& id) { backend_->choose_menu(id); });
    std::shared_ptr<headless::HeadlessTray> tray_ = std::make_shared<headless::HeadlessTray>();
    std::shared_ptr<headless::HeadlessNotifications> notifications_ =
        std::make_shared<headless::HeadlessNotifications>();
    std::shared_ptr<headless::HeadlessDialogs> dialogs_ = std::make_shared<headless::HeadlessDialogs>();
    // A fixed moment of 2026; the tests' expiries lie decades away from it.
    std::shared_ptr<headless::HeadlessCookies> cookies_ =
        std::make_shared<headless::HeadlessCookies>([] { return std::int64_t{1'767'225'600'000}; });
};

// The conversion to the base pointer gives the lambda the return type Twin's factory needs; each
// call makes a fresh twin.
const TwinParam kHeadless{"Headless", [] { return std::unique_ptr<Twin>(std::make_unique<HeadlessTwin>()); }};

HALVORIN_TWIN_CONTRACT(Headless, kHeadless);

}  // namespace
}  // namespace halvorin::framework::twin
