/*
 * Runs single passes of the reminder clock on faked wall and monotonic time and checks which
 * reminders are shown, with what text, and what the book holds afterwards. A test usually fills
 * the book with schedule(), sets the wall time and often the last poll, then calls pass() and
 * reads the recorded notifications. A pass looks at the occurrences between the last poll and now:
 * those up to 900 s old are shown, while older ones wait as missed if marked late and otherwise
 * vanish. Missed ones are judged after 90 s or once the lists have been replaced. The last test
 * uses the real thread instead.
 */
#include "halvorin/app_host/reminder_clock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reminders_support.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
using testing::kWater;

// Builds the JSON of one reminder by joining strings, without escaping, so the arguments must hold
// no quotes of their own. The extra payload has to begin with a comma, as it follows the title.
// Times are Berlin wall time, one hour ahead of UTC on these November days: 09:00 falls due at
// 08:00Z. A "once" reminder always lies on 2023-11-15.
std::string reminder(std::string_view id, std::string_view time, bool late, std::string_view title,
                     std::string_view extra_payload = "", std::string_view kind = "daily") {
    std::string rule = kind == "once" ? R"({"kind":"once","at":"2023-11-15T)" + std::string(time) + "\"}"
                                      : R"({"kind":"daily","times":[")" + std::string(time) + "\"]}";
    return R"({"id":")" + std::string(id) + R"(","rule":)" + rule + R"(,"tz":"Europe/Berlin","late":)" +
           (late ? "true" : "false") + R"(,"payload":{"title":")" + std::string(title) + "\"" +
           std::string(extra_payload) + "}}";
}

struct ReminderClock : testing::RemindersFixture {
    void SetUp() override {
        RemindersFixture::SetUp();
        make_reminders();
    }

    // The lists of one app in force and the clock on, as after a sign-in and a
    // replacement (but without one: no last replace).
    void schedule(std::string_view slug, const std::vector<std::string>& values) {
        // The app's whole list is replaced, then the index is rebuilt from the lists of all apps.
        // The clock works from the index, so changing the lists alone would have no effect on a
        // pass.
        std::lock_guard lock(reminders->mutex);
        ReminderBook& book = reminders->book;
        auto& list = book.apps[std::string(slug)];
        list.clear();
        for (const auto& value : values) list.push_back(json::parse_strict(value).value());
        book.schedule.schedules = index_schedules(collect_reminders(book.apps));
        book.clock_on = true;
    }

    // Runs one look of the clock on the test's own thread, so results can be read as soon as it
    // returns.
    ClockPass pass() { return run_reminder_clock_once(app, *reminders); }

    std::vector<std::string> shown_bodies() const {
        std::vector<std::string> bodies;
        for (const auto& n : notifications->shown()) bodies.push_back(n.body);
        return bodies;
    }
    bool wants_refresh() {
        std::lock_guard lock(reminders->mutex);
        return reminders->book.wants_refresh;
    }
};

// The water reminder's morning time is 08:00 in Berlin, or 07:00Z, so this pass comes 5 s after
// it.
TEST_F(ReminderClock, ShowsADueReminderWithItsAppTargetAndIcon) {
    schedule("maps", {std::string(kWater)});
    set_wall("2023-11-15T07:00:05Z");
    pass();
    auto shown = notifications->shown();
    ASSERT_EQ(shown.size(), 1u);
    // With no catalogue entry for the app, the title falls back to its slug.
    EXPECT_EQ(shown[0].title, "maps");
    EXPECT_EQ(shown[0].body, "Drink water");
    // The extras hold JSON text, so a string value keeps its quotes.
    EXPECT_EQ(shown[0].extras, (std::map<std::string, std::string>{{"path", "\"/\""}, {"slug", "\"maps\""}}));
    EXPECT_EQ(shown[0].icon_path, std::nullopt);
    // The id is made from the occurrence and its due instant, not from the moment of showing, so
    // being 5 s late does not change it.
    const auto due = parse_rfc3339("2023-11-15T07:00:00Z").value();
    EXPECT_EQ(shown[0].id, static_cast<std::uint32_t>(reminder_notification_id("maps:water#08:00", due)));
    {
        std::lock_guard lock(reminders->mutex);
        EXPECT_EQ(reminders->book.delivered.at(static_cast<std::int32_t>(shown[0].id)), (ReminderTarget{"maps", "/"}));
        // The time of showing, not of the occurrence.
        EXPECT_EQ(reminders->book.last_delivered->shown_at_ms, fake().wall);
    }
    // Shown once, however often the clock looks.
    advance_s(5);
    // The first pass moved the last poll to 07:00:05Z, so the occurrence at 07:00:00Z now lies
    // before the span being looked at.
    pass();
    EXPECT_EQ(notifications->shown().size(), 1u);

    // The evening one carries the icon once the folder has it.
    fs::create_directories(test->dir / "reminder-icons");
    test->dir.write("reminder-icons/maps.png", "png");
    // This is 20:00 in Berlin, the exact due instant, which already counts as due.
    set_wall("2023-11-15T19:00:00Z");
    pass();
    shown = notifications->shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].icon_path, std::optional<std::string>((test->dir / "reminder-icons/maps.png").string()));
}

TEST_F(ReminderClock, TheCatalogueNamesTheAppAndBodiesFollowTheTitle) {
    {
        // The catalogue is filled straight in the app's state, so no request is needed for the
        // name.
        auto& state = app.state().get<AppHostState>();
        std::lock_guard lock(state.catalog.mutex);
        CatalogCache cache;
        cache.body = R"({"entries":[{"slug":"maps","name":"Maps"}]})";
        state.catalog.value = cache;
    }
    schedule("maps", {reminder("a", "08:00", false, "Walk", R"(,"body":"Around the block")")});
    set_wall("2023-11-15T07:00:00Z");
    pass();
    ASSERT_EQ(notifications->shown().size(), 1u);
    EXPECT_EQ(notifications->shown()[0].title, "Maps");
    // The notification's title is taken by the app's name, so the reminder's title and body share
    // the body, split by a line break.
    EXPECT_EQ(notifications->shown()[0].body, "Walk\nAround the block");
}

// The limit is inclusive: 07:00Z seen at 07:15:00Z is 900 s old and still shown, while at
// 07:15:01Z the next day it is 901 s old and dropped.
TEST_F(ReminderClock, AnOccurrenceIsOnTimeForExactly900Seconds) {
    struct Case {
        std::string_view now;
        std::size_t shown;
    };
    const Case cases[] = {{"2023-11-15T07:15:00Z", 1}, {"2023-11-16T07:15:01Z", 0}};
    schedule("maps", {std::string(kWater)});
    for (const auto& c : cases) {
        const std::size_t before = notifications->shown().size();
        set_wall(c.now);
        std::string poll(c.now);
        // Overwrites the eight characters of the time after the T, giving 06:40:00Z on the same
        // day. The last poll must lie before 07:00Z, or the occurrence would not be looked at.
        poll.replace(11, 8, "06:40:00");
        set_last_poll(poll);
        pass();
        EXPECT_EQ(notifications->shown().size() - before, c.shown) << c.now;
    }
}

// The pill is due at 08:00Z and first seen at 09:30Z, far beyond 900 s. The first pass only asks
// for a refresh and sets the pill aside, giving the launcher time to send newer lists. It is shown
// once 90 s have gone by without them.
TEST_F(ReminderClock, MissedRemindersWaitForTheLauncherThenShowInTheirLanguage) {
    struct Case {
        std::string_view locale;
        std::string_view day;
        std::string body;
    };
    // Each case has its own day, so each gives a new occurrence. The locale is matched by exact
    // case: zh-tw finds its text, while zh-TW falls back to English.
    const Case cases[] = {
        {"en", "2023-11-15", "Missed at 09:00\nPill"},
        {"zh-tw", "2023-11-16", "錯過於 09:00\nPill"},
        {"zh-TW", "2023-11-17", "Missed at 09:00\nPill"},
        {"de", "2023-11-18", "Verpasst um 09:00\nPill"},
    };
    for (const auto& c : cases) {
        schedule("maps", {reminder("pill", "09:00", true, "Pill", R"(,"locale":")" + std::string(c.locale) + "\"")});
        set_wall(std::string(c.day) + "T09:30:00Z");
        set_last_poll(std::string(c.day) + "T07:30:00Z");
        const std::size_t before = notifications->shown().size();
        {
            // Cleared for each case, so that the check after the pass proves this pass set it and
            // not the one before.
            std::lock_guard lock(reminders->mutex);
            reminders->book.wants_refresh = false;
        }
        pass();
        EXPECT_EQ(notifications->shown().size(), before) << c.locale;
        EXPECT_TRUE(wants_refresh());
        // One second short of the 90 s, so nothing may appear yet.
        advance_s(89);
        pass();
        EXPECT_EQ(notifications->shown().size(), before) << c.locale;
        advance_s(1);
        pass();
        ASSERT_EQ(notifications->shown().size(), before + 1) << c.locale;
        EXPECT_EQ(notifications->shown().back().body, c.body);
    }
}

// The reminder is 90 minutes old and not marked late, so even after the 90 s wait there is nothing
// to show.
TEST_F(ReminderClock, WithoutLateNothingMissedIsShown) {
    schedule("maps", {reminder("pill", "09:00", false, "Pill")});
    set_wall("2023-11-15T09:30:00Z");
    set_last_poll("2023-11-15T07:30:00Z");
    pass();
    advance_s(90);
    pass();
    EXPECT_TRUE(notifications->shown().empty());
}

// Six reminders from a at 09:00 to f at 09:05 are all missed. The earliest, a, is left out, and
// the other five appear oldest first.
TEST_F(ReminderClock, OfSixMissedTheFiveLatestAreShown) {
    std::vector<std::string> values;
    for (char c = 'a'; c <= 'f'; ++c) {
        values.push_back(reminder(std::string(1, c), "09:0" + std::to_string(c - 'a'), true, std::string(1, c)));
    }
    schedule("maps", values);
    set_wall("2023-11-15T09:30:00Z");
    set_last_poll("2023-11-15T07:30:00Z");
    pass();
    advance_s(90);
    pass();
    EXPECT_EQ(shown_bodies(), (std::vector<std::string>{"Missed at 09:01\nb", "Missed at 09:02\nc", "Missed at 09:03\nd",
                                                        "Missed at 09:04\ne", "Missed at 09:05\nf"}));
}

// A missed "once" reminder is still shown after its list entry has gone, so the missed record must
// hold all that the text needs. A missed daily one is dropped when the new lists no longer have
// it.
TEST_F(ReminderClock, AReplacementJudgesMissedOnesAtOnceAndOnlyOnceRemindersSurviveTheirRemoval) {
    schedule("maps", {reminder("pill", "09:00", true, "Pill"), reminder("visit", "09:10", true, "Visit", "", "once")});
    set_wall("2023-11-15T09:30:00Z");
    set_last_poll("2023-11-15T07:30:00Z");
    pass();
    EXPECT_TRUE(notifications->shown().empty());
    // The launcher's fresh lists no longer hold either reminder.
    advance_s(1);
    {
        // Does by hand what a replacement does to the book. Setting last_replace later than the
        // first pass is what ends the wait: the next pass judges after 2 s instead of 90.
        std::lock_guard lock(reminders->mutex);
        reminders->book.apps.clear();
        reminders->book.schedule.schedules.clear();
        reminders->book.last_replace = fake().mono_now;
    }
    advance_s(1);
    pass();
    EXPECT_EQ(shown_bodies(), std::vector<std::string>{"Missed at 09:10\nVisit"});
}

// Late is due at 21:30Z and is 80 minutes old at the first pass, so it is set aside. The day is
// judged in the reminder's own zone: at 23:10Z it is 00:10 of the next day in Berlin, though the
// UTC date is unchanged.
TEST_F(ReminderClock, MissedOnesOfAnEarlierDayAreDropped) {
    schedule("maps", {reminder("late", "22:30", true, "Late")});
    set_wall("2023-11-15T22:50:00Z");  // 23:50 in Berlin
    set_last_poll("2023-11-15T20:00:00Z");
    pass();
    set_wall("2023-11-15T23:10:00Z");  // past midnight in Berlin
    pass();
    EXPECT_TRUE(notifications->shown().empty());
    std::lock_guard lock(reminders->mutex);
    EXPECT_TRUE(reminders->book.missed.empty());
}

TEST_F(ReminderClock, ASetBackClockLooksAtNothingButStillJudgesTheMissed) {
    schedule("maps", {reminder("pill", "09:00", true, "Pill"), std::string(kWater)});
    set_wall("2023-11-15T09:30:00Z");
    set_last_poll("2023-11-15T07:30:00Z");
    pass();
    ASSERT_TRUE(notifications->shown().empty());
    // Back before the water's 08:00 (07:00Z); the monotonic clock goes on.
    set_wall("2023-11-15T06:59:00Z");
    // The wait ends at 07:00:30Z on the wall, past the water's 07:00Z. The water still stays
    // unseen, because the wall is behind the last poll of 09:30Z.
    advance_s(90);
    pass();
    EXPECT_EQ(shown_bodies(), std::vector<std::string>{"Missed at 09:00\nPill"});
    std::lock_guard lock(reminders->mutex);
    // The last poll must not follow the wall backwards, or occurrences already dealt with would
    // come up a second time.
    EXPECT_EQ(reminders->book.schedule.last_poll, parse_rfc3339("2023-11-15T09:30:00Z").value());
}

// The water is due right now and the pill, due at 05:00Z, is two hours old, so one would be shown
// and the other set aside if reminders were wanted. Here both are passed over, and the last poll
// moves on all the same.
TEST_F(ReminderClock, UnwantedRemindersAreConsumedUnseen) {
    {
        std::lock_guard lock(reminders->mutex);
        reminders->book.report.reported = true;
        reminders->book.report.wanted = false;
    }
    schedule("maps", {std::string(kWater), reminder("pill", "06:00", true, "Pill")});
    set_wall("2023-11-15T07:00:00Z");
    set_last_poll("2023-11-15T04:00:00Z");
    pass();
    advance_s(90);
    pass();
    EXPECT_TRUE(notifications->shown().empty());
    {
        std::lock_guard lock(reminders->mutex);
        EXPECT_TRUE(reminders->book.missed.empty());
        reminders->book.report.wanted = true;
    }
    // Wanted again: what passed meanwhile stays unseen.
    advance_s(30);
    pass();
    EXPECT_TRUE(notifications->shown().empty());
}

// The saved last poll may lag up to a minute behind the real one, but a shown reminder is saved at
// once, so that a restart does not show it again.
TEST_F(ReminderClock, SavesAfterAShowElseEveryMinute) {
    schedule("maps", {std::string(kWater)});
    set_wall("2023-11-15T06:00:00Z");
    pass();  // the first save: more than a minute since the state was made
    const std::string first = data_file("reminders.json");
    EXPECT_NE(first.find(R"("last_poll":"2023-11-15T06:00:00Z")"), std::string::npos) << first;
    advance_s(59);
    pass();
    EXPECT_EQ(data_file("reminders.json"), first);
    advance_s(1);
    pass();
    EXPECT_NE(data_file("reminders.json").find(R"("last_poll":"2023-11-15T06:01:00Z")"), std::string::npos);
    // The water falls due, with no minute passed on the monotonic clock.
    fake().wall = parse_rfc3339("2023-11-15T07:00:01Z")->seconds.time_since_epoch().count() * 1000;
    pass();
    ASSERT_EQ(notifications->shown().size(), 1u);
    EXPECT_NE(data_file("reminders.json").find(R"("last_poll":"2023-11-15T07:00:01Z")"), std::string::npos);
    advance_s(1);
    pass();  // nothing shown, a second later
    EXPECT_NE(data_file("reminders.json").find(R"("last_poll":"2023-11-15T07:00:01Z")"), std::string::npos);
}

// The wait is the time to the next occurrence, capped at 10 s: at 06:59:57Z it is 3 s until
// 07:00Z. The cap also applies with the clock off or with no schedules at all.
TEST_F(ReminderClock, WaitsForTheNextOccurrenceAtMostTenSeconds) {
    EXPECT_EQ(pass().wait, std::chrono::seconds(10));  // clock off
    schedule("maps", {std::string(kWater)});
    set_wall("2023-11-15T06:59:57Z");
    EXPECT_EQ(pass().wait, std::chrono::seconds(3));
    set_wall("2023-11-15T06:00:00Z");  // set back: the next one lies past the last poll
    EXPECT_EQ(pass().wait, std::chrono::seconds(10));
    schedule("maps", {});
    set_wall("2023-11-15T08:00:00Z");
    EXPECT_EQ(pass().wait, std::chrono::seconds(10));
}

// A failed show still enters the delivery books, and the error goes to stderr as one line instead
// of ending the pass.
TEST_F(ReminderClock, AFailedShowIsPrintedAndStillRecorded) {
    schedule("maps", {std::string(kWater)});
    set_wall("2023-11-15T07:00:00Z");
    notifications->fail_next("show", "no notification server");
    ::testing::internal::CaptureStderr();
    pass();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "could not show a reminder: no notification server\n");
    std::lock_guard lock(reminders->mutex);
    EXPECT_EQ(reminders->book.delivered.size(), 1u);
    EXPECT_TRUE(reminders->book.last_delivered.has_value());
}

// Calls deliver_reminder directly, without a schedule. The book keeps 64 deliveries, so of the
// paths /p0 to /p64 the first is forgotten and /p1 is the oldest left.
TEST_F(ReminderClock, TheSixtyFifthDeliveryForgetsTheFirst) {
    std::vector<std::uint32_t> ids;
    const Instant start = parse_rfc3339("2023-11-15T07:00:00Z").value();
    for (int i = 0; i < 65; ++i) {
        // The number goes into both ids and the path, and the due instant moves by a second, so
        // each delivery has its own source for the notification id and can be told apart by its
        // path.
        ReminderDue due{"maps:r" + std::to_string(i) + "#08:00", "maps:r" + std::to_string(i), "maps", "R", "",
                        "/p" + std::to_string(i), "en", std::nullopt, start + std::chrono::seconds(i)};
        deliver_reminder(app, *reminders, due);
        ids.push_back(notifications->shown().back().id);
    }
    std::lock_guard lock(reminders->mutex);
    const ReminderBook& book = reminders->book;
    EXPECT_EQ(book.delivered_order.size(), 64u);
    EXPECT_EQ(book.delivered.count(static_cast<std::int32_t>(ids[0])), 0u);
    EXPECT_EQ(book.delivered.at(static_cast<std::int32_t>(ids[1])).path, "/p1");
    EXPECT_EQ(book.last_delivered->target.path, "/p64");
}

TEST_F(ReminderClock, TheThreadShowsADueReminderOnceWoken) {
    schedule("maps", {std::string(kWater)});
    {
        std::lock_guard lock(reminders->mutex);
        // schedule() turned the clock on. It is turned off again before the thread starts, so the
        // thread cannot look before the wall time is set.
        reminders->book.clock_on = false;
    }
    ASSERT_TRUE(start_reminder_clock(app));
    set_wall("2023-11-15T07:00:01Z");
    {
        std::lock_guard lock(reminders->mutex);
        reminders->book.clock_on = true;
    }
    // Without the wake the thread might sleep out its wait, up to 10 s, before it saw the change.
    wake_reminder_clock(*reminders);
    // The show happens on the other thread, so the test has to keep looking for it.
    EXPECT_TRUE(testing::eventually([&] { return notifications->shown().size() == 1; }));
    // Idle from here on: the thread outlives the test and must not write.
    {
        std::lock_guard lock(reminders->mutex);
        reminders->book.clock_on = false;
    }
    wake_reminder_clock(*reminders);
}

}  // namespace
}  // namespace halvorin::app_host
