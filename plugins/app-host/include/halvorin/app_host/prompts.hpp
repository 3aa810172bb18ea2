#pragma once
// The texts of the shell's questions to the person: the bridge's confirmation
// prompt, the web view's device-permission prompt and the failed-download warning.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/json.hpp"

namespace halvorin::app_host {

// A blocking two-button question; only the confirming button says yes.
struct ConfirmPrompt {
    std::string title;
    std::string message;
    std::string confirm;
    std::string cancel;
    friend bool operator==(const ConfirmPrompt&, const ConfirmPrompt&) = default;
};

inline constexpr std::size_t kMaxShareTextChars = 300;

// The prompt before a tapped bridge request is carried out ("share", "print" or
// any other capability), with the app's display name.
ConfirmPrompt bridge_confirm_prompt(std::string_view app_name, std::string_view capability,
                                    const std::optional<json::Json>& args);

// The name of a web-permission kind (0 "microphone" … 15 "other"); a value
// outside the table counts as "other".
std::string_view web_permission_kind_name(std::uint8_t kind);

// What the permission prompt says of a kind; only microphone (0), camera (1) and
// geolocation (2) are ever asked.
struct PermissionText {
    std::string_view capability;  // the catalogue's name
    std::string_view noun;
    std::string_view sentence;
};
std::optional<PermissionText> permission_text(std::uint8_t kind);

// "Allow {name} to use {noun}?" with the buttons "Allow" and "Don’t allow".
ConfirmPrompt permission_prompt(std::string_view app_name, const PermissionText& text);

inline constexpr std::string_view kSaveDialogTitle = "Save file";
inline constexpr std::string_view kDownloadFailedTitle = "The download did not finish";
// "{name} could not save the file. Try again."
std::string download_failed_message(std::string_view app_name);

}  // namespace halvorin::app_host
