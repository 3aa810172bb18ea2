#pragma once
// The default shortcut icon as built into the shell: a 192 by 192 RGBA PNG.

#include <string_view>

namespace halvorin::app_host::embedded {

std::string_view default_shortcut_icon();

}  // namespace halvorin::app_host::embedded
