// The compiled configuration.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "halvorin/app/config.hpp"
#include "halvorin/app/embedded.hpp"
#include "halvorin/app/launcher_keys.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/minisign.hpp"

namespace halvorin::app {
namespace {

// Each row pairs a text with the value it must parse to, and nullopt marks a text that must be
// refused. An accepted row is also formatted back, so the parser and the formatter are held to
// each other.
TEST(SemVer, ParsesStrictSemanticVersions) {
    struct Case {
        const char* text;
        std::optional<SemVer> parsed;
    };
    // Leading zeros decide several rows: "01.3.4" and "0.3.4-01" are refused because a numeric
    // part may not start with zero, while build metadata such as "007" may and is kept as text.
    // The last row has a major number above the 64-bit maximum of 18446744073709551615, so it must
    // be refused, not wrapped round.
    const Case cases[] = {
        {"0.3.4", SemVer{0, 3, 4, "", ""}},
        {"0.3.4-beta.1", SemVer{0, 3, 4, "beta.1", ""}},
        {"0.3.10000", SemVer{0, 3, 10000, "", ""}},
        {"1.2.3-rc.1+build.007", SemVer{1, 2, 3, "rc.1", "build.007"}},
        {"0.3", std::nullopt},
        {"0.3.4.5", std::nullopt},
        {"01.3.4", std::nullopt},
        {"0.3.4-01", std::nullopt},
        {"0.3.4-", std::nullopt},
        {"0.3.4+", std::nullopt},
        {"0.3.4-a..b", std::nullopt},
        {"0.3.x", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_semver(c.text), c.parsed) << c.text;
        // Only accepted rows have a value to format; dereferencing a nullopt row would be
        // undefined.
        if (c.parsed) {
            EXPECT_EQ(format_semver(*c.parsed), c.text);
        }
    }
}

TEST(CompiledConfiguration, CarriesTheShellsIdentityWindowAndPackage) {
    auto context = assemble_context(launcher_table());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->app.identifier, "halvorin.example");
    // The identifier is checked against the literal and against the build's service domain, so
    // changing either one alone fails here.
    EXPECT_EQ(context->app.identifier, build::service_domain());
    EXPECT_EQ(context->app.product_name, "Halvorin");
    EXPECT_EQ(context->app.version, build::kVersion);
    EXPECT_EQ(context->package.name, "Halvorin");
    EXPECT_EQ(context->package.package_name, "halvorin-shell");
    // The package holds the version as parsed numbers and the app holds it as text; formatting the
    // first must give the same string as the build constant.
    EXPECT_EQ(format_semver(context->package.version), build::kVersion);
    EXPECT_TRUE(context->package.authors.empty());
    EXPECT_FALSE(context->package.description.empty());

    // ASSERT stops the test here, because the next line reads element 0.
    ASSERT_EQ(context->app.windows.size(), 1u);
    const framework::WindowDesc& launcher = context->app.windows[0];
    EXPECT_EQ(launcher.label, "_launcher");
    EXPECT_EQ(launcher.url, "index.html");
    EXPECT_EQ(launcher.title, "Halvorin");
    EXPECT_EQ(launcher.inner_size.width, 960);
    EXPECT_EQ(launcher.inner_size.height, 700);
    ASSERT_TRUE(launcher.min_size);
    EXPECT_EQ(launcher.min_size->width, 360);
    EXPECT_EQ(launcher.min_size->height, 480);
    EXPECT_TRUE(launcher.centred);
    EXPECT_FALSE(launcher.user_agent);
    EXPECT_TRUE(launcher.visible);
    EXPECT_TRUE(launcher.focused);

    EXPECT_EQ(context->icon.width, 32);
    EXPECT_EQ(context->icon.height, 32);
    // 32 x 32 pixels at four RGBA bytes each make 4096.
    EXPECT_EQ(context->icon.rgba.size(), 4096u);
    // ElementsAre also fixes the order, so moving an icon in the list fails as surely as removing
    // one.
    EXPECT_THAT(context->packaging.icons,
                ::testing::ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                       "icons/icon.png", "icons/icon.icns", "icons/icon.ico"));
    EXPECT_EQ(context->packaging.bundle_minimum_system, "10.13");
    EXPECT_EQ(context->packaging.executable_minimum_system, "11.0");
    EXPECT_EQ(context->packaging.disk_image_window.width, 660);
    EXPECT_EQ(context->packaging.disk_image_app.x, 180);
    EXPECT_EQ(context->packaging.disk_image_applications_link.x, 480);
}

TEST(CompiledConfiguration, AVersionThatIsNotSemanticIsAPanicOfTheAssembly) {
    // "0.3" has no patch number, so the assembly hands back a result that tests false. A
    // pre-release such as "0.3.4-beta.1" is semantic and passes through unchanged.
    EXPECT_FALSE(assemble_context(launcher_table(), "0.3"));
    auto pre = assemble_context(launcher_table(), "0.3.4-beta.1");
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->app.version, "0.3.4-beta.1");
}

TEST(CompiledConfiguration, ThePolicyHoldsExactlyItsFourteenDirectives) {
    const auto csp = launcher_csp();
    // The count closes the list: connect-src, img-src, six 'none', five 'self' and style-src-attr
    // make 14, so an extra directive fails here even though no lookup below names it.
    EXPECT_EQ(csp.size(), 14u);
    EXPECT_EQ(csp.at("connect-src"),
              "'self' halvorin-ipc: halvorin-ipc://localhost https://api.halvorin.example "
              "https://beacon.halvorin.example");
    EXPECT_EQ(csp.at("img-src"), "'self' data: https://*.apps.halvorin.example");
    for (const char* none : {"base-uri", "default-src", "form-action", "frame-ancestors", "frame-src", "object-src"}) {
        EXPECT_EQ(csp.at(none), "'none'") << none;
    }
    for (const char* self : {"font-src", "manifest-src", "script-src", "style-src", "worker-src"}) {
        EXPECT_EQ(csp.at(self), "'self'") << self;
    }
    // Inline style attributes are let through by this directive alone; style-src itself stays at
    // 'self'.
    EXPECT_EQ(csp.at("style-src-attr"), "'unsafe-inline'");
}

TEST(CompiledConfiguration, PluginSections) {
    auto context = assemble_context(launcher_table());
    ASSERT_TRUE(context);
    // Comparing the whole compact dump pins the section exactly, so an added key or a reordered
    // array fails too.
    EXPECT_EQ(json::dump_compact(context->plugins["deep-link"]),
              R"({"desktop":{"schemes":["halvorin"]},"mobile":[{"host":"auth","pathPrefix":["/callback"],)"
              R"("scheme":["halvorin"]},{"host":"open","scheme":["halvorin"]}]})");
    const auto& updater = context->plugins["updater"];
    EXPECT_EQ(json::dump_compact(updater["endpoints"]), R"(["https://downloads.halvorin.example/updates/latest.json"])");
    EXPECT_EQ(json::dump_compact(updater["windows"]), R"({"installMode":"passive"})");
    // The signing key is a build setting, empty unless releases are signed.
    const std::string pubkey = updater["pubkey"].get<std::string>();
    // With a key set, the setting is base64 of a whole minisign key file, so the decoded text must
    // open with that file's comment line.
    if (!pubkey.empty()) {
        auto key_file = base64_decode(pubkey);
        ASSERT_TRUE(key_file);
        EXPECT_TRUE(key_file->starts_with("untrusted comment: "));
    }
}

TEST(CompiledConfiguration, TheCapabilityListGrantsTheSixtyCommandsToTheLauncherOnly) {
    const auto& names = launcher_command_names();
    EXPECT_EQ(names.size(), 60u);
    // The four-iterator form of std::equal also compares lengths, so lists of different size give
    // false instead of reading past the shorter one.
    EXPECT_TRUE(std::equal(names.begin(), names.end(), app_host::kLauncherCommands.begin(),
                           app_host::kLauncherCommands.end()));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // is_sorted accepts equal neighbours; the set drops them, so a size of 60 proves that no name
    // is repeated.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 60u);

    const auto list = launcher_capabilities();
    // The loop indexes the grants by the position of the names, so the sizes must match first, and
    // grant i must belong to name i.
    ASSERT_EQ(list.grants().size(), 60u);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& grant = list.grants()[i];
        EXPECT_EQ(grant.permission, "plugin:app-host|" + names[i]);
        EXPECT_THAT(grant.windows, ::testing::ElementsAre("_launcher"));
        EXPECT_TRUE(grant.local_only);
        EXPECT_TRUE(list.allows(grant.permission, "_launcher", true));
        // The same permission and window are refused once the last argument, whether the caller is
        // local, turns false.
        EXPECT_FALSE(list.allows(grant.permission, "_launcher", false));
        EXPECT_FALSE(list.allows(grant.permission, "notes", true));
        EXPECT_FALSE(list.allows(grant.permission, "_tool-convert", true));
    }
    // Being the launcher and local is not enough: a permission without a grant is refused.
    EXPECT_FALSE(list.allows("plugin:opener|open_url", "_launcher", true));
}

}  // namespace
}  // namespace halvorin::app

namespace halvorin::app {
namespace {

// A minisign public-key file as the build settings give it: standard base64.
std::string key_setting(std::uint8_t id) {
    // The id fills the bytes so that different ids give different keys: key_setting(1) has a key
    // id of all 1 and key bytes of all 2.
    minisign::PublicKey key;
    key.algorithm = {'E', 'd'};
    key.key_id.fill(id);
    key.key.fill(static_cast<std::uint8_t>(id + 1));
    // The key line is already base64 inside the file text, and the whole text is then encoded once
    // more.
    return base64_encode("untrusted comment: minisign public key\n" + minisign::public_key_base64(key) + "\n");
}

// The result has three outcomes: a value that holds nothing means updates are off, a value that
// holds settings means on, and an error means the build settings are refused.
TEST(LauncherUpdateSettings, OffByDefaultAndOnlyWithKeysAndAnHttpsFolder) {
    EXPECT_TRUE(built_launcher_updates().keys.empty());
    EXPECT_TRUE(built_launcher_updates().base_url.empty());
    auto off = launcher_update_settings(built_launcher_updates(), 5, StoreChannel::direct);
    ASSERT_TRUE(off.ok());
    EXPECT_FALSE(off->has_value());

    auto two = launcher_update_settings({key_setting(1) + ", " + key_setting(2), "https://cdn.example/launcher"}, 5,
                                        StoreChannel::direct);
    ASSERT_TRUE(two.ok()) << two.error();
    ASSERT_TRUE(two->has_value());
    const auto& settings = **two;
    ASSERT_EQ(settings.keys.size(), 2u);
    // The space after the comma in the input is gone, and each key file is reduced to its bare key
    // line.
    EXPECT_EQ(settings.keys_text, minisign::public_key_base64(settings.keys[0]) + "," +
                                      minisign::public_key_base64(settings.keys[1]));
    // The folder was given without a final slash, and the settings add it.
    EXPECT_EQ(settings.base_url, "https://cdn.example/launcher/");
    EXPECT_EQ(settings.embedded_sequence, 5u);

    // Half a configuration, keys without a folder or a folder without keys, is an error and not
    // "off". The next three rows have a usable key, so the folder is what fails: plain http, a
    // user name in the URL, no URL at all. The last has a good folder, so its key text is what
    // fails.
    const LauncherUpdateBuild refused[] = {
        {key_setting(1), ""},
        {"", "https://cdn.example/launcher/"},
        {key_setting(1), "http://cdn.example/launcher/"},
        {key_setting(1), "https://user@cdn.example/launcher/"},
        {key_setting(1), "not a url"},
        {"bm90IGEga2V5", "https://cdn.example/launcher/"},
    };
    for (const auto& build : refused) {
        EXPECT_FALSE(launcher_update_settings(build, 5, StoreChannel::direct).ok()) << build.keys << " " << build.base_url;
    }
}

TEST(LauncherUpdateSettings, TheBuiltInSequenceIsTheOneTheLauncherBuildRecords) {
    const EmbeddedAssets assets;
    auto record = json::parse_strict(*assets.get("/launcher-build.json"));
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(embedded_launcher_sequence(assets), (*record)["sequence"].get<std::uint64_t>());
    // A negative sequence must give nullopt; converted to an unsigned 64-bit number, -1 would
    // become the highest sequence possible.
    const framework::MapAssetProvider negative(std::map<std::string, std::string>{{"/launcher-build.json", "{\"sequence\":-1}"}});
    EXPECT_EQ(embedded_launcher_sequence(negative), std::nullopt);
}

}  // namespace
}  // namespace halvorin::app
