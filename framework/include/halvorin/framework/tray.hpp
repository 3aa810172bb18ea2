#pragma once
// The tray icon with its menu. Events arrive on the main thread, as far as the
// desktop's tray host reports them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::optional<std::string> icon_path;  // an image file; none for the default icon
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = false;
};

enum class MouseButton { left, right, middle };
enum class TrayEventKind { click, double_click, enter, move, leave };
struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;  // clicks only
    bool down = false;                       // clicks: pressed (true) or released
};

using TrayMenuHandler = std::function<void(const std::string& id)>;
using TrayIconHandler = std::function<void(const TrayEvent& event)>;

inline constexpr const char* kNoTrayHostText = "no tray host is running";

class Tray {
public:
    virtual ~Tray() = default;
    // Makes the icon; fails with kNoTrayHostText when the desktop shows no tray.
    virtual Result<void> create(const TraySpec& desc, TrayMenuHandler on_menu, TrayIconHandler on_icon) = 0;
    virtual Result<void> remove(const std::string& id) = 0;
    // Whether the desktop shows a tray now, so that an icon can be made.
    virtual bool has_host() = 0;
};

}  // namespace halvorin::framework
