/*
 * Answers the launcher's three advertising commands with fixed replies that say no ad is
 * available, after checking the caller's label, and lists them as rows for the command table.
 */
#include "halvorin/app_host/ads.hpp"

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/store.hpp"

namespace halvorin::app_host {

// `show` is read and then unused: there is no banner to show or hide.
Result<json::OrderedJson, HostError> set_ads(framework::App&, std::string_view caller_label, bool,
                                             const std::optional<std::string>& user_id) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    // An absent id passes; a present one must be 36 characters, each a hex digit or hyphen, so an
    // empty text is refused.
    if (user_id && !is_store_user_id(*user_id)) return err(HostError::not_a_launcher_page());
    json::OrderedJson answer = json::OrderedJson::object();
    answer["bannerHeight"] = 0u;
    answer["privacyOptions"] = false;
    return answer;
}

Result<json::OrderedJson, HostError> show_rewarded_ad(framework::App&, std::string_view caller_label) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    json::OrderedJson answer = json::OrderedJson::object();
    // Having no ad is a successful answer, not a HostError; only a caller other than the launcher
    // gets an error.
    answer["earned"] = false;
    answer["reason"] = "unavailable";
    return answer;
}

Result<json::OrderedJson, HostError> ad_privacy(framework::App&, std::string_view caller_label) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    return json::OrderedJson(nullptr);
}

std::vector<CommandRow> ads_command_rows() {
    // The argument readers stand in the order of set_ads's parameters after the app and caller
    // label: "show", then "userId".
    return {
        command_row("set_ads", CommandMode::async, set_ads, arg::flag("show"), arg::optional_text("userId")),
        command_row("show_rewarded_ad", CommandMode::async, show_rewarded_ad),
        command_row("ad_privacy", CommandMode::async, ad_privacy),
    };
}

}  // namespace halvorin::app_host
