/*
 * Pins the values compiled into this build and the names and numbers of the enums. The tests
 * compare the compiled configuration with the build constants, then run its two domains through
 * the link functions that use them, so a domain those rules cannot handle fails here first.
 */
#include "halvorin/core/config.hpp"

#include <gtest/gtest.h>

#include "halvorin/core/links.hpp"

namespace halvorin {
namespace {

TEST(ConfigTest, CompiledConfigurationHasThisBuildsValues) {
    auto config = compiled_app_host_config();
    ASSERT_TRUE(config.has_value());
    // The project's version, as the build writes it.
    EXPECT_EQ(format_version(config->version), build::kVersion);
    EXPECT_EQ(config->store, StoreChannel::direct);
    EXPECT_EQ(config->platform, Platform::macos);
    EXPECT_EQ(config->catalog_file, std::optional<std::string>("catalog-cache.json"));
    EXPECT_EQ(config->apps_domain, build::apps_domain());
    EXPECT_EQ(config->service_domain, build::service_domain());
}

TEST(ConfigTest, BuildDomainsFollowTheDomainRules) {
    auto config = compiled_app_host_config();
    ASSERT_TRUE(config.has_value());
    for (const std::string& domain : {config->apps_domain, config->service_domain}) {
        EXPECT_TRUE(has_reserved_label(domain)) << domain;
        auto url = Url::parse("https://" + domain + "/");
        ASSERT_TRUE(url.has_value()) << domain;
        // Equal only if the domain is already in the form the parser gives back, with no port or
        // path in it.
        EXPECT_EQ(url->host(), std::optional<std::string_view>(domain)) << "not a lower-case host name";
    }
    // The service's host must not read as an app under the apps domain.
    EXPECT_FALSE(app_slug_of_host(config->apps_domain, config->service_domain));
    EXPECT_TRUE(host_is_within(*config, config->service_domain));
    EXPECT_TRUE(app_page_url(config->apps_domain, "maps", std::nullopt).has_value());
}

TEST(ConfigTest, EnumNames) {
    EXPECT_EQ(store_channel_name(StoreChannel::appstore), "appstore");
    EXPECT_EQ(store_channel_name(StoreChannel::play), "play");
    EXPECT_EQ(store_channel_name(StoreChannel::direct), "direct");
    EXPECT_EQ(platform_name(Platform::ios), "ios");
    EXPECT_EQ(platform_name(Platform::android), "android");
    EXPECT_EQ(platform_name(Platform::macos), "macos");
    EXPECT_EQ(platform_name(Platform::windows), "windows");
    EXPECT_EQ(platform_name(Platform::linux_), "linux");
    // The numbers are pinned as well as the names, so putting a new value in the middle fails
    // here.
    EXPECT_EQ(static_cast<int>(StoreChannel::direct), 2);
    EXPECT_EQ(static_cast<int>(Platform::macos), 2);
    EXPECT_EQ(static_cast<int>(Platform::linux_), 4);
}

}  // namespace
}  // namespace halvorin
