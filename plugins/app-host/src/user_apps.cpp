/*
 * Reads the launcher's list of user apps, reduces each entry to a record of checked values and
 * replaces the stored map with the result. Reading is strict about types and names the member that
 * is wrong, while building the record is lenient: unsuitable values are dropped or replaced by a
 * default. set_user_apps builds the new map on its own and takes the lock only for the swap.
 */
#include "halvorin/app_host/user_apps.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/presentation.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::string_view kDevicePrefix = "device:";

// The order is part of the format: an entry in array form is read by these positions, and the code
// below uses the same indices.
constexpr std::array<std::string_view, 6> kEntryMembers = {"slug",   "name",   "category",
                                                          "themeColor", "device", "presentation"};

// A member the entry holds at all: by name in object form, by place in array form.
bool has_member(const json::Json& entry, std::size_t index) {
    // Tells a missing member from one that is null. A null name is reported as having the wrong
    // type, an absent one as a missing field.
    return entry.is_array() ? index < entry.size() : entry.contains(std::string(kEntryMembers[index]));
}

std::string mistyped(std::size_t index, std::string_view expected, const json::Json& found) {
    return "`" + std::string(kEntryMembers[index]) + "`: expected " + std::string(expected) + ", found " +
           std::string(member::type_name(found));
}

Result<std::string, std::string> required_text(const json::Json& entry, std::size_t index, const json::Json& value) {
    if (!has_member(entry, index)) return err("missing field `" + std::string(kEntryMembers[index]) + "`");
    auto text = json::as_text(value);
    if (!text) return err(mistyped(index, "a string", value));
    return std::string(*text);
}

Result<std::vector<std::string>, std::string> device_list(const json::Json& value) {
    // The position of "device" in kEntryMembers; the two must stay in step.
    constexpr std::size_t kDevice = 4;
    std::vector<std::string> device;
    // Null gives an empty list, and so does a missing member, since this function does not ask
    // has_member.
    if (value.is_null()) return device;
    if (!value.is_array()) return err(mistyped(kDevice, "an array", value));
    device.reserve(value.size());
    for (const json::Json& item : value) {
        auto text = json::as_text(item);
        if (!text) return err(mistyped(kDevice, "a list of strings", value));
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
    // Looks up what follows the prefix. The capability has to be known and also marked as
    // declarable.
    const CapabilityEntry* entry = find_capability(text.substr(kDevicePrefix.size()));
    return entry != nullptr && entry->declarable;
}

json::Json kept_devices(const std::vector<std::string>& device) {
    json::Json kept = json::Json::array();
    // The limit counts entries looked at, not entries kept: if it were 4 and the first two were
    // unknown, at most two could remain.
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
    // The size is that of the compact form, so spacing in the input does not count. An object over
    // the limit is dropped whole, as cutting it would change its meaning.
    if (json::dump_compact(*presentation).size() > kMaxUserAppPresentationBytes) return nullptr;
    return *presentation;
}

}  // namespace

Result<UserAppIn, std::string> read_user_app_in(const json::Json& value) {
    auto fields = json::record_fields(value, {kEntryMembers[0], kEntryMembers[1], kEntryMembers[2],
                                              kEntryMembers[3], kEntryMembers[4], kEntryMembers[5]});
    if (!fields) {
        if (value.is_array()) return err(std::string("expected at most 6 values, found ") + std::to_string(value.size()));
        return err("expected an object or an array, found " + std::string(member::type_name(value)));
    }
    const auto& f = *fields;
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The first four members are required texts, checked in order, and the first bad one ends
        // the reading.
        auto text = required_text(value, i, *f[i]);
        if (!text) return err(text.error());
        texts[i] = std::move(*text);
    }
    auto device = device_list(*f[4]);
    if (!device) return err(device.error());
    UserAppIn entry{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]), std::move(texts[3]),
                    std::move(*device), std::nullopt};
    // An explicit null is treated like a missing presentation: the optional stays empty.
    if (!f[5]->is_null()) entry.presentation = *f[5];
    return entry;
}

Result<std::vector<UserAppIn>, std::string> read_user_apps_in(const json::Json& value) {
    if (!value.is_array()) return err("expected an array, found " + std::string(member::type_name(value)));
    std::vector<UserAppIn> apps;
    apps.reserve(value.size());
    for (const json::Json& item : value) {
        auto entry = read_user_app_in(item);
        // One bad entry refuses the whole list, so no partial list is returned.
        if (!entry) return err(entry.error());
        apps.push_back(std::move(*entry));
    }
    return apps;
}

json::Json user_app_record(const UserAppIn& entry) {
    json::Json record = json::Json::object();
    record["slug"] = entry.slug;
    record["name"] = clean_display_text(entry.name);
    // Any category other than "game" becomes "app", so no unknown value reaches the record.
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
        // Unsuitable slugs are passed over without an error but still use up a place under the
        // limit. The "u-" prefix also makes with_handoff_param leave an address alone.
        if (!entry.slug.starts_with("u-") || !check_slug(entry.slug)) continue;
        // A later entry with the same slug replaces the earlier one, so three entries with two
        // distinct slugs give a count of 2.
        fresh.insert_or_assign(entry.slug, user_app_record(entry));
    }
    // Must be read before the swap, after which `fresh` holds the old map.
    const std::size_t count = fresh.size();
    auto& state = app.state().get<AppHostState>();
    {
        std::lock_guard lock(state.user_apps.mutex);
        // Replaces the whole map, so apps absent from the new list are gone. The old records are
        // freed when the function returns, after the lock is released.
        state.user_apps.value.swap(fresh);
    }
    return json::OrderedJson(count);
}

std::vector<CommandRow> user_app_command_rows() {
    return {
        command_row("set_user_apps", CommandMode::async, set_user_apps, arg::records("apps", read_user_app_in)),
    };
}

}  // namespace halvorin::app_host
