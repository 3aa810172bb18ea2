// The sample's hosts and catalogue, from the build's own settings, so the shell
// built beside it takes every entry.

#include <string_view>

#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/sample/service.hpp"

namespace halvorin::sample {

namespace {

std::string host_of(std::string_view origin) {
    constexpr std::string_view kHttps = "https://";
    if (origin.substr(0, kHttps.size()) == kHttps) origin.remove_prefix(kHttps.size());
    return std::string(origin);
}

// Ends without a slash, so callers add a path that starts with one, as app_entry does for the
// icon.
std::string app_origin(std::string_view slug) {
    return "https://" + std::string(slug) + "." + std::string(build::apps_domain());
}

// Fills in the defaults of an installable app; sample_catalog then overwrites category and device
// for the entries that differ.
json::Json app_entry(std::string_view slug, std::string_view name, std::string_view description,
                     std::string_view colour) {
    return {{"slug", slug},
            {"name", name},
            {"description", description},
            {"icon", app_origin(slug) + "/icon-192.png"},
            {"themeColor", colour},
            {"installable", "standalone"},
            {"category", "productivity"},
            {"device", {"device:notify.ask"}}};
}

}  // namespace

// Duplicates are kept, and the order is fixed: the three service hosts, then apps, then frames.
std::vector<std::string> SampleHosts::all() const {
    std::vector<std::string> hosts = {web, api, downloads};
    hosts.insert(hosts.end(), apps.begin(), apps.end());
    hosts.insert(hosts.end(), frames.begin(), frames.end());
    return hosts;
}

// Takes no test apps, so frames is left empty here.
SampleHosts sample_hosts() {
    SampleHosts hosts;
    hosts.web = host_of(build::web_origin());
    hosts.api = host_of(build::api_origin());
    hosts.downloads = HALVORIN_DOWNLOADS_HOST;
    // "notes" has to stay first: the window memory benchmark takes apps.front() as the host of the
    // Notes page.
    for (const char* slug : {"notes", "timer", "maps"}) {
        hosts.apps.push_back(std::string(slug) + "." + std::string(build::apps_domain()));
    }
    return hosts;
}

std::string sample_email() { return "sample@" + std::string(build::service_domain()); }

std::string sample_catalog(const std::vector<SampleTestApp>& test_apps) {
    json::Json maps = app_entry("maps", "Maps", "Find your way.", "#1f9d55");
    maps["category"] = "travel";
    maps["device"] = json::Json::array();
    maps["opens"] = "update";
    // Written out by hand because it shares little with app_entry: its icon is empty, it has no
    // device key, and sample_hosts lists no host for it.
    json::Json convert = {{"slug", "convert"},     {"name", "Convert"},     {"description", "Convert units."},
                          {"icon", ""},            {"themeColor", "#7b3fe4"}, {"installable", "web"},
                          {"category", "tools"}};
    json::Json catalog = {{"entries",
                           {app_entry("notes", "Notes", "Jot things down.", "#f5a400"),
                            app_entry("timer", "Timer", "Count down and get reminded.", "#2f5bff"), convert,
                            maps}}};
    for (const auto& app : test_apps) {
        json::Json entry = app_entry(app.slug, app.name, app.description, app.theme_colour);
        entry["category"] = "developer";
        // An empty array replaces the default notification entry, so the key is still present.
        entry["device"] = json::Json::array();
        catalog["entries"].push_back(std::move(entry));
    }
    return json::dump_compact(catalog);
}

}  // namespace halvorin::sample
