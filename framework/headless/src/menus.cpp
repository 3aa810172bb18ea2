#include "halvorin/framework/headless/menus.hpp"

namespace halvorin::framework::headless {

namespace {

bool holds_item(const std::vector<MenuEntry>& entries, const std::string& id) {
    for (const auto& entry : entries) {
        if (entry.type == MenuEntry::Type::item && entry.id == id && entry.enabled) return true;
        if (entry.type == MenuEntry::Type::submenu && holds_item(entry.children, id)) return true;
    }
    return false;
}

}  // namespace

Result<void> HeadlessMenus::set_window_menu(const std::string& label, const Menu& menu) {
    if (auto failure = failures_.take("set")) return error(*failure);
    std::lock_guard lock(mutex_);
    menus_[label] = desktop_menu(menu);
    ++times_set_[label];
    return {};
}

Result<void> HeadlessMenus::remove_window_menu(const std::string& label) {
    if (auto failure = failures_.take("remove")) return error(*failure);
    std::lock_guard lock(mutex_);
    menus_.erase(label);
    return {};
}

std::optional<Menu> HeadlessMenus::window_menu(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = menus_.find(label);
    if (found == menus_.end()) return std::nullopt;
    return found->second;
}

int HeadlessMenus::times_set(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = times_set_.find(label);
    return found == times_set_.end() ? 0 : found->second;
}

bool HeadlessMenus::choose(const std::string& label, const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        auto found = menus_.find(label);
        if (found == menus_.end() || !holds_item(found->second.submenus, id)) return false;
    }
    if (on_menu_) on_menu_(id);
    return true;
}

}  // namespace halvorin::framework::headless
