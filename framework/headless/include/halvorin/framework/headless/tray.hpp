#pragma once
// A tray without a screen: icons kept as made; clicks and menu choices played
// by tests.

#include <map>
#include <mutex>

#include "halvorin/framework/headless/script.hpp"
#include "halvorin/framework/tray.hpp"

namespace halvorin::framework::headless {

class HeadlessTray : public Tray {
public:
    Result<void> create(const TraySpec& desc, TrayMenuHandler on_menu, TrayIconHandler on_icon) override;
    Result<void> remove(const std::string& id) override;
    bool has_host() override;

    // Whether the desktop shows a tray (default: yes).
    void set_host_present(bool present);
    std::optional<TraySpec> icon(const std::string& id) const;
    // False when there is no such icon or menu item.
    bool choose(const std::string& icon_id, const std::string& item_id);
    bool click(const std::string& icon_id, const TrayEvent& event);
    // Ops: "create", "remove".
    void fail_next(const std::string& op, std::string text) { failures_.fail_next(op, std::move(text)); }

private:
    struct Icon {
        TraySpec desc;
        TrayMenuHandler on_menu;
        TrayIconHandler on_icon;
    };
    mutable std::mutex mutex_;
    bool host_present_ = true;
    std::map<std::string, Icon> icons_;
    Failures failures_;
};

}  // namespace halvorin::framework::headless
