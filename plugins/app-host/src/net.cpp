#include "halvorin/app_host/net.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/mac_push.hpp"
#include "halvorin/app_host/push_state.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/broker.hpp"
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

}  // namespace halvorin::app_host
