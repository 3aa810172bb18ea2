#pragma once
// Window menu bars on GTK: a GtkMenuBar above the window's web view, with its
// accelerators in the window's own accelerator group.

#include <functional>
#include <string>

#include "halvorin/framework/gtk/forward.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::framework::gtk {

class GtkMenus : public Menus {
public:
    using MenuSink = std::function<void(const std::string& id)>;
    // `on_quit`: the standard Quit item was chosen.
    GtkMenus(WindowLookup windows, MenuSink on_menu, std::function<void()> on_quit)
        : windows_(std::move(windows)), on_menu_(std::move(on_menu)), on_quit_(std::move(on_quit)) {}

    Result<void> set_window_menu(const std::string& label, const Menu& menu) override;
    Result<void> remove_window_menu(const std::string& label) override;

private:
    WindowLookup windows_;
    MenuSink on_menu_;
    std::function<void()> on_quit_;
};

}  // namespace halvorin::framework::gtk
