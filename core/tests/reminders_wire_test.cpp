/*
 * Checks how a JSON reminder declaration becomes schedules, from single times and dates up to
 * lists of several apps and the file that keeps them. Many tests take the valid daily declaration
 * from declaration(), change one part and hand it to parse_reminder, which answers a broken rule
 * with an empty vector. collect_reminders does the same over lists keyed by app slug and applies
 * the count limits, and the saved-file functions carry such lists to disk and back.
 */
#include "halvorin/core/reminders_wire.hpp"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace halvorin {
namespace {

using json::Json;

Json parse_json(std::string_view text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : Json();
}

// A valid daily declaration; `patch` members replace or add to it.
Json declaration(std::string_view patch = "{}") {
    Json value = parse_json(R"({"id":"r1","tz":"Europe/Berlin",
        "rule":{"kind":"daily","times":["08:00"]},
        "payload":{"title":"Drink water","body":"A glass","path":"/today","locale":"de"}})");
    // Merge patch rules apply: objects merge member by member, arrays are replaced whole and null
    // removes a member. So {"rule":{"startDate":"2026-06-01"}} keeps the kind and the times, while
    // {"rule":null} leaves a declaration without a rule.
    value.merge_patch(parse_json(patch));
    return value;
}

std::vector<std::string> keys_of(const std::vector<ReminderSchedule>& schedules) {
    std::vector<std::string> keys;
    for (const auto& schedule : schedules) keys.push_back(schedule.key);
    return keys;
}

std::string format_day(LocalDate day) {
    date::year_month_day ymd{day};
    char text[32];
    // %04d sets a least width: year 0 prints as 0000, while 10000 and -32767, which the pause test
    // expects, print in full.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

TEST(ReminderWire, ReadsADailyDeclaration) {
    // The first argument is the slug. It leads both the identity and the key, and the key adds the
    // time of day after '#'.
    auto schedules = parse_reminder("water", declaration(R"({"late":true})"));
    ASSERT_EQ(schedules.size(), 1u);
    const auto& s = schedules[0];
    EXPECT_EQ(s.key, "water:r1#08:00");
    EXPECT_EQ(s.identity, "water:r1");
    EXPECT_EQ(s.slug, "water");
    EXPECT_EQ(s.title, "Drink water");
    EXPECT_EQ(s.body, "A glass");
    EXPECT_EQ(s.path, "/today");
    EXPECT_EQ(s.locale, "de");
    EXPECT_EQ(s.rule, ReminderRule{ReminderRule::Daily{}});
    EXPECT_EQ(s.time, std::chrono::hours{8});
    // Without a "startDate" or a pause the start is the lowest date, not an empty value, whereas a
    // missing end stays empty.
    EXPECT_EQ(s.start, kEarliestDate);
    EXPECT_FALSE(s.end);
    ASSERT_NE(s.tz, nullptr);
    EXPECT_EQ(s.tz->name(), "Europe/Berlin");
    EXPECT_TRUE(s.late);
}

TEST(ReminderWire, SkipsDeclarationsThatBreakARule) {
    // An id of 64 characters passes and one of 65 does not. The third id takes 60 bytes, so it
    // stays below that and shows that non-ASCII ids are accepted.
    const std::string id64(64, 'x');
    const std::string id65(65, 'x');
    std::string id60;  // 20 three-byte characters
    for (int i = 0; i < 20; ++i) id60 += "\xe2\x82\xac";
    struct Case { std::string patch; bool gives; };
    // These merge into the valid declaration, so "kind":null tests a missing kind with its times
    // still there. Boolean false in "active" stops a reminder, but the text "no" leaves it on.
    // Zone names must match in case, an alias such as US/Pacific counts, and names shaped like
    // file paths are refused even when they end in Europe/Berlin.
    const Case cases[] = {
        {R"({"id":")" + id64 + R"("})", true},
        {R"({"id":")" + id65 + R"("})", false},
        {R"({"id":")" + id60 + R"("})", true},
        {R"({"id":""})", false},
        {R"({"id":7})", false},
        {R"({"rule":null})", false},
        {R"({"rule":"daily"})", false},
        {R"({"active":false})", false},
        {R"({"active":true})", true},
        {R"({"active":"no"})", true},
        {R"({"held":true})", false},
        {R"({"held":false})", true},
        {R"({"tz":"europe/berlin"})", false},
        {R"({"tz":"Mars/Olympus"})", false},
        {R"({"tz":"US/Pacific"})", true},
        {R"({"tz":"UTC"})", true},
        {R"({"tz":"localtime"})", false},
        {R"({"tz":"../zoneinfo/Europe/Berlin"})", false},
        {R"({"tz":"Europe/../Europe/Berlin"})", false},
        {R"({"tz":"/usr/share/zoneinfo/Europe/Berlin"})", false},
        {R"({"tz":"Europe//Berlin"})", false},
        {R"({"tz":"Europe/Berlin/"})", false},
        {R"({"tz":""})", false},
        {R"({"tz":3})", false},
        {R"({"payload":null})", false},
        {R"({"payload":{"title":"   "}})", false},
        {R"({"payload":{"title":"\u0001\u0002\u0085"}})", false},
        {R"({"payload":{"title":7}})", false},
        {R"({"rule":{"kind":"hourly","times":["08:00"]}})", false},
        {R"({"rule":{"kind":"Daily"}})", false},
        {R"({"rule":{"times":["08:00"],"kind":null}})", false},
    };
    for (const auto& c : cases) {
        Json value = declaration(c.patch);
        EXPECT_EQ(!parse_reminder("app", value).empty(), c.gives) << c.patch;
    }
    EXPECT_TRUE(parse_reminder("app", Json::array()).empty());
    EXPECT_TRUE(parse_reminder("app", Json("text")).empty());
    Json no_tz = declaration();
    // Erasing covers the absent member; the table above covers a zone of the wrong type and an
    // empty one.
    no_tz.erase("tz");
    EXPECT_TRUE(parse_reminder("app", no_tz).empty());
}

TEST(ReminderWire, ReadsTimesOfDay) {
    struct Case { Json value; std::optional<int> minutes; };
    // A time is five characters, two for the hour and two for the minute, and a plus sign may take
    // the first place of either: "+7:05" and "07:+5" both give 7 * 60 + 5 = 425 minutes. "7:30" is
    // one character short, and the number 730 has the wrong type.
    const Case cases[] = {
        {"07:05", 7 * 60 + 5}, {"+7:05", 7 * 60 + 5}, {"07:+5", 7 * 60 + 5}, {"00:00", 0},
        {"23:59", 23 * 60 + 59}, {"7:30", std::nullopt}, {"24:00", std::nullopt}, {"07:60", std::nullopt},
        {"07:30:00", std::nullopt}, {"0730", std::nullopt}, {"-7:05", std::nullopt}, {"++:05", std::nullopt},
        {" 7:05", std::nullopt}, {"07:5 ", std::nullopt}, {"", std::nullopt}, {730, std::nullopt},
    };
    for (const auto& c : cases) {
        auto time = parse_time_of_day(&c.value);
        EXPECT_EQ(time ? std::optional<int>(static_cast<int>(time->count())) : std::nullopt, c.minutes)
            << c.value.dump();
    }
    // A null pointer reads as no time, just like a value of the wrong type.
    EXPECT_FALSE(parse_time_of_day(nullptr));
}

TEST(ReminderWire, ReadsDates) {
    struct Case { Json value; std::optional<std::string> want; };
    // The text has to be ten characters long and name a real day: 29 February passes for the leap
    // year 2024 but not for 2026. Year 0000 is accepted; a sign, a trailing space or a time after
    // the date is not.
    const Case cases[] = {
        {"2026-03-05", "2026-03-05"}, {"2024-02-29", "2024-02-29"}, {"9999-12-31", "9999-12-31"},
        {"0000-01-01", "0000-01-01"}, {"2026-02-29", std::nullopt}, {"2026-04-31", std::nullopt},
        {"2026-13-01", std::nullopt}, {"2026-00-10", std::nullopt}, {"2026-3-5", std::nullopt},
        {"+2026-03-05", std::nullopt}, {"2026-03-05 ", std::nullopt}, {"2026-03-05T00:00", std::nullopt},
        {"20260-01-01", std::nullopt}, {"", std::nullopt}, {20260305, std::nullopt},
    };
    for (const auto& c : cases) {
        auto day = parse_reminder_date(&c.value);
        EXPECT_EQ(day ? std::optional<std::string>(format_day(*day)) : std::nullopt, c.want) << c.value.dump();
    }
}

TEST(ReminderWire, CleansTexts) {
    struct Case { Json value; std::size_t limit; std::string want; };
    // Tab, NUL, DEL and U+0085 vanish from inside a text, while a line feed and a no-break space
    // stay there. The limit counts characters, not bytes: the accented "hello" takes six bytes and
    // still fits a limit of 5. Cutting "abc   def" to 5 leaves two trailing spaces, which the trim
    // then removes. A value that is not a string gives an empty text.
    const Case cases[] = {
        {"  Hello  ", 120, "Hello"},
        {parse_json(R"("a\tb\u0000c\nd\u007fe\u0085f\u00a0g")"), 120, "abc\ndef\u00a0g"},
        {"\u3000wide\u3000", 120, "wide"},
        {"h\u00e9llo w\u00f6rld", 5, "h\u00e9llo"},
        {"abc   def", 5, "abc"},
        {"\n\nx\n", 120, "x"},
        {"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d", 10,
         "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587"},
        {42, 120, ""},
        {nullptr, 120, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_reminder_text(&c.value, c.limit), c.want) << c.value.dump();
    EXPECT_EQ(clean_reminder_text(nullptr, 10), "");

    // The limit counts before the trim: a leading space takes one of the 500.
    Json value = declaration();
    value["payload"]["body"] = " " + std::string(599, 'b');
    auto schedules = parse_reminder("app", value);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].body, std::string(499, 'b'));
    // The title has a smaller limit of 120. A text over its limit is shortened; the declaration is
    // not refused.
    value["payload"]["title"] = std::string(130, 't');
    EXPECT_EQ(parse_reminder("app", value)[0].title, std::string(120, 't'));
}

TEST(ReminderWire, KeepsOnlyInAppPaths) {
    struct Case { Json path; std::string want; };
    // A path has to begin with a single slash, since a browser reads two leading slashes as the
    // start of a host name. A bad path is replaced by "/" and the schedule is still produced.
    const Case cases[] = {
        {"/today?x=1", "/today?x=1"}, {"//evil.example/x", "/"}, {"today", "/"}, {"", "/"}, {7, "/"},
        {"https://x.example/", "/"},
    };
    for (const auto& c : cases) {
        Json value = declaration();
        value["payload"]["path"] = c.path;
        auto schedules = parse_reminder("app", value);
        ASSERT_EQ(schedules.size(), 1u);
        EXPECT_EQ(schedules[0].path, c.want) << c.path.dump();
    }
    Json value = declaration();
    value["payload"].erase("path");
    EXPECT_EQ(parse_reminder("app", value)[0].path, "/");
}

TEST(ReminderWire, ReadsTimesArrays) {
    Json times48 = Json::array();
    // Half-hour steps give 48 distinct valid times: i = 47 gives hour 47 / 2 = 23 and minute 47 %
    // 2 * 30 = 30.
    for (int i = 0; i < 48; ++i) {
        char text[6];
        std::snprintf(text, sizeof text, "%02d:%02d", i / 2, i % 2 * 30);
        times48.push_back(text);
    }
    Json value = declaration();
    value["rule"]["times"] = times48;
    EXPECT_EQ(parse_reminder("app", value).size(), 48u);
    // 23:59 is valid and not yet in the list, so the count of 49 alone makes the declaration fail.
    // It is refused as a whole, not cut to 48.
    times48.push_back("23:59");
    value["rule"]["times"] = times48;
    EXPECT_TRUE(parse_reminder("app", value).empty());

    // One unreadable time drops the whole declaration, its good "08:00" included.
    for (const char* bad : {"7:30", "24:00", "07:60", "07:30:00"}) {
        value["rule"]["times"] = Json::array({"08:00", bad});
        EXPECT_TRUE(parse_reminder("app", value).empty()) << bad;
    }
    value["rule"]["times"] = Json::array();
    EXPECT_TRUE(parse_reminder("app", value).empty());
    value["rule"]["times"] = "08:00";
    EXPECT_TRUE(parse_reminder("app", value).empty());

    // The key is built from the parsed time, not from the given text, so "+7:05" ends in #07:05.
    value["rule"]["times"] = Json::array({"+7:05", "21:00"});
    EXPECT_EQ(keys_of(parse_reminder("app", value)),
              (std::vector<std::string>{"app:r1#07:05", "app:r1#21:00"}));
}

TEST(ReminderWire, ReadsEveryRuleKind) {
    using R = ReminderRule;
    auto anchor = LocalDate{date::year{2026} / 3 / 1};
    struct Case { std::string rule; std::optional<ReminderRule> want; };
    // Weekdays count from Monday as 0, so SU, MO, MO gives {6, 0, 0}, with order and repeats kept.
    // Numbers must be written as integers: 1.0 and 1e1 are refused although their values are
    // whole. Month and day are checked by range and not against each other, so day 31 in month 2
    // passes. "everyDays" runs from 1 to 366, and its anchor has to be a real date.
    const Case cases[] = {
        {R"({"kind":"daily","times":["08:00"]})", R{R::Daily{}}},
        {R"({"kind":"weekdays","times":["08:00"],"days":["SU","MO","MO"]})", R{R::Weekdays{{6, 0, 0}}}},
        {R"({"kind":"weekdays","times":["08:00"],"days":["MO","mo"]})", std::nullopt},
        {R"({"kind":"weekdays","times":["08:00"],"days":[]})", std::nullopt},
        {R"({"kind":"weekdays","times":["08:00"]})", std::nullopt},
        {R"({"kind":"monthly","times":["08:00"],"day":31})", R{R::Monthly{31}}},
        {R"({"kind":"monthly","times":["08:00"],"day":0})", std::nullopt},
        {R"({"kind":"monthly","times":["08:00"],"day":32})", std::nullopt},
        {R"({"kind":"monthly","times":["08:00"],"day":1.0})", std::nullopt},
        {R"({"kind":"monthly","times":["08:00"],"day":1e1})", std::nullopt},
        {R"({"kind":"monthly","times":["08:00"],"day":-1})", std::nullopt},
        {R"({"kind":"monthly","times":["08:00"],"day":"3"})", std::nullopt},
        {R"({"kind":"yearly","times":["08:00"],"month":2,"day":31})", R{R::Yearly{2, 31}}},
        {R"({"kind":"yearly","times":["08:00"],"month":13,"day":1})", std::nullopt},
        {R"({"kind":"yearly","times":["08:00"],"day":1})", std::nullopt},
        {R"({"kind":"every_days","times":["08:00"],"everyDays":366,"anchor":"2026-03-01"})",
         R{R::EveryDays{anchor, 366}}},
        {R"({"kind":"every_days","times":["08:00"],"everyDays":367,"anchor":"2026-03-01"})", std::nullopt},
        {R"({"kind":"every_days","times":["08:00"],"everyDays":0,"anchor":"2026-03-01"})", std::nullopt},
        {R"({"kind":"every_days","times":["08:00"],"everyDays":2,"anchor":"2026-02-30"})", std::nullopt},
        {R"({"kind":"once","at":"2026-03-01T08:00"})", R{R::Once{}}},
        {R"({"kind":"once","at":"2026-03-01 08:00"})", std::nullopt},
        {R"({"kind":"once","at":"2026-03-01T8:00"})", std::nullopt},
        {R"({"kind":"once","at":"2026-03-01T08:00:00"})", std::nullopt},
    };
    for (const auto& c : cases) {
        Json value = declaration();
        // Replacing the rule instead of merging keeps the base's "times" out of the "once" cases,
        // which have none of their own.
        value["rule"] = parse_json(c.rule);
        auto schedules = parse_reminder("app", value);
        if (!c.want) {
            EXPECT_TRUE(schedules.empty()) << c.rule;
            continue;
        }
        ASSERT_EQ(schedules.size(), 1u) << c.rule;
        EXPECT_EQ(schedules[0].rule, *c.want) << c.rule;
    }
}

TEST(ReminderWire, OnceKeepsItsDateAndAKeyWithoutTime) {
    // A "once" rule takes its date and time from "at" alone: the earlier "endDate" does not cut it
    // off, and the unreadable entry in "times" does not refuse it.
    Json value = declaration(R"({"rule":{"kind":"once","at":"9999-12-31T23:30",
        "startDate":"2020-01-01","endDate":"2020-01-02","times":["bad"]}})");
    auto schedules = parse_reminder("app", value);
    ASSERT_EQ(schedules.size(), 1u);
    EXPECT_EQ(schedules[0].key, "app:r1");
    EXPECT_EQ(format_day(schedules[0].start), "9999-12-31");
    EXPECT_FALSE(schedules[0].end);
    EXPECT_EQ(schedules[0].time, std::chrono::hours{23} + std::chrono::minutes{30});
}

TEST(ReminderWire, ExpandsEveryHours) {
    struct Case { std::string rule; std::vector<std::string> keys; };
    // Times start at "from" and advance by the step up to and including "to": 08:00, 13:00 and
    // 18:00 fit before 20:00, and a step that lands on 16:00 exactly is kept. The series does not
    // run past midnight, so 22:00 to 06:00 gives just 22:00. A step may be 24 hours, which leaves
    // the first time alone, but not 0 or 25. One unknown day name refuses the rule.
    const Case cases[] = {
        {R"({"everyHours":5,"from":"08:00","to":"20:00"})", {"a:r1#08:00", "a:r1#13:00", "a:r1#18:00"}},
        {R"({"everyHours":3,"from":"20:00","to":"23:59"})", {"a:r1#20:00", "a:r1#23:00"}},
        {R"({"everyHours":2,"from":"22:00","to":"06:00"})", {"a:r1#22:00"}},
        {R"({"everyHours":24,"from":"09:15","to":"23:00"})", {"a:r1#09:15"}},
        {R"({"everyHours":4,"from":"08:00","to":"16:00"})", {"a:r1#08:00", "a:r1#12:00", "a:r1#16:00"}},
        {R"({"everyHours":25,"from":"08:00","to":"20:00"})", {}},
        {R"({"everyHours":0,"from":"08:00","to":"20:00"})", {}},
        {R"({"everyHours":5,"from":"08:00"})", {}},
        {R"({"everyHours":5,"from":"08:00","to":"20:00","days":"MO"})", {}},
        {R"({"everyHours":5,"from":"08:00","to":"20:00","days":["MO","XX"]})", {}},
    };
    for (const auto& c : cases) {
        Json value = declaration();
        value["rule"] = parse_json(c.rule);
        value["rule"]["kind"] = "every_hours";
        EXPECT_EQ(keys_of(parse_reminder("a", value)), c.keys) << c.rule;
    }

    Json value = declaration();
    value["rule"] = parse_json(R"({"kind":"every_hours","everyHours":1,"from":"00:00","to":"23:59"})");
    auto all_day = parse_reminder("a", value);
    EXPECT_EQ(all_day.size(), 24u);
    EXPECT_EQ(all_day[0].rule, ReminderRule{ReminderRule::Daily{}});
    // A null "days" means the same as none, so the rule stays Daily. The list below turns it into
    // Weekdays, with Friday as 4.
    value["rule"]["days"] = nullptr;
    EXPECT_EQ(parse_reminder("a", value)[0].rule, ReminderRule{ReminderRule::Daily{}});
    value["rule"]["days"] = Json::array({"FR"});
    EXPECT_EQ(parse_reminder("a", value)[0].rule, ReminderRule{ReminderRule::Weekdays{{4}}});
}

TEST(ReminderWire, PausesUntilTheNextLocalMidnight) {
    struct Case { std::string paused; bool gives; };
    // A pause is rounded up to the next midnight in the reminder's zone, here two hours ahead of
    // UTC; one that ends exactly at midnight is not moved. 22:00Z on 30 April is that midnight, so
    // the reminder on 1 May still comes. One nanosecond later the first allowed day is 2 May and
    // the reminder is dropped. A text that is not a time does not pause.
    const Case cases[] = {
        {"2026-05-01T00:00:00+02:00", true},
        {"2026-04-30T22:00:00Z", true},
        {"2026-05-01T00:00:01+02:00", false},
        {"2026-05-01T00:00:00.000000001+02:00", false},
        {"2026-04-30T21:59:59Z", true},
        {"not a time", true},
    };
    for (const auto& c : cases) {
        Json value = declaration(R"({"rule":{"kind":"once","at":"2026-05-01T09:30"}})");
        value["pausedUntil"] = c.paused;
        EXPECT_EQ(parse_reminder("a", value).size(), c.gives ? 1u : 0u) << c.paused;
    }

    // For repeating kinds the pause date and "startDate" give the later start.
    struct Bound { std::string patch; std::string start; std::optional<std::string> end; };
    // An end before the start is passed on, not refused, and an unreadable "startDate" falls back
    // to the lowest date. The last row crosses a year: 23:59:59Z is already 00:59:59 on 1 January
    // 10000 in Berlin, so the next midnight opens 2 January.
    const Bound bounds[] = {
        {R"({"pausedUntil":"2026-05-01T10:00:00+02:00","rule":{"startDate":"2026-04-01"}})", "2026-05-02", {}},
        {R"({"pausedUntil":"2026-05-01T10:00:00+02:00","rule":{"startDate":"2026-06-01"}})", "2026-06-01", {}},
        {R"({"pausedUntil":"2026-05-01T10:00:00+02:00"})", "2026-05-02", {}},
        {R"({"rule":{"startDate":"2026-06-01","endDate":"2026-05-01"}})", "2026-06-01", "2026-05-01"},
        {R"({"rule":{"startDate":"bad","endDate":"9999-12-31"}})", "-32767-01-01", "9999-12-31"},
        {R"({"pausedUntil":"9999-12-31T23:59:59Z"})", "10000-01-02", {}},
    };
    for (const auto& b : bounds) {
        auto schedules = parse_reminder("a", declaration(b.patch));
        ASSERT_EQ(schedules.size(), 1u) << b.patch;
        EXPECT_EQ(format_day(schedules[0].start), b.start) << b.patch;
        EXPECT_EQ(schedules[0].end ? std::optional<std::string>(format_day(*schedules[0].end)) : std::nullopt,
                  b.end)
            << b.patch;
    }
}

TEST(ReminderWire, ReadsRfc3339) {
    struct Case { std::string text; std::optional<std::int64_t> seconds; std::uint32_t nanos; };
    // The offset is taken off: 09:05 at +01:00 and 03:05 at -05:00 are both 08:05 UTC. Nanoseconds
    // count forward from the second, before 1970 too, so 23:59:59.25 is -1 second plus 250000000.
    // A tenth fraction digit is dropped, and second 60 becomes the start of the next minute, here
    // that of 2017. The offset is required, with its colon.
    const Case cases[] = {
        {"2026-03-01T08:05:00Z", 1772352300, 0},
        {"2026-03-01t08:05:00z", 1772352300, 0},
        {"2026-03-01 09:05:00+01:00", 1772352300, 0},
        {"2026-03-01T03:05:00-05:00", 1772352300, 0},
        {"2026-03-01T08:05:00.5Z", 1772352300, 500000000},
        {"2026-03-01T08:05:00.1234567891Z", 1772352300, 123456789},
        {"1969-12-31T23:59:59.25Z", -1, 250000000},
        {"2016-12-31T23:59:60Z", 1483228800, 0},
        {"9999-12-31T23:59:59Z", 253402300799, 0},
        {"2026-03-01T08:05:00", std::nullopt, 0},
        {"2026-03-01T08:05Z", std::nullopt, 0},
        {"2026-03-01T08:05:00.Z", std::nullopt, 0},
        {"2026-03-01T24:00:00Z", std::nullopt, 0},
        {"2026-02-29T08:00:00Z", std::nullopt, 0},
        {"2026-03-01T08:05:00+0100", std::nullopt, 0},
        {"2026-03-01T08:05:00+24:00", std::nullopt, 0},
        {"2026-03-01X08:05:00Z", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto instant = parse_rfc3339(c.text);
        // Stops on a mismatch, so `seconds` is present wherever the lines below read it.
        ASSERT_EQ(instant.has_value(), c.seconds.has_value()) << c.text;
        if (!instant) continue;
        EXPECT_EQ(instant->seconds.time_since_epoch().count(), *c.seconds) << c.text;
        EXPECT_EQ(instant->nanos, c.nanos) << c.text;
    }
}

// Builds `count` declarations for a slug, with ids r0, r1 and so on, and gives them `times_each`
// hourly times from 00:00. The index is the hour, so `times_each` may be at most 24 for the times
// to stay valid.
ReminderLists lists_of(std::map<std::string, std::size_t> counts, std::size_t times_each = 1) {
    ReminderLists lists;
    for (const auto& [slug, count] : counts) {
        for (std::size_t i = 0; i < count; ++i) {
            Json value = declaration();
            value["id"] = "r" + std::to_string(i);
            Json times = Json::array();
            for (std::size_t t = 0; t < times_each; ++t) {
                times.push_back((t < 10 ? "0" : "") + std::to_string(t) + ":00");
            }
            value["rule"]["times"] = times;
            lists[slug].push_back(value);
        }
    }
    return lists;
}

TEST(ReminderWire, CollectsAppsInSlugOrderWithinLimits) {
    // "Bad" breaks the slug rule with its capital letter, so its three declarations give nothing.
    ReminderLists lists = lists_of({{"b-app", 2}, {"a-app", 1}, {"Bad", 3}});
    auto schedules = collect_reminders(lists);
    EXPECT_EQ(keys_of(schedules),
              (std::vector<std::string>{"a-app:r0#00:00", "b-app:r0#00:00", "b-app:r1#00:00"}));

    // Only the first 400 values of an app are read.
    EXPECT_EQ(collect_reminders(lists_of({{"many", 450}})).size(), 400u);

    // The first apps already give 2000: later apps give none.
    auto full = collect_reminders(lists_of({{"a", 200}, {"b", 100}}, 10));
    // 200 declarations with 10 times each reach the limit exactly.
    ASSERT_EQ(full.size(), 2000u);
    EXPECT_EQ(full.back().slug, "a");

    // One app takes the total from 1990 to 2010: cut to 2000.
    ReminderLists over = lists_of({{"a", 199}}, 10);
    ReminderLists more = lists_of({{"b", 2}}, 10);
    over["b"] = more["b"];
    over["c"] = lists_of({{"c", 1}})["c"];
    auto cut = collect_reminders(over);
    // After the 1990 schedules of "a" there is room for 10 of the 20 from "b": r0 with its times
    // 00:00 to 09:00. The cut falls inside an app, and "c" adds nothing.
    ASSERT_EQ(cut.size(), 2000u);
    EXPECT_EQ(cut.back().key, "b:r0#09:00");
}

TEST(ReminderWire, LaterDeclarationWithTheSameKeyWinsWhenIndexed) {
    ReminderLists lists;
    Json first = declaration();
    first["payload"]["title"] = "First";
    first["rule"]["times"] = Json::array({"08:00", "09:00"});
    Json second = declaration();
    second["payload"]["title"] = "Second";
    lists["app"] = {first, second};
    auto schedules = collect_reminders(lists);
    // Collecting does not remove repeated keys: the first declaration gives two schedules and the
    // second one, in list order. That order lets the later title overwrite the earlier one in the
    // map.
    ASSERT_EQ(schedules.size(), 3u);
    std::map<std::string, std::string> titles;
    for (const auto& s : schedules) titles[s.key] = s.title;  // as a keyed book keeps them
    EXPECT_EQ(titles.at("app:r1#08:00"), "Second");
    EXPECT_EQ(titles.at("app:r1#09:00"), "First");
}

TEST(ReminderWire, ReadsTheSavedFile) {
    // Values inside an app's list are kept as they are, even the bare 3. The list under the bad
    // slug is left out, the empty one of "b" stays, and the unknown member is ignored.
    auto saved = read_saved_reminders(
        R"({"apps":{"a":[{"id":"x"},3],"Bad":[1],"b":[]},"last_poll":"2026-03-01T08:05:00Z","other":1})");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->lists.size(), 2u);
    EXPECT_EQ(saved->lists.at("a").size(), 2u);
    EXPECT_EQ(saved->lists.at("a")[1], Json(3));
    EXPECT_EQ(saved->last_poll_text, "2026-03-01T08:05:00Z");

    auto bare = read_saved_reminders("{}");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->lists.empty());
    EXPECT_FALSE(bare->last_poll_text);
    auto null_poll = read_saved_reminders(R"({"last_poll":null})");
    ASSERT_TRUE(null_poll);
    EXPECT_FALSE(null_poll->last_poll_text);
    // The poll time is carried as text without being parsed, so an odd string survives.
    auto odd_poll = read_saved_reminders(R"({"last_poll":"yesterday"})");
    ASSERT_TRUE(odd_poll);
    EXPECT_EQ(odd_poll->last_poll_text, "yesterday");

    // These give no result at all, not a partial one. A repeated member name is refused at the top
    // as well as inside a declaration, and the value under a bad slug still has to be an array
    // although the list would be left out.
    for (const char* bad : {R"({"apps":{"a":[]},"apps":{}})", R"({"apps":[]})", R"({"apps":{"a":{}}})",
                            R"({"apps":{"Bad":{}}})", R"({"last_poll":5})", R"([])", "", "{",
                            R"({"apps":{"a":[{"k":1,"k":2}]}})"}) {
        EXPECT_FALSE(read_saved_reminders(bad)) << bad;
    }

    // The values are their own positions, so a last value of 399 shows that the first 400 were
    // kept.
    Json many = Json::array();
    for (int i = 0; i < 450; ++i) many.push_back(i);
    Json root = {{"apps", {{"a", many}}}};
    auto cut = read_saved_reminders(json::dump_compact(root));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->lists.at("a").size(), 400u);
    EXPECT_EQ(cut->lists.at("a").back(), Json(399));
}

class SavedFile : public ::testing::Test {
protected:
    static std::string read(const std::filesystem::path& path) { return test::read_file(path); }

    test::TempDir dir{"reminders-wire"};
    // Has to stay below `dir`: members are initialised in the order they are declared, and this
    // one reads the path of the other.
    const std::filesystem::path dir_ = dir.path();
};

TEST_F(SavedFile, WritesCompactSortedJsonAndReadsItBack) {
    ReminderLists lists;
    // Members go in unsorted on both levels, z before a and y before b, so the exact comparison
    // below shows that writing sorts them. It also fixes the compact form, without spaces or a
    // closing line feed.
    lists["b"] = {parse_json(R"({"z":1,"a":{"y":2,"b":3}})")};
    lists["a"] = {};
    auto path = dir_ / "reminders.json";
    ASSERT_TRUE(write_saved_reminders(path, lists, "2026-03-01T08:05:00Z").ok());
    EXPECT_EQ(read(path), R"({"apps":{"a":[],"b":[{"a":{"b":3,"y":2},"z":1}]},"last_poll":"2026-03-01T08:05:00Z"})");

    auto loaded = load_saved_reminders(path);
    EXPECT_EQ(loaded.lists, lists);
    EXPECT_EQ(loaded.last_poll_text, "2026-03-01T08:05:00Z");

    // A missing file loads as an empty state, not as an error.
    auto missing = load_saved_reminders(dir_ / "none.json");
    EXPECT_TRUE(missing.lists.empty());
    EXPECT_FALSE(missing.last_poll_text);
}

TEST_F(SavedFile, AFailedWritePrintsOneLineAndKeepsTheOldFile) {
    auto path = dir_ / "reminders.json";
    ReminderLists lists;
    lists["a"] = {parse_json(R"({"id":"x"})")};
    ASSERT_TRUE(save_reminder_file(path, lists, "2026-03-01T08:05:00Z"));
    // Taken after a write that worked; the failing write below gets other arguments, so the final
    // comparison would show a change.
    const std::string before = read(path);

    // A folder in place of the temporary sibling makes the write fail.
    std::filesystem::create_directories(dir_ / "reminders.tmp" / "busy");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_reminder_file(path, {}, "2026-03-02T08:05:00Z"));
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("could not keep the reminders: ", 0), 0u) << printed;
    // One line feed in total, standing at the very end, means that the message is a single line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(read(path), before);
}

}  // namespace
}  // namespace halvorin
