/*
 * Checks the exact text of each host error listed, that its JSON form is that same text as a bare
 * string, and that the slug parser reports refusals through such an error.
 */
#include "halvorin/app_host/errors.hpp"

#include <gtest/gtest.h>

namespace halvorin::app_host {
namespace {

TEST(HostError, ShowsItsText) {
    struct Case { HostError error; const char* text; };
    // The argument of not_implemented is appended to a fixed sentence, while the last four pass
    // their text through unchanged.
    const Case cases[] = {
        {HostError::not_an_app_slug(), "not an app slug"},
        {HostError::not_a_path_inside_the_app(), "not a path inside the app"},
        {HostError::not_a_launcher_page(), "not a page the launcher opens outside itself"},
        {HostError::unknown_app(), "unknown app"},
        {HostError::launcher_only(), "only the launcher may do this"},
        {HostError::not_implemented("the App Store"), "not implemented on this platform yet: the App Store"},
        {HostError::catalog("Status(404)"), "Status(404)"},
        {usage_io_error("No such file or directory"), "No such file or directory"},
        {crash_io_error("Permission denied"), "Permission denied"},
        {window_error_text("window not found"), "window not found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_host_error(c.error), c.text);
        EXPECT_EQ(host_error_to_json(c.error), json::Json(c.text));
    }
    // Both makers give back the same text, so only the kind tells a usage failure from a crash
    // failure.
    EXPECT_EQ(usage_io_error("x").kind, HostError::Kind::Io);
    EXPECT_EQ(crash_io_error("x").kind, HostError::Kind::Failed);
}

TEST(HostError, ParseSlugRefusesWhatTheSlugRuleRefuses) {
    EXPECT_EQ(parse_slug("maps").value(), "maps");
    // Upper case is refused, not folded to lower case.
    auto upper = parse_slug("Maps");
    ASSERT_FALSE(upper.ok());
    EXPECT_EQ(describe_host_error(upper.error()), "not an app slug");
}

}  // namespace
}  // namespace halvorin::app_host
