#pragma once
// The tray icon on a Linux desktop: a StatusNotifierItem (Ayatana AppIndicator)
// shown by the desktop's tray host. The host draws the icon and opens its menu
// on a click itself; it reports menu choices, not clicks on the icon.

#include <map>
#include <memory>
#include <mutex>

#include "halvorin/framework/tray.hpp"

namespace halvorin::framework::gtk {

class IndicatorTray : public Tray {
public:
    IndicatorTray();
    ~IndicatorTray() override;

    Result<void> create(const TraySpec& desc, TrayMenuHandler on_menu, TrayIconHandler on_icon) override;
    Result<void> remove(const std::string& id) override;
    bool has_host() override { return host_present(); }

    // Whether the session bus has a tray host (a StatusNotifierWatcher).
    static bool host_present();

private:
    struct Icon;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Icon>> icons_;
};

}  // namespace halvorin::framework::gtk
