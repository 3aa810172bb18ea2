#include "halvorin/app_host/usage.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "app_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::eventually;
using testing::start_test_app;
using testing::TempDir;

std::vector<Stretch> usage_lines(const TempDir& dir) {
    std::vector<Stretch> lines;
    std::string text = dir.read("usage.jsonl");
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (auto line = parse_stretch_line(text.substr(start, end - start))) lines.push_back(*line);
        start = end + 1;
    }
    return lines;
}

class UsageSampling : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = start_test_app();
        ASSERT_NE(test_, nullptr);
    }
    const framework::App& app() const { return *test_->app; }
    void advance(std::int64_t ms) { test_->fake->advance_ms(ms); }
    std::vector<Stretch> lines() const { return usage_lines(test_->dir); }

    std::unique_ptr<testing::TestApp> test_;
};

TEST_F(UsageSampling, TicksAWindowInFrontAndClosesItsStretchOnBlur) {
    usage_focus_switch(app(), "notes", Focus::Gained);
    for (int minute = 0; minute < 5; ++minute) {
        advance(60'000);
        usage_tick(app());
    }
    advance(25'000);
    usage_focus_switch(app(), "notes", Focus::Lost);
    const std::int64_t at = test_->fake->wall;
    // The closing line waits for the next tick (or the exit), in case the
    // window takes the focus back.
    EXPECT_EQ(lines().size(), 5u);
    advance(60'000);
    usage_tick(app());

    auto got = lines();
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got[i].app, "notes");
        EXPECT_EQ(got[i].ms, 60'000u);
        EXPECT_EQ(got[i].v, i == 0 ? 1u : 0u);
    }
    EXPECT_EQ(got[5].ms, 25'000u);
    EXPECT_EQ(got[5].at, at);
}

TEST_F(UsageSampling, SwitchingWindowsStartsANewVisit) {
    usage_focus_switch(app(), "notes", Focus::Gained);
    advance(10'000);
    usage_focus_switch(app(), "_tool-maps", Focus::Gained);
    advance(60'000);
    usage_tick(app());
    auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].app, "notes");
    EXPECT_EQ(got[0].ms, 10'000u);
    EXPECT_EQ(got[1].app, "maps");
    EXPECT_EQ(got[1].v, 1u);
}

// Each link handed to a window moves the focus: the repeated stretches of
// each window fold into one line and one visit until the next tick, up to a
// line's longest.
TEST_F(UsageSampling, RepeatedStretchesOfEachWindowFoldIntoOneLineUntilTheTick) {
    usage_focus_switch(app(), "notes", Focus::Gained);
    for (int link = 0; link < 2'000; ++link) {
        advance(100);
        usage_focus_switch(app(), link % 2 == 0 ? "tasks" : "notes", Focus::Gained);
    }
    advance(500);
    usage_focus_switch(app(), "_launcher", Focus::Gained);
    advance(700);
    usage_focus_switch(app(), "_launcher", Focus::Lost);
    const std::int64_t at = test_->fake->wall;
    EXPECT_TRUE(lines().empty());
    usage_tick(app());
    auto got = lines();
    struct Line {
        std::string app;
        std::uint64_t ms;
        std::uint32_t v;
    };
    // In the order of the labels: "_launcher", "notes", "tasks".
    const Line wanted[] = {{"launcher", 700, 1}, {"notes", 100'500, 1}, {"tasks", 100'000, 1}};
    ASSERT_EQ(got.size(), std::size(wanted));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].app, wanted[i].app) << i;
        EXPECT_EQ(got[i].ms, wanted[i].ms) << i;
        EXPECT_EQ(got[i].v, wanted[i].v) << i;
    }
    EXPECT_EQ(got[0].at, at);

    // More than a line holds: the next line starts with the stretch that did
    // not fit, and says whether a visit began with it. Here each link began
    // one (the window took the focus anew), so each line counts one.
    usage_focus_switch(app(), "notes", Focus::Gained);
    for (int link = 0; link < 2'500; ++link) {
        advance(100);
        usage_focus_switch(app(), "notes", Focus::Lost);
        usage_focus_switch(app(), "notes", Focus::Gained);
    }
    usage_focus_switch(app(), "notes", Focus::Lost);
    usage_tick(app());
    got = lines();
    ASSERT_EQ(got.size(), 6u);
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(got[i].ms, i < 5 ? 120'000u : 10'000u) << i;
        EXPECT_EQ(got[i].v, 1u) << i;
    }
}

// A line left full by one visit, then the window is visited again before the
// tick: the new line begins that visit and is marked so.
TEST_F(UsageSampling, ALineBegunByAVisitKeepsItsMarkWhenTheHeldLineIsFull) {
    // One visit of 110 s with no tick between (the usage thread held up).
    usage_focus_switch(app(), "notes", Focus::Gained);
    advance(110'000);
    usage_focus_switch(app(), "maps", Focus::Gained);
    // Back to notes for 30 s: a visit of its own, which the held line cannot take.
    advance(5'000);
    usage_focus_switch(app(), "notes", Focus::Gained);
    advance(30'000);
    usage_focus_switch(app(), "notes", Focus::Lost);
    usage_tick(app());
    std::vector<Stretch> notes;
    for (const auto& line : lines()) {
        if (line.app == "notes") notes.push_back(line);
    }
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].ms, 110'000u);
    EXPECT_EQ(notes[0].v, 1u);
    EXPECT_EQ(notes[1].ms, 30'000u);
    EXPECT_EQ(notes[1].v, 1u);
}

TEST_F(UsageSampling, LosingTheFocusOfAnotherWindowChangesNothing) {
    usage_focus_switch(app(), "notes", Focus::Gained);
    advance(5'000);
    usage_focus_switch(app(), "maps", Focus::Lost);
    EXPECT_TRUE(lines().empty());
    advance(5'000);
    usage_tick(app());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].ms, 10'000u);
}

TEST_F(UsageSampling, AGapLongerThanTwoMinutesCountsNothing) {
    usage_focus_switch(app(), "notes", Focus::Gained);
    advance(120'001);
    usage_tick(app());
    EXPECT_TRUE(lines().empty());
    advance(120'000);
    usage_tick(app());
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].ms, 120'000u);
}

TEST_F(UsageSampling, TheUsageThreadTicksEverySixtySeconds) {
    usage_focus_switch(app(), "notes", Focus::Gained);
    advance(60'000);
    // The thread may not sleep yet when time first moves: keep moving it.
    EXPECT_TRUE(eventually([&] {
        app().runtime().advance(std::chrono::seconds(60));
        return !lines().empty();
    }));
    ASSERT_GE(lines().size(), 1u);
    EXPECT_EQ(lines()[0].ms, 60'000u);
}

TEST(UsageClockRules, WithoutADataDirectoryIncrementsAreDropped) {
    FakeClock fake;
    UsageClock clock(fake.clock());
    EXPECT_FALSE(switch_usage_clock(clock, "notes", Focus::Gained));
    fake.advance_ms(30'000);
    auto increment = tick_usage_clock(clock);
    ASSERT_TRUE(increment);
    record_usage_increment(std::nullopt, *increment, 1);
    // The stretch moved on all the same.
    fake.advance_ms(1'000);
    EXPECT_EQ(tick_usage_clock(clock)->ms, 1'000u);
}

TEST(UsageClockRules, WritesTheIncrementUnderTheWindowsAppName) {
    TempDir dir;
    record_usage_increment(dir.path(), StretchIncrement{"_launcher", 1'500, true}, 42);
    record_usage_increment(dir.path(), StretchIncrement{"u-mine", 500, false}, 43);
    auto got = usage_lines(dir);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Stretch{"launcher", 42, 1'500, 1}));
    EXPECT_EQ(got[1], (Stretch{"built", 43, 500, 0}));
}

}  // namespace
}  // namespace halvorin::app_host
