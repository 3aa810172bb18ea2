/*
 * Turns JSON reminder declarations into flat schedules, one for each time of day, and reads and
 * writes the lists those declarations are kept in. collect_reminders hands each app's values to
 * parse_reminder, which checks the common members, lets read_plan turn the rule into a day rule,
 * times and date bounds, and copies the shared texts into each schedule. A declaration that fails
 * a check yields no schedules and does not disturb its neighbours. The saved file holds the raw
 * JSON values, not the schedules, so a loaded list has to go through collect_reminders again.
 */
#include "halvorin/core/reminders_wire.hpp"

#include <array>
#include <exception>
#include <iostream>

#include "halvorin/core/files.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin {

using json::Json;

// ---- instants ----

Instant instant_from_system(std::chrono::system_clock::time_point time) {
    // Rounding down, not toward zero, keeps the remainder between 0 and 999,999,999 before 1970
    // too: a quarter second before the epoch becomes second -1 with 750,000,000 nanoseconds. A
    // negative remainder would wrap in the unsigned cast below.
    auto seconds = date::floor<std::chrono::seconds>(time);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(time - seconds).count();
    return Instant{date::sys_seconds{seconds.time_since_epoch()}, static_cast<std::uint32_t>(nanos)};
}

Instant instant_at(std::int64_t unix_seconds, std::uint32_t nanos) {
    return Instant{date::sys_seconds{std::chrono::seconds{unix_seconds}}, nanos};
}

Instant operator+(Instant instant, std::chrono::seconds delta) {
    instant.seconds += delta;
    return instant;
}

Instant operator-(Instant instant, std::chrono::seconds delta) {
    instant.seconds -= delta;
    return instant;
}

namespace {

// Exactly `text.size()` decimal digits.
std::optional<unsigned> read_digits(std::string_view text) {
    // Empty text is refused so that a missing number is not read as 0. Callers pass at most four
    // digits, so the sum cannot overflow.
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// "YYYY-MM-DD" with a day that exists.
std::optional<date::year_month_day> read_date_text(std::string_view text) {
    // The length is tested first, which keeps the fixed positions below in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto y = read_digits(text.substr(0, 4));
    auto m = read_digits(text.substr(5, 2));
    auto d = read_digits(text.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    date::year_month_day ymd{date::year{static_cast<int>(*y)}, date::month{*m}, date::day{*d}};
    // Digits alone would let 2023-02-29 through; ok() refuses days the calendar does not have.
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

}  // namespace

// The offset is required and must be the last thing in the text. "2024-05-01T10:30:00.25+02:00"
// gives 08:30:00 UTC with 250,000,000 nanoseconds.
std::optional<Instant> parse_rfc3339(std::string_view text) {
    // date "T" hh ":" mm ":" ss [ "." digits ] offset
    if (text.size() < 20) return std::nullopt;
    // Twenty bytes are the 19 up to the seconds plus at least one for the offset, so every fixed
    // index below exists.
    auto ymd = read_date_text(text.substr(0, 10));
    if (!ymd) return std::nullopt;
    char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (text[13] != ':' || text[16] != ':') return std::nullopt;
    auto hh = read_digits(text.substr(11, 2));
    auto mm = read_digits(text.substr(14, 2));
    auto ss = read_digits(text.substr(17, 2));
    // A leap second (60) is read as the first second of the next minute.
    if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 60) return std::nullopt;

    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && is_ascii_digit(text[pos])) {
            // Digits after the ninth are consumed but dropped, so a longer fraction is cut off,
            // not rounded, and nanos stays below one billion.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction to nanoseconds: ".25" has two digits, so 25 is multiplied by ten
        // seven times.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }

    std::string_view zone = text.substr(pos);
    std::chrono::seconds offset{0};
    if (zone == "Z" || zone == "z") {
        // UTC
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto oh = read_digits(zone.substr(1, 2));
        auto om = read_digits(zone.substr(4, 2));
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        offset = std::chrono::hours{*oh} + std::chrono::minutes{*om};
        if (zone[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }

    auto local = date::sys_seconds{date::sys_days{*ymd}} + std::chrono::hours{*hh} + std::chrono::minutes{*mm} +
                 std::chrono::seconds{*ss};
    // Local time is UTC plus the offset, so the offset is taken away: 10:30 at +02:00 is 08:30
    // UTC. A second of 60 has already carried into the next minute through the plain addition
    // above.
    return Instant{local - offset, nanos};
}

// ---- field readers ----

namespace {

// The pointer refers into the object and is valid only as long as that object is neither changed
// nor destroyed. Null means the member is absent; a member that holds JSON null still gives a
// pointer.
const Json* member(const Json& object, const char* name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Line feed is the one control character kept. Tab, carriage return, DEL and the range 0x80 to
// 0x9F are dropped without a space in their place.
bool is_kept_char(char32_t c) {
    if (c < 0x20) return c == 0x0A;
    return c < 0x7F || c > 0x9F;
}

}  // namespace

// The limit counts kept characters, not bytes, and dropped control characters do not use it up.
// Trimming comes last, so leading spaces do count: with a limit of 3, two spaces and "abc" end as
// "a".
std::string clean_reminder_text(const Json* value, std::size_t limit) {
    if (value == nullptr) return {};
    auto text = json::as_text(*value);
    if (!text) return {};
    std::string kept;
    std::size_t count = 0;
    utf8::for_each_char(*text, [&](char32_t c) {
        // Returning only skips this character; the walk goes on, and once the limit is reached
        // every later one is skipped the same way.
        if (count == limit || !is_kept_char(c)) return;
        utf8::append(kept, c);
        ++count;
    });
    return std::string(utf8::trim(kept));
}

namespace {

// Two bytes: two digits, or "+" and one digit.
std::optional<unsigned> read_clock_part(std::string_view part) {
    if (part.size() != 2) return std::nullopt;
    // "+5" reads as 5, so "+5:30" is taken as 05:30, while "5:30" fails the two-byte test above.
    if (part[0] == '+') return read_digits(part.substr(1));
    return read_digits(part);
}

// The text is cut at the first colon and both sides must be two bytes, so "08:30:00" is refused:
// its minute part would be "30:00".
std::optional<TimeOfDay> read_time_text(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto hour = read_clock_part(text.substr(0, colon));
    auto minute = read_clock_part(text.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
    return std::chrono::hours{*hour} + std::chrono::minutes{*minute};
}

std::optional<LocalDate> read_local_date(std::string_view text) {
    auto ymd = read_date_text(text);
    if (!ymd) return std::nullopt;
    return LocalDate{*ymd};
}

}  // namespace

// A null pointer is accepted and gives an empty result, so the outcome of member() can be passed
// straight in.
std::optional<TimeOfDay> parse_time_of_day(const Json* value) {
    auto text = value ? json::as_text(*value) : std::nullopt;
    return text ? read_time_text(*text) : std::nullopt;
}

std::optional<LocalDate> parse_reminder_date(const Json* value) {
    auto text = value ? json::as_text(*value) : std::nullopt;
    return text ? read_local_date(*text) : std::nullopt;
}

namespace {

// IANA names are ASCII letters, digits, "_", "-" and "+" in "/"-separated parts.
bool has_zone_name_shape(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    // Starting as true makes a leading slash fail like a doubled one, and the final return catches
    // a trailing slash.
    bool part_empty = true;
    for (char c : name) {
        if (c == '/') {
            if (part_empty) return false;
            part_empty = true;
            continue;
        }
        bool ok = is_ascii_alnum(c) || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
        part_empty = false;
    }
    return !part_empty;
}

}  // namespace

// The zone belongs to the date library's database, so callers keep the plain pointer and never
// delete it. Null stands for a name that is malformed, unknown or cannot be loaded.
const date::time_zone* find_time_zone(std::string_view name) {
    if (!has_zone_name_shape(name)) return nullptr;
    // Debian's zoneinfo folder also holds "localtime", the machine's own zone; it
    // is not an IANA name.
    if (name == "localtime") return nullptr;
    // locate_zone throws for a name it does not know; the catch turns that into null.
    try {
        const date::time_zone* zone = date::locate_zone(name);
        // Load the zone's rules now, so that a broken zone file refuses the name
        // here instead of failing later computations.
        (void)zone->get_info(date::sys_seconds{});
        return zone;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// ---- one declaration ----

namespace {

// Both bounds are inclusive, and a number outside them is refused, not clamped. The test runs on
// the 64-bit value, so the cast cannot lose anything.
std::optional<std::uint32_t> read_count(const Json* value, std::uint32_t lowest, std::uint32_t highest) {
    if (value == nullptr) return std::nullopt;
    auto number = json::as_u64(*value);
    if (!number || *number < lowest || *number > highest) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// Days become indexes from 0 for "MO" to 6 for "SU", in the order given: ["FR", "MO"] yields 4, 0.
// One unknown name refuses the whole list.
std::optional<std::vector<unsigned>> read_weekdays(const Json* value) {
    static constexpr std::array<std::string_view, 7> kNames = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
    if (value == nullptr || !value->is_array() || value->empty()) return std::nullopt;
    std::vector<unsigned> days;
    for (const Json& element : *value) {
        auto text = json::as_text(element);
        if (!text) return std::nullopt;
        unsigned index = 0;
        while (index < kNames.size() && kNames[index] != *text) ++index;
        if (index == kNames.size()) return std::nullopt;
        days.push_back(index);
    }
    return days;
}

// One unreadable time refuses the whole list, so a reminder never runs with only some of its
// times.
std::optional<std::vector<TimeOfDay>> read_times(const Json* value) {
    if (value == nullptr || !value->is_array() || value->empty() || value->size() > kReminderTimesMax) {
        return std::nullopt;
    }
    std::vector<TimeOfDay> times;
    for (const Json& element : *value) {
        auto time = parse_time_of_day(&element);
        if (!time) return std::nullopt;
        times.push_back(*time);
    }
    return times;
}

// Needs a time within one day. The string starts as five colons and all but the middle one are
// overwritten: 545 minutes gives 0, 9, 0, 5, hence "09:05".
std::string format_time_of_day(TimeOfDay time) {
    auto minutes = time.count();
    std::string text(5, ':');
    text[0] = static_cast<char>('0' + minutes / 600);
    text[1] = static_cast<char>('0' + minutes / 60 % 10);
    text[3] = static_cast<char>('0' + minutes % 60 / 10);
    text[4] = static_cast<char>('0' + minutes % 10);
    return text;
}

// The first local date whose midnight is at or after the pause's end.
std::optional<LocalDate> pause_date(const Json& object, const date::time_zone* zone) {
    const Json* value = member(object, "pausedUntil");
    if (value == nullptr) return std::nullopt;
    auto text = json::as_text(*value);
    if (!text) return std::nullopt;
    auto until = parse_rfc3339(*text);
    if (!until) return std::nullopt;
    try {
        // The offset is the one in force at the instant the pause ends, so daylight saving is
        // taken into account.
        auto offset = zone->get_info(until->seconds).offset;
        auto local = date::local_seconds{until->seconds.time_since_epoch() + offset};
        auto day = date::floor<date::days>(local);
        // In a zone at +02:00, a pause until 2024-04-30T22:00:00Z ends exactly at local midnight
        // and gives 1 May. One until 2024-05-01T08:30:00Z ends at 10:30 local time, so that day is
        // skipped and the result is 2 May.
        bool at_midnight = local == day && until->nanos == 0;
        return at_midnight ? day : day + date::days{1};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Without a start date the range opens at kEarliestDate; an empty end means no last date.
struct Bounds {
    LocalDate start = kEarliestDate;
    std::optional<LocalDate> end;
};

// A pause acts as a later start: the later of the two dates wins, so a start of 10 May is
// unchanged by a pause that ends on 3 May. Unreadable dates count as absent.
Bounds read_bounds(const Json& rule, std::optional<LocalDate> paused) {
    Bounds bounds;
    auto start = parse_reminder_date(member(rule, "startDate"));
    if (start && paused) {
        bounds.start = std::max(*start, *paused);
    } else if (start) {
        bounds.start = *start;
    } else if (paused) {
        bounds.start = *paused;
    }
    bounds.end = parse_reminder_date(member(rule, "endDate"));
    return bounds;
}

// The kind's own members for the kinds that read "times".
std::optional<ReminderRule> read_day_rule(std::string_view kind, const Json& rule) {
    if (kind == "daily") return ReminderRule{ReminderRule::Daily{}};
    if (kind == "weekdays") {
        auto days = read_weekdays(member(rule, "days"));
        if (!days) return std::nullopt;
        return ReminderRule{ReminderRule::Weekdays{std::move(*days)}};
    }
    if (kind == "monthly") {
        auto day = read_count(member(rule, "day"), 1, 31);
        if (!day) return std::nullopt;
        return ReminderRule{ReminderRule::Monthly{*day}};
    }
    if (kind == "yearly") {
        // Month and day are checked apart, with no year at hand, so 29 February is accepted.
        auto month = read_count(member(rule, "month"), 1, 12);
        auto day = read_count(member(rule, "day"), 1, 31);
        if (!month || !day) return std::nullopt;
        return ReminderRule{ReminderRule::Yearly{*month, *day}};
    }
    if (kind == "every_days") {
        auto interval = read_count(member(rule, "everyDays"), 1, 366);
        // The interval alone does not say which days count, so the anchor date is required too.
        auto anchor = parse_reminder_date(member(rule, "anchor"));
        if (!interval || !anchor) return std::nullopt;
        return ReminderRule{ReminderRule::EveryDays{*anchor, *interval}};
    }
    return std::nullopt;
}

// The times "from", "from" + every, … up to "to", within one day.
std::vector<TimeOfDay> hourly_times(TimeOfDay from, TimeOfDay to, std::uint32_t every_hours) {
    const TimeOfDay step = std::chrono::hours{every_hours};
    const TimeOfDay day = std::chrono::hours{24};
    std::vector<TimeOfDay> times;
    TimeOfDay t = from;
    while (true) {
        times.push_back(t);
        TimeOfDay next = t + step;
        // Stopping at 24 hours keeps the times within the day, and the last test ends the loop if
        // the step were zero.
        if (next >= day || next > to || next <= t) break;
        t = next;
    }
    return times;
}

// What read_plan extracts from a rule. It holds at least one time, and "once" tells parse_reminder
// to leave the time out of the key.
struct Plan {
    ReminderRule rule;
    std::vector<TimeOfDay> times;
    Bounds bounds;
    bool once = false;
};

// Three shapes of rule are told apart: "once" carries its own date and time in "at", "every_hours"
// computes its times, and the remaining kinds list them in "times" and leave the day part to
// read_day_rule.
std::optional<Plan> read_plan(const Json& rule, std::optional<LocalDate> paused) {
    if (!rule.is_object()) return std::nullopt;
    const Json* kind_value = member(rule, "kind");
    auto kind = kind_value ? json::as_text(*kind_value) : std::nullopt;
    if (!kind) return std::nullopt;

    if (*kind == "once") {
        const Json* at_value = member(rule, "at");
        auto at = at_value ? json::as_text(*at_value) : std::nullopt;
        if (!at) return std::nullopt;
        // "at" is a local date and time such as "2024-05-01T09:30". Seconds or a trailing "Z" make
        // the time part too long, and the rule is refused.
        auto split = at->find('T');
        if (split == std::string_view::npos) return std::nullopt;
        auto day = read_local_date(at->substr(0, split));
        auto time = read_time_text(at->substr(split + 1));
        if (!day || !time) return std::nullopt;
        // A single reminder that falls inside the pause is dropped, not moved; repeating rules
        // just start later.
        if (paused && *day < *paused) return std::nullopt;
        return Plan{ReminderRule{ReminderRule::Once{}}, {*time}, Bounds{*day, std::nullopt}, true};
    }

    if (*kind == "every_hours") {
        auto every = read_count(member(rule, "everyHours"), 1, 24);
        auto from = parse_time_of_day(member(rule, "from"));
        auto to = parse_time_of_day(member(rule, "to"));
        if (!every || !from || !to) return std::nullopt;
        ReminderRule day_rule{ReminderRule::Daily{}};
        const Json* days = member(rule, "days");
        // Absent or null "days" means every day. Any other value must be a valid weekday list, or
        // the rule is refused.
        if (days != nullptr && !days->is_null()) {
            auto weekdays = read_weekdays(days);
            if (!weekdays) return std::nullopt;
            day_rule = ReminderRule{ReminderRule::Weekdays{std::move(*weekdays)}};
        }
        return Plan{std::move(day_rule), hourly_times(*from, *to, *every), read_bounds(rule, paused), false};
    }

    auto times = read_times(member(rule, "times"));
    if (!times) return std::nullopt;
    auto day_rule = read_day_rule(*kind, rule);
    if (!day_rule) return std::nullopt;
    return Plan{std::move(*day_rule), std::move(*times), read_bounds(rule, paused), false};
}

// Only a real boolean matches. A missing flag or one of another type matches neither value, so the
// value a caller asks for decides what counts as the default.
bool flag_is(const Json& object, const char* name, bool value) {
    const Json* flag = member(object, name);
    return flag != nullptr && flag->is_boolean() && flag->get<bool>() == value;
}

}  // namespace

// An empty result means the declaration was refused or is switched off. The slug is used as given;
// collect_reminders checks it beforehand.
std::vector<ReminderSchedule> parse_reminder(std::string_view slug, const Json& value) {
    if (!value.is_object()) return {};
    const Json* id_value = member(value, "id");
    auto id = id_value ? json::as_text(*id_value) : std::nullopt;
    if (!id || id->empty() || id->size() > kReminderIdMaxBytes) return {};
    const Json* rule = member(value, "rule");
    if (rule == nullptr) return {};
    // A missing "active" counts as active and a missing "held" as not held.
    if (flag_is(value, "active", false) || flag_is(value, "held", true)) return {};
    const Json* tz_value = member(value, "tz");
    auto tz_name = tz_value ? json::as_text(*tz_value) : std::nullopt;
    if (!tz_name) return {};
    const date::time_zone* zone = find_time_zone(*tz_name);
    if (zone == nullptr) return {};

    const Json* payload = member(value, "payload");
    if (payload == nullptr || !payload->is_object()) return {};
    std::string title = clean_reminder_text(member(*payload, "title"), kReminderTitleChars);
    // Tested after cleaning, so a title made only of dropped control characters counts as missing.
    if (title.empty()) return {};
    std::string body = clean_reminder_text(member(*payload, "body"), kReminderBodyChars);
    std::string locale = clean_reminder_text(member(*payload, "locale"), kReminderLocaleChars);
    // Unlike the title, a missing or refused path does not cost the reminder; it falls back to
    // "/".
    std::string path = "/";
    if (const Json* path_value = member(*payload, "path")) {
        if (auto text = json::as_text(*path_value); text && check_in_app_path(*text)) path = std::string(*text);
    }

    // The zone has to be resolved by now, because pause_date uses it to find the local date.
    auto plan = read_plan(*rule, pause_date(value, zone));
    if (!plan) return {};

    // A slug that passed check_slug has no colon, so the first colon ends it and ids of two apps
    // cannot collide.
    std::string identity = std::string(slug) + ":" + std::string(*id);
    bool late = flag_is(value, "late", true);
    std::vector<ReminderSchedule> schedules;
    schedules.reserve(plan->times.size());
    for (TimeOfDay time : plan->times) {
        ReminderSchedule schedule;
        // Several times share one identity, so the time keeps their keys apart:
        // "notes:water#08:00" and "notes:water#20:00". A single reminder uses the bare identity.
        schedule.key = plan->once ? identity : identity + "#" + format_time_of_day(time);
        schedule.identity = identity;
        schedule.slug = std::string(slug);
        schedule.title = title;
        schedule.body = body;
        schedule.path = path;
        schedule.locale = locale;
        schedule.rule = plan->rule;
        schedule.time = time;
        schedule.start = plan->bounds.start;
        schedule.end = plan->bounds.end;
        schedule.tz = zone;
        schedule.late = late;
        schedules.push_back(std::move(schedule));
    }
    return schedules;
}

std::vector<ReminderSchedule> collect_reminders(const ReminderLists& lists) {
    std::vector<ReminderSchedule> all;
    for (const auto& [slug, values] : lists) {
        if (!check_slug(slug)) continue;
        // The cap counts declarations read, including those that turn out to be refused.
        std::size_t read = std::min(values.size(), kRemindersPerApp);
        for (std::size_t i = 0; i < read; ++i) {
            auto schedules = parse_reminder(slug, values[i]);
            for (auto& schedule : schedules) all.push_back(std::move(schedule));
        }
        // Tested after each app, so the list can run over the limit and is then cut back. Apps
        // later in the order get no schedules.
        if (all.size() >= kReminderSchedulesMax) {
            all.resize(kReminderSchedulesMax);
            break;
        }
    }
    return all;
}

// ---- "reminders.json" ----

std::optional<SavedReminders> read_saved_reminders(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    const Json& root = *parsed;
    SavedReminders saved;
    if (const Json* apps = member(root, "apps")) {
        if (!apps->is_object()) return std::nullopt;
        for (const auto& [slug, list] : apps->items()) {
            if (!list.is_array()) return std::nullopt;
            if (!check_slug(slug)) continue;
            std::vector<Json> values;
            // The same cap as in collect_reminders, so nothing is kept that would not be read
            // there.
            std::size_t keep = std::min(list.size(), kRemindersPerApp);
            values.reserve(keep);
            for (std::size_t i = 0; i < keep; ++i) values.push_back(list[i]);
            saved.lists[slug] = std::move(values);
        }
    }
    if (const Json* last_poll = member(root, "last_poll")) {
        if (last_poll->is_string()) {
            // Kept as plain text; its form is not checked here.
            saved.last_poll_text = last_poll->get<std::string>();
        } else if (!last_poll->is_null()) {
            return std::nullopt;
        }
    }
    return saved;
}

// An unreadable file and one with refused content both give empty lists, so the caller cannot tell
// them apart.
SavedReminders load_saved_reminders(const std::filesystem::path& path) {
    auto text = read_small_file(path.parent_path(), path.filename().string(), kRemindersFileMaxBytes);
    if (!text) return {};
    auto saved = read_saved_reminders(*text);
    return saved ? std::move(*saved) : SavedReminders{};
}

// "last_poll" is written as a string, never as null, although the reader accepts null. An
// exception while building or dumping the JSON becomes an empty result.
std::optional<std::string> render_saved_reminders(const ReminderLists& lists, std::string_view last_poll_text) {
    try {
        Json apps = Json::object();
        for (const auto& [slug, values] : lists) apps[slug] = Json(values);
        Json root = Json::object();
        root["apps"] = std::move(apps);
        root["last_poll"] = std::string(last_poll_text);
        return json::dump_compact(root);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Result<void, std::string> write_saved_reminders(const std::filesystem::path& path, const ReminderLists& lists,
                                                std::string_view last_poll_text) {
    auto text = render_saved_reminders(lists, last_poll_text);
    // Rendering is finished before the file is touched, so a failure here leaves the stored file
    // as it was.
    if (!text) return err(std::string("the reminder lists could not be written as JSON"));
    return write_state_file(path, *text);
}

// Reports a failure on standard error and through the result, so the caller can carry on with the
// lists in memory.
bool save_reminder_file(const std::filesystem::path& path, const ReminderLists& lists,
                        std::string_view last_poll_text) {
    auto written = write_saved_reminders(path, lists, last_poll_text);
    if (!written.ok()) {
        std::cerr << "could not keep the reminders: " << written.error() << "\n";
        return false;
    }
    return true;
}

}  // namespace halvorin
