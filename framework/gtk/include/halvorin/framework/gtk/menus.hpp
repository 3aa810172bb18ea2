#pragma once
// Window menu bars on GTK: a GtkMenuBar above the window's web view, with its
// accelerators in the window's own accelerator group.

#include <functional>
#include <map>
#include <set>
#include <string>

#include "halvorin/framework/gtk/forward.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::framework::gtk {

class GtkMenus : public Menus {
public:
    using MenuSink = std::function<void(const std::string& id)>;
    // `on_quit`: the standard Quit item was chosen. `awaited`: labels of windows
    // the application builds later (its configured windows); a menu set for one
    // of them before it is built is kept and goes on the window as it is built.
    GtkMenus(WindowLookup windows, MenuSink on_menu, std::function<void()> on_quit,
             std::set<std::string> awaited = {})
        : windows_(std::move(windows)), on_menu_(std::move(on_menu)), on_quit_(std::move(on_quit)),
          awaited_(std::move(awaited)) {}

    Result<void> set_window_menu(const std::string& label, const Menu& menu) override;
    Result<void> remove_window_menu(const std::string& label) override;
    // Main thread, as each window is built: a menu kept for it goes on it.
    void window_built(const std::string& label, GtkWindow* window);

private:
    WindowLookup windows_;
    MenuSink on_menu_;
    std::function<void()> on_quit_;
    // Main thread only.
    std::set<std::string> awaited_;
    std::map<std::string, Menu> kept_;
};

}  // namespace halvorin::framework::gtk
