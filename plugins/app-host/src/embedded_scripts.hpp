#pragma once
// The page scripts as built into the shell, placeholders still in place.

#include <string_view>

namespace halvorin::app_host::embedded {

std::string_view account_script_template();     // __ACCOUNT__, __SHARE_CACHE__, __SLUG__
std::string_view descriptor_script_template();  // __DESCRIPTOR__
std::string_view bridge_script_template();      // __ENDPOINT__
std::string_view signing_in_badge_script();
std::string_view signing_in_badge_removal_script();
std::string_view back_hook_script();

}  // namespace halvorin::app_host::embedded
