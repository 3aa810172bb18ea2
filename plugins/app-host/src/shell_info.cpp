/*
 * Tells the launcher about the shell it runs in and lets it read or change start at login. The
 * three commands refuse other callers before they touch any state. The two autostart commands then
 * check the store channel, and only after that look up the service. A change is answered with the
 * state read back from the service, so the launcher sees what really holds rather than what it
 * asked for.
 */
#include "halvorin/app_host/shell_info.hpp"

#include <filesystem>
#include <system_error>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/usage.hpp"
#include "halvorin/framework/autostart.hpp"

namespace halvorin::app_host {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoAutostart = "start at login is not available";

// A failed look-up counts as missing.
bool usage_known_beside(const std::optional<fs::path>& file) {
    // Without a handoff path, or with a bare file name that has no folder part, there is nowhere
    // to look, and the answer is no.
    if (!file || !file->has_parent_path()) return false;
    std::error_code ec;
    // The error_code overload reports failure through `ec` instead of throwing.
    return fs::exists(file->parent_path() / kUsageKnownName, ec) && !ec;
}

bool autostart_offered(const AppHostConfig& config) { return config.store == StoreChannel::direct; }

// The pointer refers to the service held in the app's state, so callers use it but must not delete
// it. A missing service becomes an error here, which spares callers a null check.
Result<framework::Autostart*, HostError> autostart_service(const framework::App& app) {
    auto* service = app.state().try_get<framework::Autostart>();
    if (service == nullptr) return err(HostError::failed(std::string(kNoAutostart)));
    return service;
}

Result<json::OrderedJson, HostError> current_autostart(framework::Autostart& service) {
    auto enabled = service.is_enabled();
    if (!enabled) return err(HostError::failed(enabled.error().text));
    // This point is reached only with a service in hand, hence the fixed true.
    return autostart_state_json({true, *enabled});
}

}  // namespace

json::OrderedJson shell_info_json(const ShellInfo& info) {
    json::OrderedJson out = json::OrderedJson::object();
    out["platform"] = info.platform;
    out["version"] = info.version;
    out["store"] = info.store;
    out["fresh"] = info.fresh;
    out["clearsDevice"] = info.clearsDevice;
    out["toolSession"] = info.toolSession;
    out["builder"] = info.builder;
    out["purchases"] = info.purchases;
    return out;
}

// Fields that are not assigned here, such as clearsDevice, toolSession and purchases, keep the
// defaults that ShellInfo gives them.
ShellInfo read_shell_info(const AppHostState& state) {
    const AppHostConfig& config = state.config;
    ShellInfo info;
    info.platform = std::string(platform_name(config.platform));
    info.version = format_version(config.version);
    info.store = std::string(store_channel_name(config.store));
    // The usage marker overrules the loaded flag: if `state.fresh` is true but the marker lies
    // beside the handoff file, the result is false. Without a handoff path the loaded flag decides
    // alone.
    info.fresh = state.fresh && !usage_known_beside(state.handoff_path);
    // Both conditions must hold: Android from another channel gives false.
    info.builder = config.platform == Platform::android && config.store == StoreChannel::play;
    return info;
}

json::OrderedJson autostart_state_json(const AutostartState& state) {
    json::OrderedJson out = json::OrderedJson::object();
    out["supported"] = state.supported;
    out["enabled"] = state.enabled;
    return out;
}

Result<json::OrderedJson, HostError> shell_info(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    return shell_info_json(read_shell_info(app.state().get<AppHostState>()));
}

Result<json::OrderedJson, HostError> set_autostart(const framework::App& app, std::string_view caller, bool enabled) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    // Where autostart is not offered, the launcher gets a default state as a normal answer, not an
    // error. The service is not looked up at all.
    if (!autostart_offered(app.state().get<AppHostState>().config)) return autostart_state_json({});
    auto service = autostart_service(app);
    if (!service) return err(service.error());
    auto changed = enabled ? (*service)->enable() : (*service)->disable();
    // A failed change ends here with the service's own text, and the state is not read back.
    if (!changed) return err(HostError::failed(changed.error().text));
    return current_autostart(**service);
}

Result<json::OrderedJson, HostError> autostart_state(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (!autostart_offered(app.state().get<AppHostState>().config)) return autostart_state_json({});
    auto service = autostart_service(app);
    if (!service) return err(service.error());
    return current_autostart(**service);
}

// The start-at-login service writes and reads a desktop entry: on the blocking pool.
std::vector<CommandRow> shell_info_command_rows() {
    return {
        command_row("shell_info", CommandMode::async, shell_info),
        command_row("set_autostart", CommandMode::blocking, set_autostart, arg::flag("enabled")),
        command_row("autostart_state", CommandMode::blocking, autostart_state),
    };
}

}  // namespace halvorin::app_host
