/*
 * Compares the text of the scripts built for an app page: an account part, a shell descriptor and
 * the bridge, joined in that order. The descriptor comes from the config, the declared device
 * capabilities and the account, and is quoted as JSON inside a fixed line of JavaScript. An
 * account is scoped, signed out or not known, and that state decides what the descriptor and the
 * account part contain.
 */
#include "halvorin/app_host/page_scripts.hpp"

#include <gtest/gtest.h>

#include "halvorin/core/broker.hpp"

namespace halvorin::app_host {
namespace {

// Sets no platform or store; the descriptor test still expects "macos" and "direct".
AppHostConfig config() {
    AppHostConfig c;
    c.apps_domain = "apps.halvorin.example";
    c.service_domain = "halvorin.example";
    c.version = {0, 3, 4};
    return c;
}

std::string descriptor_text(const PageAccount& account, std::vector<std::string> device = {"device:notify.ask"}) {
    auto descriptor = shell_descriptor(config(), device, account);
    EXPECT_TRUE(descriptor);
    return json::dump_compact(*descriptor);
}

TEST(ShellDescriptor, MembersInDeclaredOrderAndAccountByKind) {
    auto known = descriptor_text(PageAccount::scoped("abc"));
    EXPECT_TRUE(known.starts_with(R"({"version":"0.3.4","protocol":1,"platform":"macos","store":"direct","capabilities":{)"))
        << known;
    EXPECT_TRUE(known.ends_with(R"(},"account":"abc"})")) << known;
    EXPECT_TRUE(descriptor_text(PageAccount::signed_out()).ends_with(R"(},"account":null})"));
    // An account that is not known leaves the member out, which keeps it apart from the null of a
    // signed-out person. The text then ends with two braces, one closing the capabilities and one
    // the descriptor.
    auto unknown = descriptor_text(PageAccount::not_known());
    EXPECT_EQ(unknown.find("\"account\""), std::string::npos);
    EXPECT_TRUE(unknown.ends_with("}}"));
}

TEST(ShellDescriptor, CapabilitiesInNameOrderWithVersionThenState) {
    auto descriptor = *shell_descriptor(config(), {"device:notify.ask"}, PageAccount::not_known());
    const auto& capabilities = descriptor["capabilities"];
    ASSERT_TRUE(capabilities.contains("notify.ask"));
    EXPECT_EQ(json::dump_compact(capabilities["notify.ask"]), R"({"version":1,"state":"ready"})");
    // The empty string sorts before any name, so the first comparison holds; the strict order also
    // rules out a repeated name.
    std::string previous;
    for (const auto& [name, value] : capabilities.items()) {
        EXPECT_LT(previous, name);
        previous = name;
        if (name != "notify.ask") {
            EXPECT_EQ(value["state"], "unsupported_platform") << name;
        }
    }
    // A capability that was not declared stays in the descriptor and reads "disabled"; it is not
    // dropped.
    auto undeclared = *shell_descriptor(config(), {}, PageAccount::not_known());
    EXPECT_EQ(undeclared["capabilities"]["notify.ask"]["state"], "disabled");
}

TEST(ShellDescriptor, VersionThatDoesNotReadBackFails) {
    auto c = config();
    c.version = {10000, 0, 0};
    auto descriptor = shell_descriptor(c, {}, PageAccount::not_known());
    ASSERT_FALSE(descriptor);
    EXPECT_EQ(describe_host_error(descriptor.error()), "bad shell version");
    // The init script needs the descriptor, so the refused version fails it too instead of giving
    // a script without that part.
    EXPECT_FALSE(app_init_script(c, "maps", {}, PageAccount::not_known()));
}

TEST(PageScripts, DescriptorScriptIsTheFixedLineWithTheQuotedJson) {
    json::OrderedJson descriptor = json::OrderedJson::object();
    descriptor["version"] = "0.3.4";
    // The quote is escaped twice: JSON turns a"b into a\"b, and the JavaScript string literal
    // turns that into a\\\"b. JSON.parse in the page gets the first form back.
    descriptor["x"] = "a\"b";
    // The inner function visits nested objects before it freezes the outer one, so the whole tree
    // is frozen. The property is neither writable nor configurable, so later page code cannot
    // replace it.
    EXPECT_EQ(descriptor_script(descriptor),
              "(function(){try{var f=function(o){Object.getOwnPropertyNames(o).forEach(function(k){var v=o[k];"
              "if(v&&typeof v==='object')f(v)});return Object.freeze(o)};Object.defineProperty(window,"
              "'__HALVORIN_SHELL__',{value:f(JSON.parse(\"{\\\"version\\\":\\\"0.3.4\\\",\\\"x\\\":\\\"a\\\\\\\"b\\\"}\"))"
              ",writable:false,configurable:false,enumerable:true})}catch(e){}})();");
}

TEST(PageScripts, EndpointByPlatform) {
    EXPECT_EQ(bridge_endpoint(Platform::macos), "halvorin-bridge://localhost/");
    EXPECT_EQ(bridge_endpoint(Platform::linux_), "halvorin-bridge://localhost/");
    // Windows alone gets an http address, with the scheme name of the others moved into the host.
    EXPECT_EQ(bridge_endpoint(Platform::windows), "http://halvorin-bridge.localhost/");
    auto script = bridge_script(Platform::macos);
    EXPECT_NE(script.find("var endpoint = \"halvorin-bridge://localhost/\";"), std::string::npos);
    EXPECT_EQ(script.find("__ENDPOINT__"), std::string::npos);
    EXPECT_NE(script.find("'the bridge carries strings'"), std::string::npos);
    EXPECT_NE(script.find("'listen takes a function'"), std::string::npos);
}

TEST(PageScripts, AccountScriptPlaceholdersFilled) {
    EXPECT_EQ(account_script(PageAccount::not_known(), "maps"), "");
    auto signed_in = account_script(PageAccount::scoped("0123456789abcdef0123"), "maps");
    EXPECT_NE(signed_in.find("var account = \"0123456789abcdef0123\";"), std::string::npos);
    EXPECT_NE(signed_in.find("'halvorin-share-inbox'"), std::string::npos);
    // The reminders name carries the slug, so it differs from app to app, while the share inbox
    // name above has no slug in it.
    EXPECT_NE(signed_in.find("'halvorin-reminders:maps'"), std::string::npos);
    for (const char* placeholder : {"__ACCOUNT__", "__SHARE_CACHE__", "__SLUG__"}) {
        EXPECT_EQ(signed_in.find(placeholder), std::string::npos) << placeholder;
    }
    EXPECT_NE(account_script(PageAccount::signed_out(), "maps").find("var account = null;"), std::string::npos);
}

TEST(PageScripts, JoinedInOrderAccountDescriptorBridge) {
    auto c = config();
    auto unknown = *app_init_script(c, "maps", {"device:notify.ask"}, PageAccount::not_known());
    auto descriptor = descriptor_script(*shell_descriptor(c, {"device:notify.ask"}, PageAccount::not_known()));
    // The account part is empty here but its line break stays, so the joined text starts with a
    // newline.
    EXPECT_EQ(unknown, "\n" + descriptor + "\n" + bridge_script(Platform::macos));

    auto account = page_account(std::string_view("acct-1"), "maps");
    ASSERT_TRUE(account.known && account.value);
    // The page gets the id that scoped_account_id derives from the account and this slug together.
    EXPECT_EQ(*account.value, *scoped_account_id(std::string_view("acct-1"), "maps"));
    auto joined = *app_init_script(c, "maps", {}, account);
    auto account_part = account_script(account, "maps");
    EXPECT_TRUE(joined.starts_with(account_part + "\n(function(){try{var f="));

    // No account id means signed out, which is a known state without a value, unlike not_known.
    auto out = page_account(std::nullopt, "maps");
    EXPECT_TRUE(out.known);
    EXPECT_FALSE(out.value);
}

}  // namespace
}  // namespace halvorin::app_host
