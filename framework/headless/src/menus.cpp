/*
 * Keeps one menu per window label and lets a caller choose items from it. Configured windows are
 * awaited until they are created: a menu set before then waits in kept_, and the backend's
 * creation event moves it to menus_. Attaching comes first, since window lookups need core_ and
 * the event needs its hook. The maps are guarded by mutex_.
 */
#include "halvorin/framework/headless/menus.hpp"

#include "halvorin/framework/headless/backend.hpp"

namespace halvorin::framework::headless {

namespace {

// Searches depth first. A disabled item with the id does not end the search, so a later enabled
// one can still match.
bool holds_item(const std::vector<MenuEntry>& entries, const std::string& id) {
    for (const auto& entry : entries) {
        if (entry.type == MenuEntry::Type::item && entry.id == id && entry.enabled) return true;
        if (entry.type == MenuEntry::Type::submenu && holds_item(entry.children, id)) return true;
    }
    return false;
}

}  // namespace

void HeadlessMenus::attach(App& app) {
    {
        std::lock_guard lock(mutex_);
        core_ = app.core();
        for (const auto& desc : app.config().windows) awaited_.insert(desc.label);
    }
    auto* backend = dynamic_cast<HeadlessBackend*>(&app.backend());
    if (backend == nullptr) return;
    // The backend's callback holds only a weak reference, so it does not keep this object alive
    // and does nothing once it is gone. This relies on the object being owned by a shared_ptr.
    std::weak_ptr<HeadlessMenus> self = weak_from_this();
    backend->on_window_created([self](const std::string& label) {
        if (auto menus = self.lock()) menus->window_built(label);
    });
}

// The backend's window table takes only its own lock, so it may be read under ours.
bool HeadlessMenus::has_window(const std::string& label) const {
    // Before attach, or after the core is gone, the lock yields null and no window is found.
    auto core = core_.lock();
    return core && App(core).backend().has_window(label);
}

void HeadlessMenus::window_built(const std::string& label) {
    std::lock_guard lock(mutex_);
    // A new window starts bare, unless it was awaited with a menu kept for it.
    menus_.erase(label);
    // The label leaves awaited_ on first creation, so a window later built again under it starts
    // bare.
    if (awaited_.erase(label) == 0) return;
    auto kept = kept_.find(label);
    if (kept == kept_.end()) return;
    menus_[label] = std::move(kept->second);
    kept_.erase(kept);
}

Result<void> HeadlessMenus::set_window_menu(const std::string& label, const Menu& menu) {
    if (auto failure = failures_.take("set")) return error(*failure);
    std::lock_guard lock(mutex_);
    if (has_window(label)) {
        menus_[label] = desktop_menu(menu);
    } else if (awaited_.count(label) != 0) {
        kept_[label] = desktop_menu(menu);
    } else {
        return error(no_window_text(label));
    }
    // Counts successful sets only, including menus still waiting in kept_.
    ++times_set_[label];
    return {};
}

Result<void> HeadlessMenus::remove_window_menu(const std::string& label) {
    if (auto failure = failures_.take("remove")) return error(*failure);
    std::lock_guard lock(mutex_);
    if (has_window(label)) {
        menus_.erase(label);
    } else if (awaited_.count(label) != 0) {
        kept_.erase(label);
    } else {
        return error(no_window_text(label));
    }
    return {};
}

std::optional<Menu> HeadlessMenus::window_menu(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = menus_.find(label);
    // An entry can outlast its window, as closing one does not erase it here; the window check
    // hides it.
    if (found == menus_.end() || !has_window(label)) return std::nullopt;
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
        if (found == menus_.end() || !has_window(label) || !holds_item(found->second.submenus, id)) return false;
    }
    // Called outside the lock so that the handler can set or remove menus itself.
    if (on_menu_) on_menu_(id);
    return true;
}

}  // namespace halvorin::framework::headless
