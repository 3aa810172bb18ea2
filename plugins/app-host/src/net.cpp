#include "halvorin/app_host/net.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/mac_push.hpp"
#include "halvorin/app_host/push_state.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/shortcuts.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::size_t kMinPushTokenChars = 64;
constexpr std::size_t kMaxPushTokenChars = 200;

// The pair's value when the key occurs exactly once.
std::optional<std::string> single_query_value(const Url& url, std::string_view key) {
    QueryPairReader reader(url);
    auto value = query_value(reader, key);
    if (!value || query_value(reader, key)) return std::nullopt;
    return value;
}

void forget_pending(PendingSignIns& sign_ins, std::string_view slug) {
    sign_ins.entries.erase(std::string(slug));
    std::erase(sign_ins.order, slug);
}

Result<json::OrderedJson, HostError> refuse_sign_in(const framework::App& app, std::string_view slug) {
    auto& state = app.state().get<AppHostState>();
    std::optional<PendingSignIn> removed;
    {
        std::lock_guard lock(state.sign_ins.mutex);
        auto found = state.sign_ins.value.entries.find(std::string(slug));
        if (found != state.sign_ins.value.entries.end() && found->second.taken) {
            removed = std::move(found->second);
            forget_pending(state.sign_ins.value, slug);
        }
    }
    if (removed) fail_app_sign_in(app, slug, *removed, kSignInRefusedMessage);
    return json::OrderedJson(nullptr);
}

}  // namespace

Result<json::OrderedJson, HostError> take_app_sign_in(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto& state = app.state().get<AppHostState>();
    std::lock_guard lock(state.sign_ins.mutex);
    auto& sign_ins = state.sign_ins.value;
    while (!sign_ins.order.empty()) {
        std::string slug = std::move(sign_ins.order.front());
        sign_ins.order.pop_front();
        auto found = sign_ins.entries.find(slug);
        if (found == sign_ins.entries.end()) continue;
        // Out of the order but still kept: only a handed-out sign-in can be finished.
        found->second.taken = true;
        json::OrderedJson reply = json::OrderedJson::object();
        reply["slug"] = slug;
        reply["url"] = found->second.url.href();
        return reply;
    }
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> finish_app_sign_in(const framework::App& app, std::string_view caller,
                                                        std::string_view slug_text,
                                                        const std::optional<std::string>& callback) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    if (!callback) return refuse_sign_in(app, *slug);

    auto& state = app.state().get<AppHostState>();
    const std::string& apps_domain = state.config.apps_domain;
    auto url = Url::parse(*callback);
    if (!url || !url->query() || !is_app_auth_callback(apps_domain, *slug, *url)) {
        return err(HostError::not_a_launcher_page());
    }
    auto code = single_query_value(*url, "code");
    auto given_state = single_query_value(*url, "state");
    if (!code || !given_state) return err(HostError::not_a_launcher_page());

    std::optional<Url> result;
    std::uint64_t instance = 0;
    {
        std::lock_guard lock(state.sign_ins.mutex);
        auto found = state.sign_ins.value.entries.find(*slug);
        // Not ours to finish: nothing moves and the sign-in stays as it was.
        if (found == state.sign_ins.value.entries.end() || !found->second.taken ||
            found->second.request.state != *given_state) {
            return json::OrderedJson(nullptr);
        }
        // Only the code travels on; the URL the app sees is rebuilt from its own request.
        auto rebuilt = read_auth_callback(apps_domain, *slug, found->second.request, *code);
        if (!rebuilt) return err(HostError::not_a_launcher_page());
        result = std::move(*rebuilt);
        instance = found->second.instance;
        forget_pending(state.sign_ins.value, *slug);
    }
    std::fprintf(stderr, "app-host: %s signed in\n", slug->c_str());
    deliver_sign_in_result(app, *slug, instance, *result);
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> push_token(const framework::App& app, std::string_view caller,
                                                macos_push::PushSystem& system, std::chrono::milliseconds wait) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto push = app.state().shared<MacPush>();
    if (!push || !push->installed) return json::OrderedJson(nullptr);

    // A new registration forgets the error of the last one; a token is kept.
    if (!push->registered.exchange(true)) {
        {
            std::lock_guard lock(push->slot.mutex);
            push->slot.value.error.reset();
        }
        push->cond.notify_all();
    }
    if (auto refused = post_push_registration(app, system)) return err(HostError::failed(std::move(*refused)));

    std::optional<std::string> token;
    {
        std::lock_guard lock(push->slot.mutex);
        token = push->slot.value.token;
    }
    if (!token) token = wait_for_push_token(*push, wait);
    if (!token || token->size() < kMinPushTokenChars || token->size() > kMaxPushTokenChars) {
        return json::OrderedJson(nullptr);
    }

    json::OrderedJson reply = json::OrderedJson::object();
    reply["token"] = std::move(*token);
    reply["platform"] = "macos";
    if (auto executable = app.paths().executable_path()) {
        if (auto environment = read_push_environment(*executable)) reply["environment"] = std::move(*environment);
    }
    return reply;
}

Result<json::OrderedJson, HostError> push_signed_in(const framework::App& app, std::string_view caller,
                                                    bool signed_in, const std::optional<std::string>&,
                                                    macos_push::PushSystem& system) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (signed_in) return json::OrderedJson(nullptr);
    auto push = app.state().shared<MacPush>();
    if (!push || !push->registered.exchange(false)) return json::OrderedJson(nullptr);
    {
        std::lock_guard lock(push->slot.mutex);
        push->slot.value.token.reset();
        push->slot.value.error.reset();
    }
    push->cond.notify_all();
    if (auto refused = post_push_unregistration(app, system)) return err(HostError::failed(std::move(*refused)));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> push_registered(const framework::App&, std::string_view caller, bool, bool,
                                                     std::optional<bool>) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    return json::OrderedJson(nullptr);
}

bool is_account_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxAccountNameBytes && !utf8::has_control(name);
}

Result<json::OrderedJson, HostError> system_account(const framework::App&, std::string_view caller,
                                                    const std::optional<std::string>& name) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    if (name && !is_account_name(*name)) return err(HostError::not_a_launcher_page());
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> open_dev_app(const framework::App&, std::string_view caller,
                                                  std::string_view, std::string_view) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    return err(HostError::not_a_launcher_page());
}

std::vector<CommandRow> fetch_command_rows() { return {}; }

std::vector<CommandRow> app_sign_in_command_rows() {
    return {
        command_row("take_app_sign_in", CommandMode::async, take_app_sign_in),
        command_row("finish_app_sign_in", CommandMode::async, finish_app_sign_in, arg::text("slug"),
                    arg::optional_text("callback")),
    };
}

std::vector<CommandRow> push_command_rows() {
    return {
        command_row("push_token", CommandMode::blocking,
                    [](framework::App& app, std::string_view label) { return push_token(app, label); }),
        command_row(
            "push_signed_in", CommandMode::async,
            [](framework::App& app, std::string_view label, bool signed_in, std::optional<std::string> user) {
                return push_signed_in(app, label, signed_in, user);
            },
            arg::flag("signedIn"), arg::optional_text("user")),
        command_row("push_registered", CommandMode::async, push_registered, arg::flag("registered"),
                    arg::flag("wanted"), arg::optional_flag("refused")),
    };
}

std::vector<CommandRow> account_name_command_rows() {
    return {
        command_row("system_account", CommandMode::async, system_account, arg::optional_text("name")),
        command_row("open_dev_app", CommandMode::async, open_dev_app, arg::text("slug"), arg::text("url")),
    };
}

// App icons and shortcut pins.

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kIconsFolder = "/icons/";
constexpr std::string_view kPngExtension = ".png";
constexpr std::size_t kMaxIconNameBytes = 80;

bool from_launcher(std::string_view caller_label) { return caller_label == kLauncherLabel; }

bool is_success(long status) { return status >= 200 && status <= 299; }

// One client per call; each request reads at most its own kind's limit.
HttpClient icon_client(const AppHostConfig& config, std::size_t body_limit) {
    return HttpClient({shell_user_agent(config.version, config.platform), kIconTimeout, body_limit});
}

std::string app_origin(const AppHostConfig& config, std::string_view slug) {
    return "https://" + std::string(slug) + "." + config.apps_domain;
}

bool is_icon_src(std::string_view src) {
    if (src.size() < kIconsFolder.size() + kPngExtension.size()) return false;
    if (!src.starts_with(kIconsFolder) || !src.ends_with(kPngExtension)) return false;
    std::string_view name = src.substr(kIconsFolder.size(), src.size() - kIconsFolder.size() - kPngExtension.size());
    return name.size() <= kMaxIconNameBytes &&
           std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool is_any_purpose(const json::Json& icon) {
    auto purpose = icon.find("purpose");
    if (purpose == icon.end() || !purpose->is_string()) return true;
    auto words = split(purpose->get_ref<const std::string&>(), ' ');
    return std::find(words.begin(), words.end(), "any") != words.end();
}

bool is_usable_manifest_icon(const json::Json& icon) {
    if (!icon.is_object()) return false;
    auto src = icon.find("src");
    auto sizes = icon.find("sizes");
    return src != icon.end() && src->is_string() && is_icon_src(src->get_ref<const std::string&>()) &&
           sizes != icon.end() && sizes->is_string() && sizes->get_ref<const std::string&>() == "192x192" &&
           is_any_purpose(icon);
}

std::optional<std::string> icon_of(const HttpResponse& response) {
    if (is_success(response.status) && is_icon(response.body)) return response.body;
    return std::nullopt;
}

json::OrderedJson icon_bytes_json(std::string_view png) {
    json::OrderedJson bytes = json::OrderedJson::array();
    bytes.get_ref<json::OrderedJson::array_t&>().reserve(png.size());
    for (unsigned char byte : png) bytes.push_back(byte);
    return bytes;
}

bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '+' || c == '/' || c == '='; });
}

std::optional<fs::path> resolved(framework::Result<fs::path> folder) {
    if (!folder) return std::nullopt;
    return *folder;
}

// The file work never throws on its own paths; an exception (memory) counts as
// a write that did not happen.
bool write_shortcut_quietly(std::string_view slug, std::string_view name, const std::optional<fs::path>& applications,
                            const std::optional<fs::path>& icon_store, const std::optional<std::string>& png,
                            const std::optional<fs::path>& program) {
    try {
        return write_shortcut_bundle(slug, name, applications, icon_store, png, program);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool is_icon(std::string_view bytes) {
    return bytes.size() >= kPngSignature.size() && bytes.size() <= kMaxIconBytes && bytes.starts_with(kPngSignature);
}

std::optional<std::string> pick_manifest_icon(std::string_view manifest_text) {
    if (manifest_text.size() > kMaxManifestBytes) return std::nullopt;
    auto manifest = json::parse_strict(manifest_text);
    if (!manifest || !manifest->is_object()) return std::nullopt;
    auto icons = manifest->find("icons");
    if (icons == manifest->end() || !icons->is_array()) return std::nullopt;
    for (const auto& icon : *icons) {
        if (is_usable_manifest_icon(icon)) return icon.at("src").get<std::string>();
    }
    return std::nullopt;
}

Result<std::optional<std::string>, HttpError> download_app_icon(const AppHostConfig& config, std::string_view slug) {
    const std::string origin = app_origin(config, slug);
    const HttpClient icons = icon_client(config, kMaxIconBytes);

    auto first = icons.send({"GET", origin + "/icon-192.png", {}, {}});
    if (!first) return err(std::move(first).error());
    if (auto icon = icon_of(*first)) return icon;

    auto manifest = icon_client(config, kMaxManifestBytes).send({"GET", origin + "/manifest.webmanifest", {}, {}});
    if (!manifest) return err(std::move(manifest).error());
    if (!is_success(manifest->status)) return std::optional<std::string>();
    auto src = pick_manifest_icon(manifest->body);
    if (!src) return std::optional<std::string>();

    auto picked = icons.send({"GET", origin + *src, {}, {}});
    if (!picked) return err(std::move(picked).error());
    return icon_of(*picked);
}

Result<json::OrderedJson, HostError> app_icon(framework::App& app, std::string_view caller_label,
                                              const std::string& slug_text) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    const auto& state = app.state().get<AppHostState>();
    if (!find_app(state, *slug)) return err(HostError::unknown_app());
    auto icon = download_app_icon(state.config, *slug);
    if (!icon) return err(HostError::failed(icon.error().message));
    if (!*icon) return json::OrderedJson(nullptr);
    return icon_bytes_json(**icon);
}

// The launcher's copy is checked, never decoded or stored: this platform keeps
// no icons from it.
Result<json::OrderedJson, HostError> keep_icon(framework::App& app, std::string_view caller_label,
                                               const std::string& slug_text, const std::string& png) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    if (png.size() > kMaxIconBytes || !is_base64_text(png)) return err(HostError::not_a_launcher_page());
    if (!find_app(app.state().get<AppHostState>(), *slug)) return err(HostError::unknown_app());
    return json::OrderedJson(false);
}

Result<json::OrderedJson, HostError> pin_shortcut(framework::App& app, std::string_view caller_label,
                                                  const std::string& slug_text, const std::string& name) {
    if (!from_launcher(caller_label)) return err(HostError::launcher_only());
    auto slug = parse_slug(slug_text);
    if (!slug) return err(slug.error());
    if (!is_shortcut_name(name)) return err(HostError::not_a_launcher_page());
    const auto& state = app.state().get<AppHostState>();
    auto record = find_app(state, *slug);  // its locks are released on return
    if (!record) return err(HostError::unknown_app());
    if (state.config.store == StoreChannel::appstore) return json::OrderedJson(false);

    auto applications = resolved(app.paths().applications_dir());
    auto data_dir = resolved(app.paths().app_data_dir());
    std::optional<fs::path> icon_store;
    if (data_dir) icon_store = *data_dir / kShortcutIconFolder;

    // A failed download is no failure of the pin: the default icon stands in.
    std::optional<std::string> png;
    if (!record->web) {
        auto icon = download_app_icon(state.config, *slug);
        if (icon && *icon && is_icon(**icon)) png = std::move(**icon);
    }
    auto program = resolved(app.paths().executable_path());
    return json::OrderedJson(write_shortcut_quietly(*slug, name, applications, icon_store, png, program));
}

std::vector<CommandRow> icon_command_rows() {
    return {
        command_row("app_icon", CommandMode::blocking, app_icon, arg::text("slug")),
        command_row("keep_icon", CommandMode::async, keep_icon, arg::text("slug"), arg::text("png")),
        command_row("pin_shortcut", CommandMode::blocking, pin_shortcut, arg::text("slug"), arg::text("name")),
    };
}

}  // namespace halvorin::app_host
