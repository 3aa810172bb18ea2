#pragma once
// The ads commands: no ad service is reachable on this platform, so after their
// checks they answer that no ad is shown and nothing was earned.

#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

Result<json::OrderedJson, HostError> set_ads(framework::App& app, std::string_view caller_label, bool show,
                                             const std::optional<std::string>& user_id);
Result<json::OrderedJson, HostError> show_rewarded_ad(framework::App& app, std::string_view caller_label);
Result<json::OrderedJson, HostError> ad_privacy(framework::App& app, std::string_view caller_label);

}  // namespace halvorin::app_host
