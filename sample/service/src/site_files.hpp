#pragma once
// The sample's pages, scripts and icons, built in from sample/service/site.

#include <string_view>
#include <vector>

namespace halvorin::sample {

struct SiteFile {
    std::string_view path;  // relative to the site folder, e.g. "apps/notes/app.js"
    std::string_view bytes;
};

const std::vector<SiteFile>& site_files();

}  // namespace halvorin::sample
