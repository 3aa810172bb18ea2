#pragma once
// Menus without a screen: each window's menu is kept as set; choosing an item
// reports its id as the desktop would.

#include <functional>
#include <map>
#include <mutex>

#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::framework::headless {

class HeadlessMenus : public Menus {
public:
    explicit HeadlessMenus(std::function<void(const std::string& id)> on_menu = {}) : on_menu_(std::move(on_menu)) {}

    Result<void> set_window_menu(const std::string& label, const Menu& menu) override;
    Result<void> remove_window_menu(const std::string& label) override;

    // The menu of a window as this desktop shows it.
    std::optional<Menu> window_menu(const std::string& label) const;
    int times_set(const std::string& label) const;
    // Chooses the item `id` in the window's menu; false when it shows no such item.
    bool choose(const std::string& label, const std::string& id);
    // Ops: "set", "remove".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    std::function<void(const std::string&)> on_menu_;
    mutable std::mutex mutex_;
    std::map<std::string, Menu> menus_;
    std::map<std::string, int> times_set_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
