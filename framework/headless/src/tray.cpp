/*
 * Keeps tray icons by id together with their handlers, and plays back menu choices and clicks on
 * them. Handlers are copied out under mutex_ and called after it is released, so one may remove
 * its own icon while running. The host flag is checked only on creation.
 */
#include "halvorin/framework/headless/tray.hpp"

namespace halvorin::framework::headless {

Result<void> HeadlessTray::create(const TraySpec& desc, TrayMenuHandler on_menu, TrayIconHandler on_icon) {
    if (auto failure = failures_.take("create")) return error(*failure);
    std::lock_guard lock(mutex_);
    // The icon's own faults come before the desktop's, as on the desktop.
    if (desc.id.empty()) return error("a tray icon needs an id");
    if (icons_.count(desc.id) != 0) return error("the tray icon " + desc.id + " exists already");
    // Checked last, so a duplicate id is reported as such even with no host.
    if (!host_present_) return error(kNoTrayHostText);
    icons_.emplace(desc.id, Icon{desc, std::move(on_menu), std::move(on_icon)});
    return {};
}

Result<void> HeadlessTray::remove(const std::string& id) {
    if (auto failure = failures_.take("remove")) return error(*failure);
    std::lock_guard lock(mutex_);
    if (icons_.erase(id) == 0) return error("the tray icon " + id + " does not exist");
    return {};
}

bool HeadlessTray::has_host() {
    std::lock_guard lock(mutex_);
    return host_present_;
}

void HeadlessTray::set_host_present(bool present) {
    std::lock_guard lock(mutex_);
    // Icons created earlier stay and can still be clicked after the host goes away.
    host_present_ = present;
}

std::optional<TraySpec> HeadlessTray::icon(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = icons_.find(id);
    if (found == icons_.end()) return std::nullopt;
    return found->second.desc;
}

bool HeadlessTray::choose(const std::string& icon_id, const std::string& item_id) {
    TrayMenuHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = icons_.find(icon_id);
        if (found == icons_.end()) return false;
        bool known = false;
        // One enabled entry with the id is enough; a disabled one is treated as missing.
        for (const auto& item : found->second.desc.menu) known = known || (item.id == item_id && item.enabled);
        if (!known) return false;
        handler = found->second.on_menu;
    }
    if (handler) handler(item_id);
    // True means the item could be chosen, even if the icon has no menu handler to call.
    return true;
}

bool HeadlessTray::click(const std::string& icon_id, const TrayEvent& event) {
    TrayIconHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto found = icons_.find(icon_id);
        if (found == icons_.end()) return false;
        handler = found->second.on_icon;
    }
    if (handler) handler(event);
    return true;
}

}  // namespace halvorin::framework::headless
