/*
 * Checks how the reminder book is loaded, saved and asked about, without running the clock. Most
 * fixture tests put a reminders.json into a fresh folder, load it with a fake clock and compare
 * the book or the file written back. The remaining tests work on a bare ReminderBook or on plain
 * values: notification ids, and which app a tapped notification opens. Loading reads the file
 * once, so a test has to write it before calling load().
 */
#include "halvorin/app_host/reminders_host.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "halvorin/core/json.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the real name
    // is known only afterwards. A constructor cannot use the fatal test assertions, hence the
    // abort.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "reminders-host-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw for file system errors, which matters in
        // a destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads in binary, so that a comparison with the written text is byte for byte. A file that cannot
// be opened reads as empty text.
std::string read_saved(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's former content. The stream is closed on return, so the text can be read back
// or loaded straight away.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// One reminder with two daily times and one entry that is only a string. The tests expect two list
// entries and, from the two times, two schedules.
constexpr std::string_view kSaved =
    R"({"apps":{"notes":[{"id":"water","tz":"UTC","rule":{"kind":"daily","times":["08:00","20:00"]},)"
    R"("payload":{"title":"Drink","body":"","path":"/today","locale":"en"}},"not a reminder"]},)"
    R"("last_poll":"2026-03-01T08:05:00Z"})";

// 2026-03-01T12:00:00Z
constexpr std::int64_t kNoonMs = 1772366400000;

// Monotonic time starts at one hour instead of zero, so an instant left at its default value
// cannot pass for the current one.
struct RemindersTest : ::testing::Test {
    FakeClock fake{kNoonMs, MonoTime{} + std::chrono::hours(1)};
    TempFolder dir;

    std::shared_ptr<Reminders> load() { return load_reminders(dir.path(), fake.clock()); }
};

TEST_F(RemindersTest, LoadsTheSavedListsAndKeepsWhatDoesNotParse) {
    write_file(dir.path() / "reminders.json", kSaved);
    auto reminders = load();
    ASSERT_TRUE(reminders->store_path);
    EXPECT_EQ(*reminders->store_path, dir.path() / "reminders.json");
    EXPECT_EQ(*reminders->icon_dir, dir.path() / "reminder-icons");

    const ReminderBook& book = reminders->book;
    ASSERT_EQ(book.apps.count("notes"), 1u);
    EXPECT_EQ(book.apps.at("notes").size(), 2u);  // the string is kept in the list
    // Each time of a daily rule becomes its own schedule, keyed by app, reminder and time. The
    // string entry adds none.
    ASSERT_EQ(book.schedule.schedules.size(), 2u);
    EXPECT_EQ(book.schedule.schedules.begin()->first, "notes:water#08:00");
    // The saved last poll wins over the default of 900 s before now, so what fell due while the
    // host was not running can still be found.
    EXPECT_EQ(format_rfc3339(book.schedule.last_poll), "2026-03-01T08:05:00Z");
    EXPECT_EQ(book.schedule.catch_up, std::chrono::seconds(900));
    // Loading counts as a save, so the time until the next regular one runs from here.
    EXPECT_EQ(book.last_save, fake.mono_now);
    EXPECT_FALSE(book.report.reported);
    EXPECT_FALSE(book.clock_on);
    EXPECT_FALSE(book.started);
    EXPECT_FALSE(reminders->launcher_closed);
}

TEST_F(RemindersTest, StartsEmptyWithoutAFileOrADataDirectory) {
    auto reminders = load();
    EXPECT_TRUE(reminders->book.apps.empty());
    EXPECT_EQ(format_rfc3339(reminders->book.schedule.last_poll), "2026-03-01T11:45:00Z");  // now − 900 s

    // Without a data directory both paths stay unset, and the book lives in memory only.
    auto nowhere = load_reminders(std::nullopt, fake.clock());
    EXPECT_FALSE(nowhere->store_path);
    EXPECT_FALSE(nowhere->icon_dir);
}

// The shell is needed when the tray has started, the clock is on, and there is either a schedule
// or a refresh to ask for. Dropping one of the first two makes the answer false, whatever work is
// waiting.
TEST_F(RemindersTest, NeedsTheShellOnlyWithTrayClockAndWork) {
    write_file(dir.path() / "reminders.json", kSaved);
    auto with_schedules = load();
    auto empty = load_reminders(std::nullopt, fake.clock());
    struct Case {
        Reminders* reminders;
        bool started, clock_on, wants_refresh, need;
    };
    const Case cases[] = {
        {with_schedules.get(), true, true, false, true},
        {with_schedules.get(), true, false, false, false},  // delivery off
        {with_schedules.get(), false, true, false, false},  // no tray icon
        {empty.get(), true, true, false, false},
        {empty.get(), true, true, true, true},  // an empty book that wants a refresh
        {empty.get(), false, true, true, false},
    };
    for (const auto& c : cases) {
        // The fields are set without the lock because no clock thread runs in this test. All three
        // are set for every case, since the cases share two books.
        c.reminders->book.started = c.started;
        c.reminders->book.clock_on = c.clock_on;
        c.reminders->book.wants_refresh = c.wants_refresh;
        EXPECT_EQ(reminders_need_shell(*c.reminders), c.need)
            << c.started << c.clock_on << c.wants_refresh << c.reminders->book.schedule.schedules.size();
    }
}

TEST_F(RemindersTest, RefreshRequestSetsTheFlagSeenByTheNotifyBook) {
    auto reminders = load();
    // The view holds references into the book and not copies. The request made after it was built
    // is therefore visible through it, and the view must not outlive the reminders.
    NotifyBook view = notify_book(*reminders);
    EXPECT_FALSE(view.wants_refresh);
    request_reminders_refresh(*reminders);
    EXPECT_TRUE(view.wants_refresh);
    EXPECT_EQ(&view.mutex, &reminders->mutex);
    // Nothing has been reported yet, and without a stored answer the state is pending.
    EXPECT_EQ(&view.report, &reminders->book.report);
    // The notification ask reads the same report.
    EXPECT_EQ(notify_state(view, std::nullopt, fake.mono_now), NotifyState::pending);
}

TEST_F(RemindersTest, SaveWritesTheListsAndTheRenderedLastPoll) {
    write_file(dir.path() / "reminders.json", kSaved);
    auto reminders = load();
    // Moves on from the instant of loading, so that the check of last_save proves the save set it.
    fake.advance_ms(5000);
    {
        // The lock covers both the change and the save, so no other thread can alter the book
        // between them.
        std::lock_guard lock(reminders->mutex);
        // The quarter second is dropped when the instant is rendered, so the text ends at
        // 12:00:00Z.
        reminders->book.schedule.last_poll = instant_at(kNoonMs / 1000, 250'000'000);
        save_reminders(*reminders, reminders->book);
        EXPECT_EQ(reminders->book.last_poll_text, "2026-03-01T12:00:00Z");
        EXPECT_EQ(reminders->book.last_save, fake.mono_now);
    }
    std::string text = read_saved(dir.path() / "reminders.json");
    auto parsed = json::parse_strict(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ((*parsed)["last_poll"], "2026-03-01T12:00:00Z");
    // The entry that is not a reminder is written back as well, so a load and a save lose nothing
    // from the list.
    EXPECT_EQ((*parsed)["apps"]["notes"].size(), 2u);
    EXPECT_EQ(text.rfind(R"({"apps":{"notes":[)", 0), 0u);
    // The text goes to a temporary sibling first, which must be gone after a successful save.
    EXPECT_FALSE(fs::exists(dir.path() / "reminders.tmp"));
}

// The overload with an optional path updates the book even when there is no file to write, so
// callers need no special case for a host without a data directory.
TEST_F(RemindersTest, SaveWithoutAPathStillRendersAndNotesTheInstant) {
    ReminderBook book;
    book.schedule.last_poll = instant_at(0);
    save_reminders(std::nullopt, book, fake.mono_now);
    EXPECT_EQ(book.last_poll_text, "1970-01-01T00:00:00Z");
    EXPECT_EQ(book.last_save, fake.mono_now);
}

TEST_F(RemindersTest, FailedSavePrintsOneLineAndKeepsTheOldFile) {
    write_file(dir.path() / "reminders.json", kSaved);
    auto reminders = load();
    // A folder in the way of the temporary sibling makes the write fail, even for root.
    fs::create_directories(dir.path() / "reminders.tmp" / "in-the-way");
    ::testing::internal::CaptureStderr();
    {
        std::lock_guard lock(reminders->mutex);
        // The book now differs from the file, so finding the old text afterwards shows that the
        // failed save did not touch it.
        reminders->book.apps.clear();
        save_reminders(*reminders, reminders->book);
    }
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("could not keep the reminders: ", 0), 0u) << printed;
    // Exactly one line break, so the reason given by the system adds no lines of its own.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    EXPECT_EQ(read_saved(dir.path() / "reminders.json"), kSaved);
    EXPECT_EQ(reminders->book.last_save, fake.mono_now);
}

// The instant 1767254400 is 08:00 UTC on 2026-01-01, an occurrence of that very schedule. Fixed
// numbers pin the hash: changing it would give the same occurrence another id.
TEST(ReminderNotificationId, HashesTheIdAndTheUtcSecondsWithoutTheTopBit) {
    EXPECT_EQ(reminder_notification_id("notes:water#08:00", instant_at(1767254400)), 400050664);
    EXPECT_EQ(reminder_notification_id("a", instant_at(0)), 2122621612);
    // Nanoseconds do not count; another second does.
    EXPECT_EQ(reminder_notification_id("a", instant_at(0, 999)), 2122621612);
    EXPECT_NE(reminder_notification_id("a", instant_at(1)), 2122621612);
    // With the top bit cleared, the id is the same number as a signed or an unsigned 32-bit value.
    // The loop tries 200 different seconds.
    for (int i = 0; i < 200; ++i) EXPECT_GE(reminder_notification_id("x", instant_at(i * 7919)), 0);
}

TEST(ReminderTaps, KnownIdsOpenTheirAppAndOthersFallBackToARecentDelivery) {
    ReminderBook book;
    record_delivery(book, 7, {"notes", "/a"}, 1'000'000);
    record_delivery(book, 8, {"maps", "/b"}, 2'000'000);

    // A known id has no time limit: this tap comes 8,000 s after its delivery and still opens its
    // own app, not the latest one.
    EXPECT_EQ(notified_target(book, 7, 9'000'000), (ReminderTarget{"notes", "/a"}));
    // An unknown id or none: the last delivery while it is 0 to 120 s old.
    struct Case {
        std::optional<std::int32_t> id;
        std::int64_t now;
        bool opens;
    };
    // Both ends are inclusive. The last delivery was at 2,000,000 ms, so 2,120,000 is exactly 120
    // s later and opens, while 1,999,999 gives a negative age and does not.
    const Case cases[] = {
        {std::nullopt, 2'000'000, true},   {std::nullopt, 2'120'000, true},
        {std::nullopt, 2'121'000, false},  {std::nullopt, 1'999'999, false},  // clock set back
        {99, 2'060'000, true},             {99, 2'200'000, false},
    };
    for (const auto& c : cases) {
        auto target = notified_target(book, c.id, c.now);
        EXPECT_EQ(target.has_value(), c.opens) << c.now;
        if (target) {
            EXPECT_EQ(*target, (ReminderTarget{"maps", "/b"}));
        }
    }
}

TEST(ReminderTaps, TheSixtyFifthDeliveryForgetsTheOldestId) {
    ReminderBook book;
    // The id also serves as the time of showing in ms, so the last delivery is id 65, shown at 65.
    for (std::int32_t id = 1; id <= 65; ++id) record_delivery(book, id, {"app" + std::to_string(id), "/"}, id);
    EXPECT_EQ(book.delivered_order.size(), 64u);
    EXPECT_EQ(book.delivered.size(), 64u);
    EXPECT_EQ(book.delivered_order.front(), 2);
    EXPECT_EQ(book.delivered.count(1), 0u);
    // The forgotten id falls back to the last delivery (shown at 65 ms).
    EXPECT_EQ(notified_target(book, 1, 65)->slug, "app65");
    // One millisecond past the 120 s, so the fallback no longer applies either.
    EXPECT_FALSE(notified_target(book, 1, 65 + 120'001));
    // The same id again keeps one place.
    record_delivery(book, 30, {"again", "/"}, 100);
    EXPECT_EQ(book.delivered_order.size(), 64u);
    EXPECT_EQ(book.delivered_order.back(), 30);
    EXPECT_EQ(book.delivered.at(30).slug, "again");
}

}  // namespace
}  // namespace halvorin::app_host
