#include "halvorin/app_host/mac_push.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvorin::app_host {
namespace {

using namespace std::chrono_literals;

// A clock that only moves when the code under test sleeps.
struct SleepingClock {
    MonoTime now{};
    std::vector<std::chrono::milliseconds> sleeps;
    PollClock clock() {
        return {[this] { return now; },
                [this](std::chrono::milliseconds d) {
                    sleeps.push_back(d);
                    now += d;
                }};
    }
};

struct Routed {
    std::vector<std::string> links;
    PushedLinkTarget target(std::function<bool(std::string_view)> known) {
        return {"apps.halvorin.example", std::move(known), [this](const std::string& link) { links.push_back(link); }};
    }
};

TEST(OpenPushedLink, KnownAppOpensAtOnceWithItsPath) {
    SleepingClock clock;
    Routed routed;
    open_pushed_link(routed.target([](std::string_view) { return true; }), "maps", "/", clock.clock());
    open_pushed_link(routed.target([](std::string_view) { return true; }), "maps", "/trip?id=4#top", clock.clock());
    EXPECT_TRUE(clock.sleeps.empty());
    const std::vector<std::string> want = {"https://maps.apps.halvorin.example/?from=shell",
                                           "https://maps.apps.halvorin.example/trip?from=shell&id=4#top"};
    EXPECT_EQ(routed.links, want);
}

TEST(OpenPushedLink, WaitsForTheCatalogueToListTheApp) {
    SleepingClock clock;
    Routed routed;
    const MonoTime start = clock.now;
    int asked = 0;
    open_pushed_link(routed.target([&](std::string_view slug) {
                         ++asked;
                         EXPECT_EQ(slug, "maps");
                         return clock.now - start >= 3s;
                     }),
                     "maps", "/", clock.clock());
    EXPECT_EQ(clock.now - start, 3s);
    EXPECT_EQ(asked, 13);
    for (auto d : clock.sleeps) EXPECT_EQ(d, 250ms);
    EXPECT_EQ(routed.links.size(), 1u);
}

TEST(OpenPushedLink, AnAppNeverListedIsRoutedAfterTwentySeconds) {
    SleepingClock clock;
    Routed routed;
    const MonoTime start = clock.now;
    open_pushed_link(routed.target([](std::string_view) { return false; }), "maps", "/", clock.clock());
    EXPECT_EQ(clock.now - start, 20s);
    EXPECT_EQ(clock.sleeps.size(), 80u);
    EXPECT_EQ(routed.links, std::vector<std::string>{"https://maps.apps.halvorin.example/?from=shell"});
}

TEST(OpenPushedLink, BadSlugOrPathIsDropped) {
    SleepingClock clock;
    Routed routed;
    int asked = 0;
    auto known = [&](std::string_view) { return ++asked, true; };
    for (const char* app : {"Maps", "", "-maps", "xn--maps", "maps/x"}) {
        open_pushed_link(routed.target(known), app, "/", clock.clock());
    }
    EXPECT_EQ(asked, 0);
    for (const char* path : {"//evil.example/", "x", "/a/../b", "/a%2fb", "/a b"}) {
        open_pushed_link(routed.target(known), "maps", path, clock.clock());
    }
    EXPECT_TRUE(routed.links.empty());
}

}  // namespace
}  // namespace halvorin::app_host
