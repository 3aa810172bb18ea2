/*
 * Works out when repeating reminders fall due in their own time zones and collects those that came
 * due since the last poll. next_occurrence finds the next matching day, turns its wall time into
 * an instant and repeats until that lies after the given one; due_reminders calls it step by step
 * for each schedule in a ScheduleBook. The book's last_poll is the shared state: a pass starts
 * from it and moves it to now, so the next pass looks only at later occurrences. delivery_text
 * renders a ReminderDue as the text to show.
 */
#include "halvorin/core/reminders.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <set>
#include <utility>

namespace halvorin {

namespace {

using std::chrono::seconds;

// Days examined from the day before the local date of `after`.
constexpr int kDaysExamined = 402;
// A wall time in a gap takes the offset in force this long before it.
constexpr seconds kGapLookBack{10800};

// Instants far outside the calendar's years are not worked with (their day
// counts would not fit).
const date::sys_seconds kFirstSecond{date::sys_days{date::year{-32000} / date::January / 1}};
const date::sys_seconds kLastSecond{date::sys_days{date::year{32000} / date::December / 31}};

bool within_calendar(Instant instant) {
    return instant.seconds >= kFirstSecond && instant.seconds <= kLastSecond;
}

date::local_seconds to_local(const date::time_zone* zone, date::sys_seconds instant) {
    return date::local_seconds{instant.time_since_epoch() + zone->get_info(instant).offset};
}

unsigned days_in_month(date::year year, date::month month) {
    date::year_month ym{year, month};
    if (!ym.ok()) return 28;
    return static_cast<unsigned>(date::year_month_day_last{ym / date::last}.day());
}

// The first day at or after `from` that the rule falls on, computed directly
// rather than by testing day after day.
struct NextMatchingDay {
    LocalDate from;
    LocalDate start;

    std::optional<LocalDate> operator()(const ReminderRule::Once&) const {
        if (start < from) return std::nullopt;
        return start;
    }
    std::optional<LocalDate> operator()(const ReminderRule::Daily&) const { return from; }
    std::optional<LocalDate> operator()(const ReminderRule::Weekdays& rule) const {
        const unsigned today = date::weekday{from}.iso_encoding() - 1;  // 0 Monday
        std::optional<unsigned> ahead;
        for (unsigned wanted : rule.days) {
            if (wanted > 6) continue;
            // Days to the wanted weekday, 0 for today: from Wednesday (2) to Monday (0) is (0 + 7
            // - 2) % 7 = 5. Adding 7 first keeps the unsigned subtraction from wrapping.
            unsigned distance = (wanted + 7 - today) % 7;
            if (!ahead || distance < *ahead) ahead = distance;
        }
        if (!ahead) return std::nullopt;
        return from + date::days{static_cast<int>(*ahead)};
    }
    std::optional<LocalDate> operator()(const ReminderRule::EveryDays& rule) const {
        if (rule.interval == 0) return std::nullopt;
        if (from < rule.anchor) return rule.anchor;
        const auto passed = static_cast<std::int64_t>((from - rule.anchor).count());
        const std::int64_t rest = passed % rule.interval;
        // With interval 3 and 7 days passed, rest is 1 and the next day is 2 ahead.
        return rest == 0 ? from : from + date::days{static_cast<int>(rule.interval - rest)};
    }
    std::optional<LocalDate> operator()(const ReminderRule::Monthly& rule) const {
        if (rule.day == 0) return std::nullopt;
        const date::year_month_day ymd{from};
        date::year_month month{ymd.year(), ymd.month()};
        for (int i = 0; i < 2; ++i, month += date::months{1}) {
            // Day 31 falls on the last day of a shorter month, so April gives 30. Two tries are
            // enough: if this month's day has passed, next month's is later than from.
            unsigned day = std::min<unsigned>(rule.day, days_in_month(month.year(), month.month()));
            LocalDate candidate{month / date::day{day}};
            if (candidate >= from) return candidate;
        }
        return std::nullopt;
    }
    std::optional<LocalDate> operator()(const ReminderRule::Yearly& rule) const {
        if (rule.day == 0 || rule.month == 0 || rule.month > 12) return std::nullopt;
        const date::month wanted{rule.month};
        date::year year = date::year_month_day{from}.year();
        for (int i = 0; i < 2; ++i, year += date::years{1}) {
            unsigned day = std::min<unsigned>(rule.day, days_in_month(year, wanted));
            LocalDate candidate{year / wanted / date::day{day}};
            if (candidate >= from) return candidate;
        }
        return std::nullopt;
    }
};

// A local wall time as an instant: the earlier one when it repeats, and past
// the gap (with the offset in force three hours before) when it is skipped.
std::optional<date::sys_seconds> place_wall_time(const date::time_zone* zone, date::local_seconds wall) {
    // The offset of a wall time that exists, the larger one where it repeats.
    auto offset_at = [zone](date::local_seconds time) -> std::optional<seconds> {
        const auto info = zone->get_info(time);
        switch (info.result) {
            case date::local_info::unique: return info.first.offset;
            // An instant is wall time minus offset, so the larger offset gives the earlier
            // instant: 02:30 with offsets of 2 h and 1 h is 00:30 or 01:30 UTC.
            case date::local_info::ambiguous: return std::max(info.first.offset, info.second.offset);
            case date::local_info::nonexistent: break;
        }
        return std::nullopt;
    };
    auto offset = offset_at(wall);
    // For 02:30 skipped by a change from 1 h to 2 h, the offset found at 23:30 is 1 h; the instant
    // is 01:30 UTC, which reads 03:30 locally. If that earlier time is skipped as well, the day
    // has no occurrence.
    if (!offset) offset = offset_at(wall - kGapLookBack);
    if (!offset) return std::nullopt;
    return date::sys_seconds{wall.time_since_epoch() - *offset};
}

std::string two_digits(unsigned value) {
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string format_clock(date::local_seconds local) {
    // Floor, not truncation, keeps the remainder positive before 1970. Seconds are dropped:
    // 09:05:59 gives 09:05.
    date::hh_mm_ss<seconds> clock{local - date::floor<date::days>(local)};
    return two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.minutes().count()));
}

bool by_due_then_key(const ReminderDue& a, const ReminderDue& b) {
    if (a.due != b.due) return a.due < b.due;
    return a.key < b.key;
}

}  // namespace

ScheduleMap index_schedules(std::vector<ReminderSchedule> schedules) {
    ScheduleMap map;
    for (auto& schedule : schedules) {
        // The key is copied first because the schedule it comes from is moved in the same call.
        // With duplicate keys the later schedule replaces the earlier.
        std::string key = schedule.key;
        map.insert_or_assign(std::move(key), std::move(schedule));
    }
    return map;
}

namespace {

// A wall time far (more than any offset change) from the edges of a period of
// constant offset lies in that period alone: the instant needs no further look-up.
constexpr seconds kFarFromChange{2 * 86400};

// Tries the offset in force at the instant searched from. Within two days of either end of that
// period the guess may be wrong, so place_wall_time looks the offset up and settles repeated and
// skipped times.
std::optional<date::sys_seconds> place_near(const date::time_zone* zone, const date::sys_info& period,
                                            date::local_seconds wall) {
    date::sys_seconds guess{wall.time_since_epoch() - period.offset};
    if (guess - period.begin > kFarFromChange && period.end - guess > kFarFromChange) return guess;
    return place_wall_time(zone, wall);
}

}  // namespace

// Gives the first occurrence strictly after the given instant, so passing a result back in steps
// on to the following one. None also covers a missing zone, a passed end date and a next day
// beyond the days examined.
std::optional<Instant> next_occurrence(const ReminderSchedule& schedule, Instant after) {
    if (schedule.tz == nullptr || !within_calendar(after)) return std::nullopt;
    try {
        const date::sys_info period = schedule.tz->get_info(after.seconds);
        const date::local_seconds local_after{after.seconds.time_since_epoch() + period.offset};
        // Begins a day early, since a wall time skipped near midnight can be moved onto the next
        // local date.
        const LocalDate first = date::floor<date::days>(local_after) - date::days{1};
        const LocalDate last = first + date::days{kDaysExamined - 1};
        // Days before the start never match.
        LocalDate day = std::max(first, schedule.start);
        while (day <= last) {
            auto match = std::visit(NextMatchingDay{day, schedule.start}, schedule.rule.kind);
            if (!match || *match > last) return std::nullopt;
            day = *match;
            if (schedule.end && day > *schedule.end) return std::nullopt;
            auto placed = place_near(schedule.tz, period, date::local_seconds{day} + schedule.time);
            if (placed) {
                Instant candidate{*placed, 0};
                if (candidate > after) return candidate;
            }
            day += date::days{1};
        }
    } catch (const std::exception&) {
        // A zone whose rules cannot be read has no occurrences.
    }
    return std::nullopt;
}

// Searches from last_poll and not from the present, so the result may already be past when the
// poll is overdue.
std::optional<Instant> earliest_next_occurrence(const ScheduleBook& book) {
    std::optional<Instant> earliest;
    for (const auto& [key, schedule] : book.schedules) {
        auto next = next_occurrence(schedule, book.last_poll);
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    return earliest;
}

ReminderPass due_reminders(ScheduleBook& book, Instant now) {
    ReminderPass pass;
    // A clock set back yields an empty pass and leaves last_poll alone, so what was delivered
    // before is not repeated.
    if (!(now > book.last_poll)) return pass;
    pass.looked = true;

    const Instant lo = now - book.catch_up;
    // next_occurrence excludes its starting instant, so one second is taken off to let an
    // occurrence at exactly lo count as on time. With a last poll at 08:00, a window of 10 minutes
    // and now 12:00, lo is 11:50 and the search starts from 11:49:59.
    const Instant start = std::max(book.last_poll, lo - seconds{1});
    for (const auto& [key, schedule] : book.schedules) {
        Instant after = start;
        for (int i = 0; i < kOccurrencesPerPass; ++i) {
            auto t = next_occurrence(schedule, after);
            if (!t || *t > now) break;
            pass.on_time.push_back(make_reminder_due(schedule, *t, false));
            after = *t;
        }
    }

    // Late: only when the clock has not looked for longer than the window.
    if (book.last_poll < lo - seconds{1}) {
        // The set holds views into pass.on_time, which therefore must not grow or be sorted while
        // the set is in use.
        std::set<std::string_view> on_time_identities;
        for (const auto& due : pass.on_time) on_time_identities.insert(due.identity);
        std::map<std::string_view, std::pair<Instant, const ReminderSchedule*>> latest;
        for (const auto& [key, schedule] : book.schedules) {
            // An identity that has an on-time reminder gets no late one, even from another
            // schedule that shares the identity.
            if (!schedule.late || on_time_identities.count(schedule.identity) != 0) continue;
            auto today = local_date(schedule.tz, now);
            if (!today) continue;
            Instant after = book.last_poll;
            for (int i = 0; i < kOccurrencesPerPass; ++i) {
                auto t = next_occurrence(schedule, after);
                if (!t || !(*t < lo)) break;
                // Only occurrences on today's date in the schedule's zone count, and the newest
                // per identity is kept: after missing 08:00 and 10:00 today, one late reminder for
                // 10:00 goes out.
                if (local_date(schedule.tz, *t) == today) {
                    auto found = latest.find(schedule.identity);
                    if (found == latest.end()) {
                        latest.emplace(schedule.identity, std::make_pair(*t, &schedule));
                    } else if (*t > found->second.first) {
                        found->second = {*t, &schedule};
                    }
                }
                after = *t;
            }
        }
        for (const auto& [identity, candidate] : latest) {
            pass.late.push_back(
                LateReminder{make_reminder_due(*candidate.second, candidate.first, true), *candidate.second});
        }
    }

    book.last_poll = now;
    std::sort(pass.on_time.begin(), pass.on_time.end(), by_due_then_key);
    return pass;
}

std::vector<ReminderDue> all_deliveries(const ReminderPass& pass) {
    std::vector<ReminderDue> all = pass.on_time;
    for (const auto& late : pass.late) all.push_back(late.due);
    // Stable, so that with equal time and key the on-time reminder comes before the late one.
    std::stable_sort(all.begin(), all.end(), by_due_then_key);
    return all;
}

// Since the search excludes its start, beginning one second before t makes t itself the first
// candidate. An instant with a fraction of a second does not match, as occurrences carry none.
bool is_occurrence(const ReminderSchedule& schedule, Instant t) {
    return next_occurrence(schedule, t - seconds{1}) == t;
}

ReminderDue make_reminder_due(const ReminderSchedule& schedule, Instant due, bool missed) {
    ReminderDue delivery{schedule.key, schedule.identity, schedule.slug, schedule.title, schedule.body,
                         schedule.path, schedule.locale, std::nullopt, due};
    if (missed && schedule.tz != nullptr) {
        try {
            delivery.missed_time = format_clock(to_local(schedule.tz, due.seconds));
        } catch (const std::exception&) {
            // A zone that cannot be read gives the UTC clock time instead, so the reminder still
            // says when it was missed.
            delivery.missed_time = format_clock(date::local_seconds{due.seconds.time_since_epoch()});
        }
    }
    return delivery;
}

// The match is exact and the keys are lower-case, so de-AT or zh-TW gets the English sentence. The
// array size has to follow the rows: a spare entry would have an empty key, match an empty locale
// and return an empty text.
std::string_view missed_text(std::string_view locale) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kTexts = {{
        {"ar", "فاتك عند {time}"},
        {"bn", "{time}-এ মিস হয়েছে"},
        {"cs", "Zmeškáno v {time}"},
        {"de", "Verpasst um {time}"},
        {"el", "Χάθηκε στις {time}"},
        {"es", "Perdido a las {time}"},
        {"fa", "در {time} از دست رفت"},
        {"fr", "Manqué à {time}"},
        {"he", "הוחמץ ב-{time}"},
        {"hi", "{time} पर छूट गया"},
        {"hu", "Elmulasztva: {time}"},
        {"id", "Terlewat pukul {time}"},
        {"it", "Perso alle {time}"},
        {"ja", "{time}のリマインダーを逃しました"},
        {"ko", "{time}에 놓침"},
        {"mr", "{time} ला चुकले"},
        {"ms", "Terlepas pada {time}"},
        {"nl", "Gemist om {time}"},
        {"pl", "Pominięto o {time}"},
        {"pt", "Perdido às {time}"},
        {"ro", "Ratat la {time}"},
        {"ru", "Пропущено в {time}"},
        {"sv", "Missad {time}"},
        {"ta", "{time}-க்கு தவறியது"},
        {"te", "{time}కి మిస్ అయింది"},
        {"th", "พลาดเมื่อ {time}"},
        {"tr", "Kaçırıldı: {time}"},
        {"uk", "Пропущено о {time}"},
        {"ur", "{time} پر چھوٹ گئی"},
        {"vi", "Đã lỡ lúc {time}"},
        {"zh", "错过于 {time}"},
        {"zh-tw", "錯過於 {time}"},
    }};
    for (const auto& [key, text] : kTexts) {
        if (key == locale) return text;
    }
    return "Missed at {time}";
}

std::string delivery_text(const ReminderDue& due) {
    std::string text = due.body.empty() ? due.title : due.title + "\n" + due.body;
    if (!due.missed_time) return text;
    std::string_view pattern = missed_text(due.locale);
    static constexpr std::string_view kPlaceholder = "{time}";
    std::string line;
    std::size_t from = 0;
    // Each placeholder is replaced, and what follows the last one is added after the loop. For de
    // and 09:05 the line is Verpasst um 09:05, placed above the title and body.
    for (auto at = pattern.find(kPlaceholder); at != std::string_view::npos; at = pattern.find(kPlaceholder, from)) {
        line.append(pattern.substr(from, at - from));
        line.append(*due.missed_time);
        from = at + kPlaceholder.size();
    }
    line.append(pattern.substr(from));
    return line + "\n" + text;
}

std::optional<LocalDate> local_date(const date::time_zone* zone, Instant instant) {
    if (zone == nullptr || !within_calendar(instant)) return std::nullopt;
    try {
        return date::floor<date::days>(to_local(zone, instant.seconds));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string format_rfc3339(Instant instant) {
    instant.seconds = std::clamp(instant.seconds, kFirstSecond, kLastSecond);
    const auto day = date::floor<date::days>(instant.seconds);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<seconds> clock{instant.seconds - day};
    const int year = static_cast<int>(ymd.year());
    std::string year_text = std::to_string(year < 0 ? -year : year);
    // Year 44 is written 0044 and year -44 as -0044; the sign is added after the zeros so that it
    // stays in front.
    if (year_text.size() < 4) year_text.insert(0, 4 - year_text.size(), '0');
    if (year < 0) year_text.insert(0, 1, '-');
    return year_text + "-" + two_digits(static_cast<unsigned>(ymd.month())) + "-" +
           two_digits(static_cast<unsigned>(ymd.day())) + "T" +
           two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.minutes().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.seconds().count())) + "Z";
}

// Without a readable stored time the pass looks back by kCatchUpWindow. A stored time in the
// future is pulled back to now, since due_reminders would otherwise do nothing until the clock got
// there; a very old one is brought up to kLastPollOldest before now.
Instant initial_last_poll(std::optional<std::string_view> stored, Instant now) {
    auto parsed = stored ? parse_rfc3339(*stored) : std::nullopt;
    if (!parsed) return now - kCatchUpWindow;
    return std::clamp(*parsed, now - kLastPollOldest, now);
}

}  // namespace halvorin
