#include "halvorin/app_host/user_apps.hpp"

#include <algorithm>
#include <mutex>

#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/presentation.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::string_view kDevicePrefix = "device:";

Result<std::string, std::string> required_text(const json::Json& value, std::string_view member) {
    auto text = json::as_text(value);
    if (!text) return err("\"" + std::string(member) + "\" must be a text");
    return std::string(*text);
}

Result<std::vector<std::string>, std::string> device_list(const json::Json& value) {
    std::vector<std::string> device;
    if (value.is_null()) return device;
    if (!value.is_array()) return err(std::string("\"device\" must be a list of texts"));
    device.reserve(value.size());
    for (const json::Json& item : value) {
        auto text = json::as_text(item);
        if (!text) return err(std::string("\"device\" must be a list of texts"));
        device.emplace_back(*text);
    }
    return device;
}

// "#rrggbb" in lower case, or the empty text.
std::string theme_colour(std::string_view text) {
    if (!is_hex_colour(text)) return {};
    return ascii_lower(text);
}

bool is_declarable_device(std::string_view text) {
    if (!text.starts_with(kDevicePrefix)) return false;
    const CapabilityEntry* entry = find_capability(text.substr(kDevicePrefix.size()));
    return entry != nullptr && entry->declarable;
}

json::Json kept_devices(const std::vector<std::string>& device) {
    json::Json kept = json::Json::array();
    const std::size_t looked_at = std::min(device.size(), kMaxUserAppDevices);
    for (std::size_t i = 0; i < looked_at; ++i) {
        const std::string& text = device[i];
        if (!is_declarable_device(text)) continue;
        if (std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
        kept.push_back(text);
    }
    return kept;
}

json::Json kept_presentation(const std::optional<json::Json>& presentation) {
    if (!presentation || !presentation->is_object()) return nullptr;
    if (json::dump_compact(*presentation).size() > kMaxUserAppPresentationBytes) return nullptr;
    return *presentation;
}

}  // namespace

Result<UserAppIn, std::string> read_user_app_in(const json::Json& value) {
    auto fields = json::record_fields(value, {"slug", "name", "category", "themeColor", "device", "presentation"});
    if (!fields) return err(std::string("an app must be an object or a list of its values"));
    const auto& f = *fields;
    UserAppIn entry;
    auto slug = required_text(*f[0], "slug");
    if (!slug) return err(slug.error());
    auto name = required_text(*f[1], "name");
    if (!name) return err(name.error());
    auto category = required_text(*f[2], "category");
    if (!category) return err(category.error());
    auto colour = required_text(*f[3], "themeColor");
    if (!colour) return err(colour.error());
    auto device = device_list(*f[4]);
    if (!device) return err(device.error());
    entry.slug = std::move(*slug);
    entry.name = std::move(*name);
    entry.category = std::move(*category);
    entry.themeColor = std::move(*colour);
    entry.device = std::move(*device);
    if (!f[5]->is_null()) entry.presentation = *f[5];
    return entry;
}

Result<std::vector<UserAppIn>, std::string> read_user_apps_in(const json::Json& value) {
    if (!value.is_array()) return err(std::string("the apps must be a list"));
    std::vector<UserAppIn> apps;
    apps.reserve(value.size());
    for (const json::Json& item : value) {
        auto entry = read_user_app_in(item);
        if (!entry) return err(entry.error());
        apps.push_back(std::move(*entry));
    }
    return apps;
}

json::Json user_app_record(const UserAppIn& entry) {
    json::Json record = json::Json::object();
    record["slug"] = entry.slug;
    record["name"] = clean_display_text(entry.name);
    record["category"] = entry.category == "game" ? "game" : "app";
    record["themeColor"] = theme_colour(entry.themeColor);
    record["installable"] = "standalone";
    record["device"] = kept_devices(entry.device);
    record["presentation"] = kept_presentation(entry.presentation);
    return record;
}

Result<json::OrderedJson, HostError> set_user_apps(const framework::App& app, std::string_view caller,
                                                   const std::vector<UserAppIn>& apps) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    // Built without the lock; the lock only swaps the whole map.
    UserApps fresh;
    const std::size_t looked_at = std::min(apps.size(), kMaxUserApps);
    for (std::size_t i = 0; i < looked_at; ++i) {
        const UserAppIn& entry = apps[i];
        if (!entry.slug.starts_with("u-") || !check_slug(entry.slug)) continue;
        fresh.insert_or_assign(entry.slug, user_app_record(entry));
    }
    const std::size_t count = fresh.size();
    auto& state = app.state().get<AppHostState>();
    {
        std::lock_guard lock(state.user_apps.mutex);
        state.user_apps.value.swap(fresh);
    }
    return json::OrderedJson(count);
}

}  // namespace halvorin::app_host
