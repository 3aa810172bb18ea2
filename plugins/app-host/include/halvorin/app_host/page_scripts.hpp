#pragma once
// What an app window's page gets before its own scripts run: the per-account
// page-storage script, the frozen shell descriptor __HALVORIN_SHELL__ and the
// bridge channel __HALVORIN_BRIDGE__, joined into one script for the main frame.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin::app_host {

inline constexpr std::string_view kBridgeScheme = "halvorin-bridge";
inline constexpr std::string_view kShareCacheName = "halvorin-share-inbox";
inline constexpr int kBridgeProtocol = 1;

// The account app pages belong to, as the page sees it: not known yet, signed
// out (no value), or the per-app account value of the signed-in account.
struct PageAccount {
    bool known = false;
    std::optional<std::string> value;

    static PageAccount not_known() { return {}; }
    static PageAccount signed_out() { return {true, std::nullopt}; }
    static PageAccount scoped(std::string value) { return {true, std::move(value)}; }
};

// The page's account from the shell's account (none: signed out) and the slug.
PageAccount page_account(std::optional<std::string_view> account_id, std::string_view slug);

// {"version","protocol","platform","store","capabilities","account"} in that
// order; "account" is left out while the account is not known. Fails with
// "bad shell version" when the configured version does not read back.
Result<json::OrderedJson, HostError> shell_descriptor(const AppHostConfig& config,
                                                      const std::vector<std::string>& device,
                                                      const PageAccount& account);

// Where the bridge channel posts: "halvorin-bridge://localhost/", or
// "http://halvorin-bridge.localhost/" on windows.
std::string bridge_endpoint(Platform platform);

// Empty while the account is not known.
std::string account_script(const PageAccount& account, std::string_view slug);
std::string descriptor_script(const json::OrderedJson& descriptor);
std::string bridge_script(Platform platform);

// The three scripts joined by line feeds in the order account, descriptor, bridge.
Result<std::string, HostError> app_init_script(const AppHostConfig& config, std::string_view slug,
                                               const std::vector<std::string>& device,
                                               const PageAccount& account);

}  // namespace halvorin::app_host
