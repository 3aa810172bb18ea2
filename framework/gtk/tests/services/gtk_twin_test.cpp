// The GTK backend with the desktop services under the backends' contract, on
// Xvfb (no window manager) and a private session bus with no tray host and no
// notification server until a test starts one.

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <deque>
#include <memory>

#include "../../../src/app_core.hpp"
#include "../../../tests/services/twin.hpp"
#include "bus_server.hpp"
#include "gtk_support.hpp"
#include "halvorin/framework/gtk/backend.hpp"
#include "halvorin/framework/gtk/desktop_services.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"
#include "halvorin/framework/gtk/tray.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::framework::twin {
namespace {

using gtk::testing::BusServer;
using gtk::testing::children_of;
using gtk::testing::kStatusNotifierWatcherXml;
using gtk::testing::spin_until;
using gtk::testing::TempFolder;

// The item's title as given, mnemonic escapes undone.
std::string title_of(GtkWidget* item) {
    // A doubled underscore becomes one, so "a__b" gives "a_b", while a single underscore is kept.
    // A null label gives an empty title.
    const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    std::string out;
    for (const char* at = label != nullptr ? label : ""; *at != '\0'; ++at) {
        // At the last character at[1] reads the closing zero, so a trailing underscore is copied
        // as it is.
        if (*at == '_' && at[1] == '_') ++at;
        out.push_back(*at);
    }
    return out;
}

// Appends to out and calls itself for submenus, so one string grows through all levels. A menu
// with Open, a separator and a submenu Recent holding A and B gives "Open, -, Recent[A, B]". An
// empty menu adds nothing.
void outline(GtkWidget* shell, std::string& out) {
    auto items = children_of(shell);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        if (GTK_IS_SEPARATOR_MENU_ITEM(items[i])) {
            out += "-";
            continue;
        }
        out += title_of(items[i]);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(items[i]))) {
            out += "[";
            outline(submenu, out);
            out += "]";
        }
    }
}

// Searches depth first and gives the first match, so of two items with the same title the earlier
// one wins. An item that has a submenu is searched but never matched by its own title, and null
// means no match.
GtkWidget* find_item(GtkWidget* shell, const std::string& title) {
    for (GtkWidget* item : children_of(shell)) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) continue;
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            if (GtkWidget* found = find_item(submenu, title)) return found;
        } else if (title_of(item) == title) {
            return item;
        }
    }
    return nullptr;
}

// Drives the GTK backend for the shared contract. The calls that take a label find their window
// through backend_, so start must come first. Dialogs are answered from the answers_ queue as they
// appear, and the tray host exists only while watcher_ holds a server.
class GtkTwin : public Twin {
public:
    App start(AppConfig config, const std::function<void(Builder&)>& extend) override {
        ::chmod(folder_.path().c_str(), 0700);
        config.identifier = "example.halvorin.twin-test";
        config.args = {"halvorin"};
        config.paths.data_dir = folder_.path() / "data";
        Builder builder(std::move(config));
        gtk::DesktopServicesOptions options;
        options.app_id = "example.halvorin.twin-test";
        options.product_name = "Halvorin";
        options.instance_folder = folder_.path();
        // The desktop service plugins go in before extend runs, so whatever a test adds comes
        // after them.
        for (auto& plugin : gtk::desktop_service_plugins(options)) builder.plugin(std::move(plugin));
        extend(builder);
        gtk::GtkOptions gtk_options;
        gtk_options.website_data_dir = folder_.path() / "web";
        auto made = gtk::GtkBackend::create(gtk_options);
        if (!made) std::abort();
        // The plain pointer is taken before the next step moves the backend into the built app.
        // From then on the twin only borrows it.
        backend_ = made->get();
        auto built = builder.build(std::move(*made));
        if (!built) std::abort();
        App app = *built;
        // What the loop's start does; the test thread runs the loop's context itself.
        app.core()->on_loop_started();
        // The hook is set only when the registered dialogs are the GTK ones. It captures this, so
        // the twin must still exist whenever a dialog is shown.
        if (auto* dialogs = dynamic_cast<gtk::GtkDialogs*>(&app.state().get<Dialogs>())) {
            dialogs->on_shown([this](const gtk::ShownDialog& shown) { answer(shown); });
        }
        return app;
    }

    bool settle(const std::function<bool()>& done) override { return spin_until(done); }

    // No window or no bar gives no value, while a bar without items gives an empty list. Each top
    // item becomes one line, such as "File[Open, Quit]", and one without a submenu ends in "[]".
    std::optional<std::vector<std::string>> menu_bar(const std::string& label) override {
        GtkWidget* bar = bar_of(label);
        if (bar == nullptr) return std::nullopt;
        std::vector<std::string> out;
        for (GtkWidget* top : children_of(bar)) {
            std::string line = title_of(top) + "[";
            if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top))) outline(submenu, line);
            out.push_back(line + "]");
        }
        return out;
    }

    bool choose_menu_item(const std::string& label, const std::string& title) override {
        GtkWidget* bar = bar_of(label);
        GtkWidget* item = bar != nullptr ? find_item(bar, title) : nullptr;
        // Sensitivity counts the parents too, so an enabled item inside a disabled one is refused
        // as well.
        if (item == nullptr || !gtk_widget_is_sensitive(item)) return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
        return true;
    }

    bool press_accelerator(const std::string& label, const std::string& accelerator) override {
        GtkWindow* window = backend_->native_window(label);
        auto gtk_form = gtk_accelerator(accelerator);
        // An accelerator that has no GTK form is reported like a missing window, before any
        // waiting starts.
        if (window == nullptr || !gtk_form) return false;
        // Keys reach a shown window once the display has mapped it.
        if (gtk_widget_get_visible(GTK_WIDGET(window))) {
            // A hidden window skips this wait, since it would not become viewable and the wait
            // would run to its limit.
            spin_until([&] {
                GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
                return native != nullptr && gdk_window_is_viewable(native);
            });
        }
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(gtk_form->c_str(), &key, &mods);
        // The accelerator groups of the window are asked directly, with no key event sent. The
        // result is true only when one of them handled the key.
        return gtk_accel_groups_activate(G_OBJECT(window), key, mods) != FALSE;
    }

    void set_tray_host(bool present) override {
        if (!present) {
            // The server is dropped first, then the loop runs until the tray code no longer sees a
            // host, so the caller does not go on with the old state.
            watcher_.reset();
            spin_until([] { return !gtk::IndicatorTray::host_present(); });
            return;
        }
        // Asking for a host twice keeps the first server, because a second one would compete for
        // the same bus name.
        if (watcher_) return;
        watcher_ = std::make_unique<BusServer>(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kStatusNotifierWatcherXml,
            [](const std::string&, GVariant*) -> GVariant* { return nullptr; },
            [](const std::string& property) -> GVariant* {
                if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                if (property == "ProtocolVersion") return g_variant_new_int32(0);
                // The list holds only its closing null, so the property reads as an empty string
                // array.
                const gchar* none[] = {nullptr};
                return g_variant_new_strv(none, 0);
            });
    }

    // Answers are used in the order they were queued, one for each dialog shown. An empty button
    // means the dialog is dismissed instead of pressed.
    void answer_next_message(std::optional<std::size_t> button) override { answers_.push_back(button); }

private:
    // Relies on the window's child being a box with the menu bar directly inside it. Any other
    // layout gives null, which the callers treat as no bar.
    GtkWidget* bar_of(const std::string& label) const {
        GtkWindow* window = backend_->native_window(label);
        if (window == nullptr) return nullptr;
        GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
        // The type check is also false for null, so a window without a child ends here.
        if (!GTK_IS_BOX(box)) return nullptr;
        for (GtkWidget* child : children_of(box)) {
            if (GTK_IS_MENU_BAR(child)) return child;
        }
        return nullptr;
    }

    void answer(const gtk::ShownDialog& shown) {
        // With nothing queued the dialog stays open and the test has to deal with it.
        if (answers_.empty()) return;
        auto button = answers_.front();
        // The answer leaves the queue before the button is pressed, so a dialog that opens during
        // the press takes the next answer and not this one again.
        answers_.pop_front();
        if (button) {
            shown.press(static_cast<int>(*button));
        } else {
            shown.dismiss();
        }
    }

    // Declared first and so destroyed last: the folder is deleted after the other members are
    // gone.
    TempFolder folder_;
    // Not owned, and null until start has run.
    gtk::GtkBackend* backend_ = nullptr;
    std::unique_ptr<BusServer> watcher_;
    std::deque<std::optional<std::size_t>> answers_;
};

// Without a display the factory gives null and makes no twin, so no GTK widget is touched.
const TwinParam kGtk{"Gtk", []() -> std::unique_ptr<Twin> {
                         if (gdk_display_get_default() == nullptr) return nullptr;
                         return std::make_unique<GtkTwin>();
                     }};

HALVORIN_TWIN_CONTRACT(Gtk, kGtk);

}  // namespace
}  // namespace halvorin::framework::twin
