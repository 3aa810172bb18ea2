/*
 * Opens, closes and hides app windows on the headless backend, then reads back the list of open
 * apps, the window's visibility or the error text. Each test starts its own fixture, so no window
 * carries over.
 */
#include "halvorin/app_host/open_apps.hpp"

#include <gtest/gtest.h>

#include "halvorin/app_host/desktop.hpp"
#include "window_support.hpp"

namespace halvorin::app_host {
namespace {

using framework::headless::Op;
using testing::start_window_test;

TEST(OpenApps, MostRecentFirstAndForgottenWhenClosed) {
    auto w = start_window_test();
    EXPECT_TRUE(collect_open_apps(w->app()).empty());
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(open_app_window(w->app(), "notes", std::nullopt));
    // Opening maps a second time adds no second entry; it moves maps ahead of notes, which was the
    // most recent until then.
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    EXPECT_EQ(collect_open_apps(w->app()), (std::vector<std::string>{"maps", "notes"}));
    ASSERT_TRUE(close_app_window(w->app(), "maps"));
    EXPECT_EQ(collect_open_apps(w->app()), std::vector<std::string>{"notes"});
}

TEST(OpenApps, HideByLabel) {
    auto w = start_window_test();
    ASSERT_TRUE(open_app_window(w->app(), "maps", std::nullopt));
    ASSERT_TRUE(hide_app_window(w->app(), "maps"));
    EXPECT_FALSE(w->window("maps")->visible);

    auto unknown = hide_app_window(w->app(), "notes");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(describe_host_error(unknown.error()), "unknown app");

    // The window is already hidden here, yet a second hide still reaches the backend, whose
    // refusal text comes back unchanged.
    w->backend().fail_next("maps", Op::hide, "hide refused");
    auto failed = hide_app_window(w->app(), "maps");
    ASSERT_FALSE(failed);
    EXPECT_EQ(describe_host_error(failed.error()), "hide refused");
}

}  // namespace
}  // namespace halvorin::app_host
