#pragma once
// The launcher's account switch: which account the app pages run under. A change
// is kept in memory and in "app-account", and every open app window is hidden,
// then closed 2.5 s later, so that no page goes on under the old account.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// How long hidden app windows stay before they are closed.
inline constexpr std::chrono::milliseconds kAccountSwitchWait{2500};

// Launcher command `app_account`: `user` is an account id, or none for signed
// out. Answers null; an unchanged account answers at once. A change blocks the
// calling thread for the switch: run it on the blocking pool.
Result<json::OrderedJson, HostError> app_account(const framework::App& app, std::string_view caller_label,
                                                 std::optional<std::string> user);

// Hides every app window, waits, then closes each; holds window_lock throughout.
void run_account_switch_pass(const framework::App& app);

}  // namespace halvorin::app_host
