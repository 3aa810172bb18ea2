/*
 * Maps each permission kind to a fixed lower-case name with hyphens. The returned views point at
 * string literals, so they stay valid for the whole run. The switch has no default, which lets a
 * compiler warn when a new kind is added without a name.
 */
#include "halvorin/framework/policy.hpp"

namespace halvorin::framework {

std::string_view permission_kind_name(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::microphone: return "microphone";
        case PermissionKind::camera: return "camera";
        case PermissionKind::geolocation: return "geolocation";
        case PermissionKind::notifications: return "notifications";
        case PermissionKind::clipboard_read: return "clipboard-read";
        case PermissionKind::display_capture: return "display-capture";
        case PermissionKind::midi: return "midi";
        case PermissionKind::sensors: return "sensors";
        case PermissionKind::media_key_system_access: return "media-key-system-access";
        case PermissionKind::local_fonts: return "local-fonts";
        case PermissionKind::window_management: return "window-management";
        case PermissionKind::pointer_lock: return "pointer-lock";
        case PermissionKind::automatic_downloads: return "automatic-downloads";
        case PermissionKind::file_system_access: return "file-system-access";
        case PermissionKind::autoplay: return "autoplay";
        case PermissionKind::other: return "other";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it is
    // treated like other.
    return "other";
}

}  // namespace halvorin::framework
