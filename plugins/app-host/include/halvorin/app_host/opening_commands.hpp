#pragma once
// The launcher's opening commands: app and tool windows (open, show, hide,
// close) and the service pages it may open in the system browser.

#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// The built-in tool that exists only on Android's Play channel.
inline constexpr std::string_view kBuiltInTool = "app-builder";

Result<json::OrderedJson, HostError> open_app(framework::App& app, std::string_view label, std::string_view slug,
                                              const std::optional<std::string>& path);
Result<json::OrderedJson, HostError> open_tool(framework::App& app, std::string_view label, std::string_view slug,
                                               const std::optional<std::string>& name);
Result<json::OrderedJson, HostError> show_app(framework::App& app, std::string_view label, std::string_view slug);
Result<json::OrderedJson, HostError> hide_app(framework::App& app, std::string_view label, std::string_view slug);
Result<json::OrderedJson, HostError> close_app(framework::App& app, std::string_view label, std::string_view slug);

// Whether the launcher may open the page in the browser on this store channel:
// the account, pricing, legal and app pages of the web site and the Play
// subscription page, each compared as a whole text.
bool is_external_page(StoreChannel store, std::string_view url);

// Opens an allowed page on the calling thread (a blocking-pool thread).
Result<json::OrderedJson, HostError> open_external(framework::App& app, std::string_view label,
                                                   std::string_view url);

}  // namespace halvorin::app_host
