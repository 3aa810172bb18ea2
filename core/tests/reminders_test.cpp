/*
 * Checks how reminder declarations become schedules, when these fall due and what a delivery says.
 * Declarations are JSON text run through the parser; one with several times yields a schedule per
 * time, keyed by slug, id and time. next_occurrence looks forward from an instant, while
 * due_reminders looks back from now to the book's last_poll and then moves it, so a test that
 * needs the same starting point again builds a new book. Deliveries up to 15 minutes old are on
 * time; older ones from the current local day can be late.
 */
#include "halvorin/core/reminders.hpp"

#include <gtest/gtest.h>

namespace halvorin {
namespace {

using json::Json;
using std::chrono::seconds;

// A text that does not parse fails the test but still yields a default Instant, because
// ASSERT_TRUE can be used only in functions returning void. Later failures in the same test may
// just follow from that default.
Instant at(std::string_view text) {
    auto instant = parse_rfc3339(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(Instant{});
}

// Any part of a second is lost here, as format_rfc3339 prints whole seconds. Tests that care about
// nanoseconds compare the Instants themselves.
std::string text_of(std::optional<Instant> instant) { return instant ? format_rfc3339(*instant) : "none"; }

// The schedules of one declaration given as JSON text.
std::vector<ReminderSchedule> declare(std::string_view text, std::string_view slug = "app") {
    // Text that is not valid JSON is recorded as a failure and replaced by a default Json below,
    // so the value is read only when there is one. The result can then be empty, which callers
    // have to allow for.
    auto value = json::parse_strict(text);
    EXPECT_TRUE(value.ok()) << text;
    auto schedules = parse_reminder(slug, value.ok() ? *value : Json());
    EXPECT_FALSE(schedules.empty()) << text;
    return schedules;
}

// Splices rule in as raw JSON and extra after the payload, so extra must bring its own leading
// comma. The id is r and the slug the default "app", which gives keys such as app:r#21:45. Only
// the first schedule comes back; a rule with several times needs declare.
ReminderSchedule one(std::string_view tz, std::string_view rule, std::string_view extra = "") {
    std::string text = R"({"id":"r","tz":")" + std::string(tz) + R"(","rule":)" + std::string(rule) +
                       R"(,"payload":{"title":"T"})" + std::string(extra) + "}";
    auto schedules = declare(text);
    return schedules.empty() ? ReminderSchedule{} : schedules[0];
}

// Skipped and repeated local times are the hard cases. New York skips 02:30 on 2026-03-08; read
// with the winter offset of five hours it is 07:30Z, which clocks there show as 03:30. The third
// Berlin row starts at the first 02:30 of the repeated hour and expects the following day, so the
// second 02:30 does not count as another occurrence.
TEST(NextOccurrence, FollowsTheZoneAcrossDaylightSaving) {
    struct Case { const char* tz; const char* rule; const char* after; const char* want; };
    const Case cases[] = {
        // 02:30 does not exist on 2026-03-29 in Berlin: 03:30 CEST, as the offset three hours earlier gives.
        {"Europe/Berlin", R"({"kind":"daily","times":["02:30"]})", "2026-03-28T12:00:00Z", "2026-03-29T01:30:00Z"},
        // 02:30 happens twice on 2026-10-25: the first, still CEST.
        {"Europe/Berlin", R"({"kind":"daily","times":["02:30"]})", "2026-10-24T12:00:00Z", "2026-10-25T00:30:00Z"},
        {"Europe/Berlin", R"({"kind":"daily","times":["02:30"]})", "2026-10-25T00:30:00Z", "2026-10-26T01:30:00Z"},
        {"America/New_York", R"({"kind":"daily","times":["02:30"]})", "2026-03-07T12:00:00Z",
         "2026-03-08T07:30:00Z"},
        {"America/New_York", R"({"kind":"daily","times":["01:30"]})", "2026-10-31T12:00:00Z",
         "2026-11-01T05:30:00Z"},
        // A half-hour shift: 02:15 lands 30 minutes later, after the gap.
        {"Australia/Lord_Howe", R"({"kind":"daily","times":["02:15"]})", "2026-10-03T00:00:00Z",
         "2026-10-03T15:45:00Z"},
        {"Europe/Berlin", R"({"kind":"daily","times":["08:00"]})", "2026-07-01T05:59:59Z", "2026-07-01T06:00:00Z"},
        {"Asia/Kolkata", R"({"kind":"daily","times":["00:00"]})", "2026-07-01T00:00:00Z", "2026-07-01T18:30:00Z"},
        // The local date of `after` is already the next day in a zone far east.
        {"Pacific/Kiritimati", R"({"kind":"daily","times":["09:00"]})", "2026-07-01T18:00:00Z",
         "2026-07-01T19:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(next_occurrence(one(c.tz, c.rule), at(c.after))), c.want) << c.tz << " " << c.rule;
    }
}

TEST(NextOccurrence, IsStrictlyAfter) {
    // Because the given instant itself is excluded, feeding a result back in moves on to the next
    // occurrence instead of returning the same one for ever.
    auto schedule = one("UTC", R"({"kind":"daily","times":["08:00"]})");
    Instant occurrence = at("2026-05-01T08:00:00Z");
    EXPECT_EQ(text_of(next_occurrence(schedule, occurrence)), "2026-05-02T08:00:00Z");
    // One nanosecond before the occurrence. The comparison below is between Instants, so the
    // result must also carry no nanoseconds of its own.
    Instant just_before{occurrence.seconds - seconds{1}, 999'999'999};
    EXPECT_EQ(next_occurrence(schedule, just_before), occurrence);
    EXPECT_TRUE(is_occurrence(schedule, occurrence));
    EXPECT_FALSE(is_occurrence(schedule, occurrence + seconds{60}));
}

// A day the month lacks becomes its last day instead of skipping the month: day 31 gives April 30,
// and February 29 gives February 28 in 2027. Day intervals count from the anchor, not from the
// given instant: every 3 days from April 20 runs 23, 26, 29 and then May 2. With 366 days from
// 2026-05-11 the next date is 2027-05-12, since that year has 365.
TEST(NextOccurrence, PlacesMonthEndsAndLeapDays) {
    struct Case { const char* rule; const char* after; const char* want; };
    const Case cases[] = {
        {R"({"kind":"monthly","times":["09:00"],"day":31})", "2026-04-01T00:00:00Z", "2026-04-30T09:00:00Z"},
        {R"({"kind":"monthly","times":["09:00"],"day":31})", "2026-02-01T00:00:00Z", "2026-02-28T09:00:00Z"},
        {R"({"kind":"monthly","times":["09:00"],"day":31})", "2028-02-01T00:00:00Z", "2028-02-29T09:00:00Z"},
        {R"({"kind":"monthly","times":["09:00"],"day":31})", "2026-05-01T00:00:00Z", "2026-05-31T09:00:00Z"},
        {R"({"kind":"monthly","times":["09:00"],"day":15})", "2026-05-15T09:00:00Z", "2026-06-15T09:00:00Z"},
        {R"({"kind":"yearly","times":["09:00"],"month":2,"day":29})", "2026-03-01T00:00:00Z", "2027-02-28T09:00:00Z"},
        {R"({"kind":"yearly","times":["09:00"],"month":2,"day":29})", "2027-03-01T00:00:00Z", "2028-02-29T09:00:00Z"},
        {R"({"kind":"yearly","times":["09:00"],"month":2,"day":31})", "2028-01-01T00:00:00Z", "2028-02-29T09:00:00Z"},
        {R"({"kind":"yearly","times":["09:00"],"month":4,"day":31})", "2026-01-01T00:00:00Z", "2026-04-30T09:00:00Z"},
        {R"({"kind":"weekdays","times":["09:00"],"days":["SU"]})", "2026-05-01T00:00:00Z", "2026-05-03T09:00:00Z"},
        {R"({"kind":"weekdays","times":["09:00"],"days":["FR","MO"]})", "2026-05-01T09:00:00Z",
         "2026-05-04T09:00:00Z"},
        {R"({"kind":"every_days","times":["09:00"],"everyDays":3,"anchor":"2026-05-01"})", "2026-05-01T09:00:00Z",
         "2026-05-04T09:00:00Z"},
        {R"({"kind":"every_days","times":["09:00"],"everyDays":3,"anchor":"2026-04-20"})", "2026-05-01T00:00:00Z",
         "2026-05-02T09:00:00Z"},
        // An anchor ten days ahead: the first occurrence is the anchor itself.
        {R"({"kind":"every_days","times":["09:00"],"everyDays":1,"anchor":"2026-05-11"})", "2026-05-01T00:00:00Z",
         "2026-05-11T09:00:00Z"},
        {R"({"kind":"every_days","times":["09:00"],"everyDays":366,"anchor":"2026-05-11"})", "2026-05-11T09:00:00Z",
         "2027-05-12T09:00:00Z"},
        {R"({"kind":"every_days","times":["09:00"],"everyDays":2,"anchor":"2026-05-11"})", "2026-05-10T00:00:00Z",
         "2026-05-11T09:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(next_occurrence(one("UTC", c.rule), at(c.after))), c.want) << c.rule << " " << c.after;
    }
}

// Both the end date and the last day of the scan are inclusive. From 2026-05-01, 365 days lead to
// 2027-05-01 and 35 more to 2027-06-05, so June 6 is out of reach. A start after the end yields
// nothing. The rows in December 9999 check that a scan reaching beyond that year still finds its
// last day.
TEST(NextOccurrence, KeepsToStartEndAndTheScan) {
    struct Case { const char* rule; const char* after; const char* want; };
    const Case cases[] = {
        {R"({"kind":"once","at":"2026-05-01T09:30"})", "2026-04-01T00:00:00Z", "2026-05-01T07:30:00Z"},
        {R"({"kind":"once","at":"2026-05-01T09:30"})", "2026-05-01T07:30:00Z", "none"},
        // 400 days after the local date of `after` is the last day looked at.
        {R"({"kind":"once","at":"2027-06-05T09:30"})", "2026-05-01T12:00:00Z", "2027-06-05T07:30:00Z"},
        {R"({"kind":"once","at":"2027-06-06T09:30"})", "2026-05-01T12:00:00Z", "none"},
        {R"({"kind":"daily","times":["09:30"],"startDate":"2027-06-06"})", "2026-05-01T12:00:00Z", "none"},
        {R"({"kind":"daily","times":["09:30"],"startDate":"2027-06-05"})", "2026-05-01T12:00:00Z",
         "2027-06-05T07:30:00Z"},
        {R"({"kind":"daily","times":["09:30"],"endDate":"2026-04-30"})", "2026-05-01T12:00:00Z", "none"},
        {R"({"kind":"daily","times":["09:30"],"endDate":"2026-05-02"})", "2026-05-01T12:00:00Z",
         "2026-05-02T07:30:00Z"},
        {R"({"kind":"daily","times":["09:30"],"endDate":"2026-05-02"})", "2026-05-02T07:30:00Z", "none"},
        {R"({"kind":"daily","times":["09:30"],"startDate":"2026-06-01","endDate":"2026-05-30"})",
         "2026-05-01T12:00:00Z", "none"},
        {R"({"kind":"daily","times":["09:30"],"startDate":"9999-12-31"})", "9999-12-30T12:00:00Z",
         "9999-12-31T08:30:00Z"},
        {R"({"kind":"once","at":"9999-12-31T23:30"})", "9999-06-30T12:00:00Z", "9999-12-31T22:30:00Z"},
        {R"({"kind":"once","at":"9999-12-31T23:30"})", "2026-05-01T12:00:00Z", "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(next_occurrence(one("Europe/Berlin", c.rule), at(c.after))), c.want)
            << c.rule << " " << c.after;
    }
    // A pause moves the start of a repeating schedule.
    auto paused = one("Europe/Berlin", R"({"kind":"daily","times":["09:30"]})",
                      R"(,"pausedUntil":"2026-05-03T12:00:00+02:00")");
    // The pause ends at noon on May 3, after that day's 09:30, so the first reminder left is the
    // one on May 4.
    EXPECT_EQ(text_of(next_occurrence(paused, at("2026-05-01T00:00:00Z"))), "2026-05-04T07:30:00Z");
}

// Day-by-day reading of the rules, to check the scan that jumps between days.
bool falls_on(const ReminderSchedule& s, LocalDate day) {
    // Answers for the rule alone; the start and end dates are checked by scan_day_by_day.
    date::year_month_day ymd{day};
    auto month_days = [](date::year y, date::month m) {
        return static_cast<unsigned>(date::year_month_day_last{y / m / date::last}.day());
    };
    return std::visit(
        [&](const auto& rule) -> bool {
            using Rule = std::decay_t<decltype(rule)>;
            if constexpr (std::is_same_v<Rule, ReminderRule::Once>) {
                // A one-off schedule keeps its date in start, so there is no separate date in the
                // rule to compare.
                return day == s.start;
            } else if constexpr (std::is_same_v<Rule, ReminderRule::Daily>) {
                return true;
            } else if constexpr (std::is_same_v<Rule, ReminderRule::Weekdays>) {
                // iso_encoding runs from Monday 1 to Sunday 7, while the rule stores Monday as 0
                // and Sunday as 6.
                unsigned wd = date::weekday{day}.iso_encoding() - 1;
                return std::find(rule.days.begin(), rule.days.end(), wd) != rule.days.end();
            } else if constexpr (std::is_same_v<Rule, ReminderRule::EveryDays>) {
                // The anchor test has to stay: a day exactly one interval before the anchor also
                // leaves remainder 0, for instance -7 % 7, and would wrongly count.
                return day >= rule.anchor && (day - rule.anchor).count() % rule.interval == 0;
            } else if constexpr (std::is_same_v<Rule, ReminderRule::Monthly>) {
                // Day 31 is compared as 30 in April and as 28 or 29 in February, so each month has
                // exactly one match.
                return unsigned(ymd.day()) == std::min(rule.day, month_days(ymd.year(), ymd.month()));
            } else {
                return unsigned(ymd.month()) == rule.month &&
                       unsigned(ymd.day()) == std::min(rule.day, month_days(ymd.year(), ymd.month()));
            }
        },
        s.rule.kind);
}

// Takes local time as UTC without any zone lookup, so it can only judge schedules declared in UTC.
// Each schedule has a single time of day, so days in ascending order give occurrences in ascending
// order and the first one after the given instant is the earliest.
std::optional<Instant> scan_day_by_day(const ReminderSchedule& s, Instant after) {
    LocalDate first = date::floor<date::days>(date::local_seconds{after.seconds.time_since_epoch()}) - date::days{1};
    // The scan starts a day before the date of the given instant, so 402 steps cover the offsets
    // -1 to 400 and end on the same last day as next_occurrence.
    for (int i = 0; i < 402; ++i) {
        LocalDate day = first + date::days{i};
        // Days only go up, so nothing after the end date can match any more.
        if (s.end && day > *s.end) return std::nullopt;
        if (day < s.start || !falls_on(s, day)) continue;
        // Relabels the local time as system time, which is correct for UTC alone.
        Instant t{date::sys_seconds{(date::local_seconds{day} + s.time).time_since_epoch()}, 0};
        if (t > after) return t;
    }
    return std::nullopt;
}

TEST(NextOccurrence, AgreesWithADayByDayScan) {
    const char* rules[] = {
        R"({"kind":"weekdays","times":["10:00"],"days":["SU"]})",
        R"({"kind":"weekdays","times":["10:00"],"days":["WE","MO","WE"]})",
        R"({"kind":"monthly","times":["10:00"],"day":31})",
        R"({"kind":"monthly","times":["10:00"],"day":29})",
        R"({"kind":"monthly","times":["10:00"],"day":1,"startDate":"2027-01-15","endDate":"2027-09-01"})",
        R"({"kind":"yearly","times":["10:00"],"month":2,"day":29})",
        R"({"kind":"yearly","times":["10:00"],"month":12,"day":31})",
        R"({"kind":"yearly","times":["10:00"],"month":1,"day":1})",
        R"({"kind":"every_days","times":["10:00"],"everyDays":7,"anchor":"2026-06-10"})",
        R"({"kind":"every_days","times":["10:00"],"everyDays":366,"anchor":"2025-02-28"})",
        R"({"kind":"once","at":"2027-02-28T10:00"})",
        R"({"kind":"daily","times":["10:00"],"startDate":"2026-12-30","endDate":"2027-01-03"})",
    };
    for (const char* rule : rules) {
        auto schedule = one("UTC", rule);
        // 267 starting days, 0 to 798. The step of 3 shares no factor with 7, so the starts still
        // fall on every weekday, and the span includes the leap day of 2028.
        for (int day = 0; day < 800; day += 3) {
            // Before, exactly at and after the 10:00 of the rules; the middle one checks that the
            // given instant is excluded.
            for (int hour : {0, 10, 23}) {
                Instant after = at("2026-01-01T00:00:00Z") + seconds{day * 86400 + hour * 3600};
                // ASSERT ends the test at the first mismatch, where EXPECT could report thousands
                // of them for one broken rule.
                ASSERT_EQ(text_of(next_occurrence(schedule, after)), text_of(scan_day_by_day(schedule, after)))
                    << rule << " after " << format_rfc3339(after);
            }
        }
    }
}

TEST(NextOccurrence, EarliestOverTheBook) {
    ScheduleBook book;
    book.last_poll = at("2026-05-01T12:00:00Z");
    // A book without schedules has no next occurrence, whatever its last poll.
    EXPECT_FALSE(earliest_next_occurrence(book));
    // The search starts at last_poll. Saturday 09:00 in Tokyo is midnight UTC on May 2, so 18:00Z
    // on May 1 comes first.
    book.schedules = index_schedules({one("UTC", R"({"kind":"daily","times":["18:00"]})"),
                                      one("Asia/Tokyo", R"({"kind":"weekdays","times":["09:00"],"days":["SA"]})")});
    EXPECT_EQ(text_of(earliest_next_occurrence(book)), "2026-05-01T18:00:00Z");
    auto more = declare(R"({"id":"s","tz":"Asia/Tokyo","rule":{"kind":"daily","times":["01:00","02:00"]},
        "payload":{"title":"T"}})");
    // Two times make two schedules with keys of their own, and the id s keeps them apart from
    // those already in the book. 01:00 in Tokyo on May 2 is 16:00Z on May 1, which now comes
    // first.
    for (auto& s : more) book.schedules.insert_or_assign(s.key, s);
    EXPECT_EQ(text_of(earliest_next_occurrence(book)), "2026-05-01T16:00:00Z");
}

// A Berlin book whose clock last looked at `last_poll`.
ScheduleBook berlin_book(std::string_view declarations_json, std::string_view last_poll) {
    // The zone comes from each declaration, so a list may also hold reminders in UTC or London.
    // All are filed under the slug app, which starts every key and identity expected below.
    auto list = json::parse_strict(declarations_json);
    EXPECT_TRUE(list.ok());
    ReminderLists lists;
    lists["app"] = list.ok() ? list->get<std::vector<Json>>() : std::vector<Json>{};
    ScheduleBook book;
    book.schedules = index_schedules(collect_reminders(lists));
    book.last_poll = at(last_poll);
    return book;
}

// Shows key, due instant and, for a late delivery, the missed local time, in the order given, so
// comparing lists checks the sorting too.
std::vector<std::string> due_texts(const std::vector<ReminderDue>& deliveries) {
    std::vector<std::string> texts;
    for (const auto& due : deliveries) {
        texts.push_back(due.key + " " + format_rfc3339(due.due) + (due.missed_time ? " missed " + *due.missed_time : ""));
    }
    return texts;
}

// One reminder with three schedules. Berlin is two hours ahead of UTC in May, so they fall at
// 06:00Z, 07:00Z and 08:00Z. The late flag applies to all three.
constexpr std::string_view kThreeTimes =
    R"([{"id":"r","tz":"Europe/Berlin","rule":{"kind":"daily","times":["08:00","09:00","10:00"]},
         "payload":{"title":"Walk","locale":"de"},"late":true}])";

TEST(DueReminders, DeliversTheLastStretchOnTime) {
    auto book = berlin_book(kThreeTimes, "2026-05-04T06:59:30Z");
    auto pass = due_reminders(book, at("2026-05-04T07:00:30Z"));
    EXPECT_TRUE(pass.looked);
    EXPECT_EQ(due_texts(pass.on_time), (std::vector<std::string>{"app:r#09:00 2026-05-04T07:00:00Z"}));
    EXPECT_TRUE(pass.late.empty());
    // The pass stores its own instant in the book; this is what keeps the next pass from
    // delivering the same reminder again.
    EXPECT_EQ(book.last_poll, at("2026-05-04T07:00:30Z"));

    // The next pass 60 s later finds nothing new.
    pass = due_reminders(book, at("2026-05-04T07:01:30Z"));
    EXPECT_TRUE(pass.on_time.empty());
}

// At 07:15:00Z the 09:00 reminder is exactly 900 seconds old and still on time; a second later it
// is late.
TEST(DueReminders, TheWindowIsInclusiveAtItsOldEnd) {
    auto book = berlin_book(kThreeTimes, "2026-05-03T00:00:00Z");
    auto pass = due_reminders(book, at("2026-05-04T07:15:00Z"));
    EXPECT_EQ(due_texts(pass.on_time), (std::vector<std::string>{"app:r#09:00 2026-05-04T07:00:00Z"}));
    EXPECT_TRUE(pass.late.empty());

    // A new book is needed because the first pass moved last_poll to 07:15:00Z.
    book = berlin_book(kThreeTimes, "2026-05-03T00:00:00Z");
    pass = due_reminders(book, at("2026-05-04T07:15:01Z"));
    EXPECT_TRUE(pass.on_time.empty());
    // 08:00 was missed as well, but a reminder gets one late delivery, for the latest of its
    // missed times.
    EXPECT_EQ(due_texts(all_deliveries(pass)),
              (std::vector<std::string>{"app:r#09:00 2026-05-04T07:00:00Z missed 09:00"}));
}

TEST(DueReminders, ALateReminderWithAnOnTimeDeliveryGetsNoLateOne) {
    // Last poll 26 hours before 10:05 local.
    auto book = berlin_book(kThreeTimes, "2026-05-03T06:05:00Z");
    // 10:00 is five minutes old and on time. 08:00 and 09:00 were missed too, but they belong to
    // the same reminder, which has now been heard from.
    auto pass = due_reminders(book, at("2026-05-04T08:05:00Z"));
    EXPECT_EQ(due_texts(pass.on_time), (std::vector<std::string>{"app:r#10:00 2026-05-04T08:00:00Z"}));
    EXPECT_TRUE(pass.late.empty());

    // At 10:20 nothing is on time; the latest of today's missed times is late.
    book = berlin_book(kThreeTimes, "2026-05-03T06:20:00Z");
    pass = due_reminders(book, at("2026-05-04T08:20:00Z"));
    EXPECT_TRUE(pass.on_time.empty());
    ASSERT_EQ(pass.late.size(), 1u);
    // A late entry pairs the delivery with the schedule it came from, so both are checked.
    EXPECT_EQ(due_texts({pass.late[0].due}),
              (std::vector<std::string>{"app:r#10:00 2026-05-04T08:00:00Z missed 10:00"}));
    EXPECT_EQ(pass.late[0].schedule.key, "app:r#10:00");
    // The locale de of the payload picks the wording of the missed line; the title stays as
    // declared.
    EXPECT_EQ(delivery_text(pass.late[0].due), "Verpasst um 10:00\nWalk");
}

TEST(DueReminders, OnlyLateSchedulesAndOnlyToday) {
    std::string not_late(kThreeTimes);
    // 11 is the length of "late":true with its quotes.
    not_late.replace(not_late.find("\"late\":true"), 11, "\"late\":false");
    auto book = berlin_book(not_late, "2026-05-03T06:20:00Z");
    auto pass = due_reminders(book, at("2026-05-04T08:20:00Z"));
    EXPECT_TRUE(pass.on_time.empty());
    EXPECT_TRUE(pass.late.empty());

    // Just after local midnight, yesterday's times are not late deliveries.
    book = berlin_book(kThreeTimes, "2026-05-03T06:20:00Z");
    // 22:30Z is 00:30 on May 4 in Berlin. 09:00 and 10:00 on May 3 lie after the last poll but on
    // a local day that is over.
    pass = due_reminders(book, at("2026-05-03T22:30:00Z"));
    EXPECT_TRUE(pass.on_time.empty());
    EXPECT_TRUE(pass.late.empty());
}

TEST(DueReminders, OneLateDeliveryPerReminderInIdentityOrder) {
    // Two reminders whose ids collide once cut at "#": each keeps its own late delivery.
    auto book = berlin_book(
        R"([{"id":"b","tz":"Europe/Berlin","rule":{"kind":"daily","times":["08:00","10:00"]},
             "payload":{"title":"B","body":"two"},"late":true},
            {"id":"a#x","tz":"UTC","rule":{"kind":"daily","times":["06:30"]},"payload":{"title":"A"},"late":true},
            {"id":"a","tz":"UTC","rule":{"kind":"daily","times":["07:00"]},"payload":{"title":"A0"},"late":true}])",
        "2026-05-03T12:00:00Z");
    // The identity of each entry is kept apart from its key: cutting app:a#x#06:30 at its first #
    // would give app:a, the identity of another reminder.
    auto pass = due_reminders(book, at("2026-05-04T10:00:00Z"));
    EXPECT_TRUE(pass.on_time.empty());
    // Picks the deliveries out of the late entries without reordering them, so the expected list
    // shows the order of pass.late, by identity: app:a, app:a#x, app:b.
    EXPECT_EQ(due_texts([&] {
                  std::vector<ReminderDue> late;
                  for (const auto& l : pass.late) late.push_back(l.due);
                  return late;
              }()),
              (std::vector<std::string>{"app:a#07:00 2026-05-04T07:00:00Z missed 07:00",
                                        "app:a#x#06:30 2026-05-04T06:30:00Z missed 06:30",
                                        "app:b#10:00 2026-05-04T08:00:00Z missed 10:00"}));
    // The declaration names no locale, so the missed line is in English.
    EXPECT_EQ(delivery_text(pass.late[2].due), "Missed at 10:00\nB\ntwo");
    // The merged list is in order of due time, so 06:30Z now comes before 07:00Z although its
    // identity sorts later.
    EXPECT_EQ(due_texts(all_deliveries(pass)),
              (std::vector<std::string>{"app:a#x#06:30 2026-05-04T06:30:00Z missed 06:30",
                                        "app:a#07:00 2026-05-04T07:00:00Z missed 07:00",
                                        "app:b#10:00 2026-05-04T08:00:00Z missed 10:00"}));
}

// 09:00 in London and 08:00 in UTC are the same instant, so the key decides and app:a comes before
// app:z. app:y is due five minutes later and goes last although its key sorts before app:z. It is
// due exactly at the instant of the pass, which is therefore part of the window.
TEST(DueReminders, OrdersOnTimeDeliveriesByDueThenKey) {
    auto book = berlin_book(
        R"([{"id":"z","tz":"UTC","rule":{"kind":"daily","times":["08:00"]},"payload":{"title":"Z"}},
            {"id":"y","tz":"Europe/Berlin","rule":{"kind":"daily","times":["10:05"]},"payload":{"title":"Y"}},
            {"id":"a","tz":"Europe/London","rule":{"kind":"daily","times":["09:00"]},"payload":{"title":"A"}}])",
        "2026-05-04T07:55:00Z");
    auto pass = due_reminders(book, at("2026-05-04T08:05:00Z"));
    EXPECT_EQ(due_texts(pass.on_time), (std::vector<std::string>{"app:a#09:00 2026-05-04T08:00:00Z",
                                                                  "app:z#08:00 2026-05-04T08:00:00Z",
                                                                  "app:y#10:05 2026-05-04T08:05:00Z"}));
}

// Covers a clock that stands still and one that was set back. last_poll must not move back with
// it, or reminders already delivered would fall into the window again. The loop can use one book
// because neither pass changes it.
TEST(DueReminders, APassNotAfterTheLastPollDoesNothing) {
    auto book = berlin_book(kThreeTimes, "2026-05-04T08:00:00Z");
    for (const char* now : {"2026-05-04T08:00:00Z", "2026-05-04T07:00:00Z"}) {
        auto pass = due_reminders(book, at(now));
        EXPECT_FALSE(pass.looked);
        EXPECT_TRUE(pass.on_time.empty());
        EXPECT_TRUE(pass.late.empty());
        EXPECT_EQ(book.last_poll, at("2026-05-04T08:00:00Z"));
    }
}

// The lookup takes the locale as it is, with its case and region: zh-tw has a text of its own, but
// zh-TW and de-DE fall back to English, not to their language. The placeholder {time} is still in
// the result and is filled in by delivery_text.
TEST(ReminderTexts, MissedTextsMatchTheWholeLocale) {
    struct Case { const char* locale; const char* want; };
    const Case cases[] = {
        {"zh", "错过于 {time}"}, {"zh-tw", "錯過於 {time}"}, {"zh-TW", "Missed at {time}"},
        {"de", "Verpasst um {time}"}, {"de-DE", "Missed at {time}"}, {"DE", "Missed at {time}"},
        {"en", "Missed at {time}"}, {"", "Missed at {time}"}, {"ja", "{time}のリマインダーを逃しました"},
        {"ar", "فاتك عند {time}"}, {"vi", "Đã lỡ lúc {time}"}, {"sv", "Missad {time}"},
    };
    for (const auto& c : cases) EXPECT_EQ(missed_text(c.locale), c.want) << c.locale;
}

TEST(ReminderTexts, DeliveryText) {
    // The values follow the member order of ReminderDue, so adding or moving a member there
    // changes what they mean here. The Japanese locale has no effect until a missed time is set.
    ReminderDue due{"k", "i", "s", "Title", "", "/", "ja", std::nullopt, {}};
    // An empty body adds no line break after the title.
    EXPECT_EQ(delivery_text(due), "Title");
    due.body = "Body";
    EXPECT_EQ(delivery_text(due), "Title\nBody");
    due.missed_time = "07:05";
    EXPECT_EQ(delivery_text(due), "07:05のリマインダーを逃しました\nTitle\nBody");
}

TEST(ReminderTexts, MissedTimeIsLocalOnTheTwentyFourHourClock) {
    auto schedule = one("America/Los_Angeles", R"({"kind":"daily","times":["21:45"]})");
    // Los Angeles is seven hours behind UTC in July, so 04:45Z on July 2 is 21:45 on July 1. The
    // last argument marks the delivery as missed; without it no missed time is set.
    auto due = make_reminder_due(schedule, at("2026-07-02T04:45:00Z"), true);
    EXPECT_EQ(due.missed_time, "21:45");
    EXPECT_EQ(due.key, "app:r#21:45");
    EXPECT_EQ(due.identity, "app:r");
    EXPECT_FALSE(make_reminder_due(schedule, at("2026-07-02T04:45:00Z"), false).missed_time);
}

TEST(ReminderTexts, FormatsRfc3339InUtcWholeSeconds) {
    // The fraction is cut off, not rounded: .999 does not carry into the next second.
    EXPECT_EQ(format_rfc3339(at("2026-03-01T09:05:00.999+01:00")), "2026-03-01T08:05:00Z");
    // Before 1970 the nanoseconds still count forward from the second, so -1 and 500 lie just
    // after 23:59:59 and print as that second.
    EXPECT_EQ(format_rfc3339(instant_at(-1, 500)), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339(at("9999-12-31T23:59:59Z")), "9999-12-31T23:59:59Z");
    EXPECT_EQ(format_rfc3339(at("0000-01-01T00:00:00Z")), "0000-01-01T00:00:00Z");
    Instant now = instant_from_system(std::chrono::system_clock::time_point{std::chrono::milliseconds{1500}});
    // 1500 ms split into one whole second and 500,000,000 ns.
    EXPECT_EQ(now, instant_at(1, 500'000'000));
}

// A stored poll is held between 26 hours ago and now. 26 hours are 93600 seconds, which puts the
// lower bound at 10:00:00Z on May 3: a second earlier is raised to it, a second later is kept. A
// poll in the future becomes now, as due_reminders would otherwise do nothing until the clock had
// passed it. With no readable value the start is 900 seconds ago, the length of the on-time
// window.
TEST(LastPoll, IsClampedToTheLastDayAndNeverAfterNow) {
    const Instant now = at("2026-05-04T12:00:00Z");
    struct Case { std::optional<std::string_view> stored; Instant want; };
    const Case cases[] = {
        {"2026-05-01T12:00:00Z", now - seconds{93600}},
        {"2026-05-03T09:59:59Z", now - seconds{93600}},
        {"2026-05-03T10:00:01Z", at("2026-05-03T10:00:01Z")},
        // Only 10 minutes old: kept, so what was delivered then is not delivered again.
        {"2026-05-04T11:50:00Z", at("2026-05-04T11:50:00Z")},
        {"2026-05-04T12:00:00Z", now},
        {"2026-05-05T12:00:00Z", now},
        {"9999-12-31T23:59:59Z", now},
        {"yesterday", now - seconds{900}},
        {std::nullopt, now - seconds{900}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initial_last_poll(c.stored, now), c.want) << c.stored.value_or("(absent)");
    }
}

}  // namespace
}  // namespace halvorin
