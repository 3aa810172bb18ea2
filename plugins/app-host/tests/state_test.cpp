/*
 * Checks the values that an AppHostState and its small helpers hold right after construction.
 * make_state moves a LoadedState in, and the tests then read the fields directly; a FakeClock
 * stands in for real time.
 */
#include "halvorin/app_host/state.hpp"

#include <gtest/gtest.h>

#include "state_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::make_state;
using testing::test_config;

TEST(AppHostState, StartsEmptyWithTheLoadedValues) {
    // Only some fields are set, to tell loaded values from those the state starts with by itself.
    LoadedState loaded;
    loaded.account = AccountSlot::signed_out();
    loaded.handoff = HandoffSlot{"v1.AAAAAAAA.BBBBBBBB.0", 3};
    loaded.fresh = true;
    loaded.grants[{"notes", "camera"}] = GrantState::denied;
    auto state = make_state(std::move(loaded));
    EXPECT_EQ(state->next_window_id.load(), 1u);
    EXPECT_EQ(state->account.value, AccountSlot::signed_out());
    EXPECT_EQ(state->handoff.value->stored_at_ms, 3u);
    EXPECT_EQ(state->grants.value.size(), 1u);
    EXPECT_TRUE(state->fresh);
    EXPECT_TRUE(state->recent_apps.value.labels.empty());
    EXPECT_FALSE(state->recent_apps.value.limit);
    EXPECT_EQ(state->sign_ins.value.serial, 0u);
    EXPECT_TRUE(state->bridge_windows.value.empty() && state->window_ids.value.empty());
    EXPECT_TRUE(state->user_apps.value.empty());
}

TEST(AppHostState, RecentListIsLimitedOnlyOnPhones) {
    // The limit follows the configured platform, not the one the test runs on, so all five can be
    // checked in one run.
    EXPECT_EQ(make_state({}, test_config(Platform::ios))->recent_apps.value.limit, std::optional<std::size_t>(2));
    EXPECT_EQ(make_state({}, test_config(Platform::android))->recent_apps.value.limit, std::optional<std::size_t>(2));
    for (Platform platform : {Platform::macos, Platform::windows, Platform::linux_}) {
        EXPECT_FALSE(make_state({}, test_config(platform))->recent_apps.value.limit);
    }
}

TEST(TextInbox, KeepsTheLastTextUntilTaken) {
    MissedLinkInbox inbox;
    EXPECT_FALSE(take_text(inbox));
    put_text(inbox, "notes");
    // There is one slot, not a queue: maps replaces notes, and taking it leaves the inbox empty.
    put_text(inbox, "maps");
    EXPECT_EQ(take_text(inbox), std::optional<std::string>("maps"));
    EXPECT_FALSE(take_text(inbox));
}

TEST(UsageClock, StartsWithoutAStretchAtTheClocksNow) {
    FakeClock fake;
    // Moves the clock off its start, so that a UsageClock which ignored the clock's present time
    // would not match.
    fake.advance_ms(5000);
    UsageClock clock(fake.clock());
    EXPECT_EQ(clock.started, fake.mono_now);
    EXPECT_FALSE(clock.stretch.value);
}

}  // namespace
}  // namespace halvorin::app_host
