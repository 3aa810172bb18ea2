#pragma once
// Reminders as apps declare them: reading one declaration into delivery
// schedules, reading all apps' lists together, and the "reminders.json" file.
//
// Calendar values are kept at second precision (dates reach year 9999, where
// nanosecond time points overflow); an `Instant` adds the nanoseconds apart.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin {

// A UTC instant: whole seconds since 1970 (rounded down) and the nanoseconds
// into that second (0 to 999,999,999).
struct Instant {
    date::sys_seconds seconds{};
    std::uint32_t nanos = 0;

    friend bool operator==(const Instant&, const Instant&) = default;
    friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) {
        if (a.seconds != b.seconds) return a.seconds < b.seconds ? std::strong_ordering::less
                                                                 : std::strong_ordering::greater;
        return a.nanos <=> b.nanos;
    }
};

Instant instant_from_system(std::chrono::system_clock::time_point time);
Instant instant_at(std::int64_t unix_seconds, std::uint32_t nanos = 0);
Instant operator+(Instant instant, std::chrono::seconds delta);
Instant operator-(Instant instant, std::chrono::seconds delta);

// An RFC 3339 date-time with its offset ("Z", "z" or ±hh:mm), "T", "t" or a
// space between date and time, an optional fraction; converted to UTC.
std::optional<Instant> parse_rfc3339(std::string_view text);

// A calendar date and a time of day, local to a schedule's zone.
using LocalDate = date::local_days;
using TimeOfDay = std::chrono::minutes;  // whole minutes since local midnight

// The date an unbounded schedule starts on.
inline constexpr LocalDate kEarliestDate = LocalDate{date::year::min() / date::January / 1};

struct ReminderRule {
    struct Once {
        friend bool operator==(const Once&, const Once&) = default;
    };
    struct Daily {
        friend bool operator==(const Daily&, const Daily&) = default;
    };
    struct Weekdays {
        std::vector<unsigned> days;  // 0 Monday to 6 Sunday, as declared (repeats kept)
        friend bool operator==(const Weekdays&, const Weekdays&) = default;
    };
    struct EveryDays {
        LocalDate anchor;
        std::uint32_t interval = 1;
        friend bool operator==(const EveryDays&, const EveryDays&) = default;
    };
    struct Monthly {
        std::uint32_t day = 1;
        friend bool operator==(const Monthly&, const Monthly&) = default;
    };
    struct Yearly {
        std::uint32_t month = 1;
        std::uint32_t day = 1;
        friend bool operator==(const Yearly&, const Yearly&) = default;
    };

    std::variant<Once, Daily, Weekdays, EveryDays, Monthly, Yearly> kind;
    friend bool operator==(const ReminderRule&, const ReminderRule&) = default;
};

// One delivery schedule: one declaration at one time of day.
struct ReminderSchedule {
    std::string key;       // "slug:id", then "#HH:MM" for every kind but "once"
    std::string identity;  // "slug:id": shared by every schedule of one declaration
    std::string slug;
    std::string title;
    std::string body;
    std::string path;
    std::string locale;
    ReminderRule rule;
    TimeOfDay time{};
    LocalDate start = kEarliestDate;
    std::optional<LocalDate> end;
    const date::time_zone* tz = nullptr;  // a handle into the time-zone database
    bool late = false;
};

inline constexpr std::size_t kReminderIdMaxBytes = 64;
inline constexpr std::size_t kReminderTitleChars = 120;
inline constexpr std::size_t kReminderBodyChars = 500;
inline constexpr std::size_t kReminderLocaleChars = 10;
inline constexpr std::size_t kReminderTimesMax = 48;
inline constexpr std::size_t kRemindersPerApp = 400;
inline constexpr std::size_t kReminderSchedulesMax = 2000;
// "reminders.json" larger than this is not read (the launcher hands the lists in again).
inline constexpr std::size_t kRemindersFileMaxBytes = 16 * 1024 * 1024;

// Control characters (but the line feed) dropped, the first `limit` characters
// kept, then white space trimmed; empty when the value is absent or not a text.
std::string clean_reminder_text(const json::Json* value, std::size_t limit);

// "HH:MM": two bytes each side of the first ":", read as unsigned numbers ("+7" is 7).
std::optional<TimeOfDay> parse_time_of_day(const json::Json* value);

// "YYYY-MM-DD" naming a day of the proleptic Gregorian calendar.
std::optional<LocalDate> parse_reminder_date(const json::Json* value);

// The zone of that exact IANA name, or nothing. The name is only looked up in
// the database's list of names, never used as a path.
const date::time_zone* find_time_zone(std::string_view name);

// The schedules of one raw declaration of the app `slug`; empty when the value
// breaks a rule.
std::vector<ReminderSchedule> parse_reminder(std::string_view slug, const json::Json& value);

// The reminder lists: app slug to that app's raw values, in byte order of the slug.
using ReminderLists = std::map<std::string, std::vector<json::Json>>;

// Every app's schedules in slug order: apps with a bad slug skipped, at most 400
// values read per app, at most 2000 schedules in all.
std::vector<ReminderSchedule> collect_reminders(const ReminderLists& lists);

// The content of "reminders.json" as read at start: bad slugs dropped, lists
// cut to 400 values, and the stored "last_poll" text as it was.
struct SavedReminders {
    ReminderLists lists;
    std::optional<std::string> last_poll_text;
};

// An unreadable text (not JSON, a member twice, a wrong shape) gives nothing.
std::optional<SavedReminders> read_saved_reminders(std::string_view text);
// The file, or empty lists when it is missing, too large or unreadable.
SavedReminders load_saved_reminders(const std::filesystem::path& path);

// The compact text {"apps":…,"last_poll":…}; nothing when it cannot be rendered.
std::optional<std::string> render_saved_reminders(const ReminderLists& lists, std::string_view last_poll_text);
// Renders and rewrites the file; the error's text on failure. When rendering
// fails nothing is written, so the stored lists survive.
Result<void, std::string> write_saved_reminders(const std::filesystem::path& path, const ReminderLists& lists,
                                                std::string_view last_poll_text);
// The same, printing "could not keep the reminders: {}" on failure.
bool save_reminder_file(const std::filesystem::path& path, const ReminderLists& lists,
                        std::string_view last_poll_text);

}  // namespace halvorin
