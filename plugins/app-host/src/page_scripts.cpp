/*
 * Builds the init script of an app page from three embedded templates: the account first, then the
 * shell descriptor, then the bridge endpoint. Each template is filled by replacing its
 * placeholders with text. Only the descriptor can fail, and its error is returned in place of the
 * whole script.
 */
#include "halvorin/app_host/page_scripts.hpp"

#include "embedded_scripts.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

namespace {

// The search goes on after the inserted value, so a value that contains the placeholder is not
// expanded again: replacing a with aa in ba gives baa and stops. The placeholder must not be
// empty, since an empty one matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

std::string json_string_literal(std::string_view text) { return json::dump_compact(json::Json(std::string(text))); }

}  // namespace

// A missing account id and one that cannot be scoped to this slug both end as signed out, so an
// unscoped id is not passed on.
PageAccount page_account(std::optional<std::string_view> account_id, std::string_view slug) {
    if (!account_id) return PageAccount::signed_out();
    auto scoped = scoped_account_id(account_id, slug);
    if (!scoped) return PageAccount::signed_out();
    return PageAccount::scoped(std::move(*scoped));
}

Result<json::OrderedJson, HostError> shell_descriptor(const AppHostConfig& config,
                                                      const std::vector<std::string>& device,
                                                      const PageAccount& account) {
    auto version_text = format_version(config.version);
    // The capability states are computed from the same text that the descriptor reports, so the
    // two cannot disagree about the version.
    auto version = parse_version(version_text);
    if (!version) return err(HostError::failed("bad shell version"));

    json::OrderedJson capabilities = json::OrderedJson::object();
    auto states = descriptor_capability_states(config.platform, *version, builtin_capability_states(device));
    for (const auto& [name, entry] : states) {
        json::OrderedJson member = json::OrderedJson::object();
        member["version"] = entry.version;
        member["state"] = std::string(capability_state_text(entry.state));
        capabilities[name] = std::move(member);
    }

    json::OrderedJson descriptor = json::OrderedJson::object();
    descriptor["version"] = version_text;
    descriptor["protocol"] = kBridgeProtocol;
    descriptor["platform"] = std::string(platform_name(config.platform));
    descriptor["store"] = std::string(store_channel_name(config.store));
    descriptor["capabilities"] = std::move(capabilities);
    // The member has three forms: left out when the account is not known, null when it is known to
    // be absent, and a string otherwise.
    if (account.known) {
        descriptor["account"] = account.value ? json::OrderedJson(*account.value) : json::OrderedJson(nullptr);
    }
    return descriptor;
}

std::string bridge_endpoint(Platform platform) {
    if (platform == Platform::windows) return "http://" + std::string(kBridgeScheme) + ".localhost/";
    return std::string(kBridgeScheme) + "://localhost/";
}

std::string account_script(const PageAccount& account, std::string_view slug) {
    // An account that is not known adds no script at all, rather than one that says null.
    if (!account.known) return {};
    std::string script(embedded::account_script_template());
    replace_all(script, "__ACCOUNT__", account.value ? json_string_literal(*account.value) : "null");
    replace_all(script, "__SHARE_CACHE__", kShareCacheName);
    replace_all(script, "__SLUG__", slug);
    return script;
}

std::string descriptor_script(const json::OrderedJson& descriptor) {
    std::string script(embedded::descriptor_script_template());
    // Encoded twice: the inner dump gives JSON text, and the outer one quotes and escapes that
    // text as a string literal. The object {"a":1} goes in as "{\"a\":1}", so the script receives
    // a string, not an object.
    replace_all(script, "__DESCRIPTOR__", json_string_literal(json::dump_compact(descriptor)));
    return script;
}

std::string bridge_script(Platform platform) {
    std::string script(embedded::bridge_script_template());
    replace_all(script, "__ENDPOINT__", json_string_literal(bridge_endpoint(platform)));
    return script;
}

Result<std::string, HostError> app_init_script(const AppHostConfig& config, std::string_view slug,
                                               const std::vector<std::string>& device,
                                               const PageAccount& account) {
    auto descriptor = shell_descriptor(config, device, account);
    if (!descriptor) return err(descriptor.error());
    return account_script(account, slug) + "\n" + descriptor_script(*descriptor) + "\n" + bridge_script(config.platform);
}

}  // namespace halvorin::app_host
