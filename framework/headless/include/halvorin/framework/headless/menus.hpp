#pragma once
// Menus without a screen: each window's menu is kept as set; choosing an item
// reports its id as the desktop would. Like the desktop's, it knows the windows
// of the application it is attached to: a label without a window is refused,
// except a configured window not built yet, whose menu goes on it as it is built.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/menu.hpp"

namespace halvorin::framework::headless {

class HeadlessMenus : public Menus, public std::enable_shared_from_this<HeadlessMenus> {
public:
    explicit HeadlessMenus(std::function<void(const std::string& id)> on_menu = {}) : on_menu_(std::move(on_menu)) {}

    // Follows the windows of `app`, which must run on the headless backend and
    // hold this object in a shared_ptr. Before it, no window exists.
    void attach(App& app);

    Result<void> set_window_menu(const std::string& label, const Menu& menu) override;
    Result<void> remove_window_menu(const std::string& label) override;

    // The menu of a window as this desktop shows it; none while it has no window.
    std::optional<Menu> window_menu(const std::string& label) const;
    int times_set(const std::string& label) const;
    // Chooses the item `id` in the window's menu; false when it shows no such item.
    bool choose(const std::string& label, const std::string& id);
    // Ops: "set", "remove".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    bool has_window(const std::string& label) const;
    void window_built(const std::string& label);

    std::function<void(const std::string&)> on_menu_;
    std::weak_ptr<AppCore> core_;
    mutable std::mutex mutex_;
    std::set<std::string> awaited_;
    std::map<std::string, Menu> kept_;  // for awaited windows
    std::map<std::string, Menu> menus_;
    std::map<std::string, int> times_set_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
