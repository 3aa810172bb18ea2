/*
 * Checks the reminders state behind the launcher's commands: decoding the app lists, the sign-in
 * gate, what is stored and saved, when a refresh is wanted, and the download of app icons. The
 * command tests call reminders_status and reminders_replace directly and then read the book under
 * its mutex or compare the saved JSON text. The row test sends the same commands through the
 * dispatcher. The icon tests route the apps' host names to a TLS server on the loopback address.
 * Sign-in has to come before a replace, because without it a replace answers 0 and stores nothing.
 */
#include "halvorin/app_host/reminders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "halvorin/app_host/http.hpp"
#include "halvorin/framework/headless/notifications.hpp"
#include "launcher_call_support.hpp"
#include "halvorin/framework/testing/test_network.hpp"
#include "reminders_support.hpp"

namespace halvorin::app_host {
namespace {

namespace fs = std::filesystem;
using testing::kWater;
using testing::RemindersFixture;

// Takes the value without checking for an error, so pass only text that is valid JSON.
json::Json parse(std::string_view text) { return json::parse_strict(text).value(); }

// The text must be a JSON array whose items all decode, since a failed item is not handled here.
// The parsed array is a temporary that the range-for keeps alive for the whole loop.
std::vector<AppSchedules> entries(std::string_view text) {
    std::vector<AppSchedules> read;
    for (const auto& item : parse(text)) read.push_back(read_app_schedules(item).value());
    return read;
}

// Folds success and failure into one string, so a test can compare either with a single EXPECT_EQ.
// The "error: " prefix keeps a refusal from being mistaken for an answer.
std::string dump(const Result<json::OrderedJson, HostError>& answer) {
    if (!answer) return "error: " + describe_host_error(answer.error());
    return json::dump_compact(*answer);
}

// Fixture for calling the two commands as the launcher, with every status argument optional so a
// test names just what it reports.
struct RemindersCommands : RemindersFixture {
    // The app's icon is there, so replacements start no download.
    void SetUp() override {
        // The base set-up runs first because it checks the test app whose folder is used below.
        RemindersFixture::SetUp();
        fs::create_directories(test->dir / "reminder-icons");
        // The bytes are no real PNG. That is enough, because an icon file that exists is not
        // fetched again, whatever it holds.
        test->dir.write("reminder-icons/maps.png", "png");
    }
    // Leaving out signed_in keeps the current sign-in: after status(true), a bare status() still
    // reports the stored schedules.
    Result<json::OrderedJson, HostError> status(std::optional<bool> signed_in = std::nullopt,
                                                std::optional<bool> wanted = std::nullopt,
                                                std::optional<std::string> permission = std::nullopt,
                                                std::optional<bool> answered = std::nullopt,
                                                std::optional<std::string> user = std::nullopt) {
        return reminders_status(app, "_launcher", signed_in, wanted, permission, answered, user);
    }
    // The answer counts reminder times and not apps: one daily reminder with two times gives 2.
    Result<json::OrderedJson, HostError> replace(std::string_view apps) {
        return reminders_replace(app, "_launcher", entries(apps));
    }
    // One app with one reminder at 08:00 and 20:00, so storing it answers 2.
    std::string water_apps() const { return R"([{"app":"maps","schedules":[)" + std::string(kWater) + "]}]"; }
};

// Both accepted shapes give the same result: an object with named fields, or an array of slug,
// schedules and an optional late flag. The items inside schedules are not checked at this stage,
// which is why the numbers 1 and 2 count as two schedules.
TEST(AppSchedulesReader, ReadsObjectsAndShortArrays) {
    struct Case {
        std::string_view text;
        std::string expected;  // "app/count/late", or the error
    };
    // A null or absent late reads as false and an unknown key such as "extra" is ignored, while a
    // late of another kind is an error. Errors name the field, and a wrong array length reports
    // the number of items found.
    const Case cases[] = {
        {R"({"app":"maps","schedules":[1,2],"late":true,"extra":0})", "maps/2/1"},
        {R"({"app":"maps","schedules":[],"late":null})", "maps/0/0"},
        {R"(["maps",[{}]])", "maps/1/0"},
        {R"(["maps",[],true])", "maps/0/1"},
        {R"(["maps"])", "expected an array of 2 or 3 items, found 1"},
        {R"(["maps",[],true,1])", "expected an array of 2 or 3 items, found 4"},
        {R"({"schedules":[]})", "missing field `app`"},
        {R"({"app":"maps"})", "missing field `schedules`"},
        {R"({"app":5,"schedules":[]})", "`app`: expected a string, found a number"},
        {R"({"app":"maps","schedules":{}})", "`schedules`: expected an array, found an object"},
        {R"({"app":"maps","schedules":[],"late":"yes"})", "`late`: expected a boolean, found a string"},
        {R"("maps")", "expected an object or an array, found a string"},
    };
    for (const auto& c : cases) {
        auto read = read_app_schedules(parse(c.text));
        // A bool goes through std::to_string as 0 or 1, so slug maps with two schedules and late
        // set becomes "maps/2/1".
        std::string got = read ? read->app + "/" + std::to_string(read->schedules.size()) + "/" +
                                     std::to_string(read->late)
                               : read.error();
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST_F(RemindersCommands, OnlyTheLauncherMayCallThem) {
    make_reminders();
    // Passes signed_in as true, so a call that acted before it was refused would show up as
    // clock_on below.
    EXPECT_EQ(dump(reminders_status(app, "maps", true, {}, {}, {}, {})), "error: only the launcher may do this");
    EXPECT_EQ(dump(reminders_replace(app, "_tool-maps", entries(water_apps()))),
              "error: only the launcher may do this");
    // The refusal text alone does not prove that nothing happened, so the book is read as well.
    std::lock_guard lock(reminders->mutex);
    EXPECT_FALSE(reminders->book.clock_on);
    EXPECT_TRUE(reminders->book.apps.empty());
}

// Walks one state through its life: no state, state without sign-in, signed in with a list, signed
// out. Each step relies on what the one before it left behind.
TEST_F(RemindersCommands, StatusAndReplaceFollowTheSignIn) {
    // No state yet.
    EXPECT_EQ(dump(status()), R"({"supported":false,"count":0,"wantsRefresh":false,"next":null})");
    // Without the state a replace answers 0 and is no error.
    EXPECT_EQ(dump(replace(water_apps())), "0");

    make_reminders();
    // Before the first sign-in the launcher is already told that a refresh is wanted.
    EXPECT_EQ(dump(status()), R"({"supported":true,"count":0,"wantsRefresh":true,"next":null})");
    // Not signed in yet: nothing is stored.
    EXPECT_EQ(dump(replace(water_apps())), "0");
    // The 0 above could also mean an empty list, so the missing file shows that nothing was saved.
    EXPECT_FALSE(test->dir.exists("reminders.json"));

    ASSERT_TRUE(status(true));
    // The list of "Bad Slug" is dropped without failing the call, and the valid list beside it is
    // still stored.
    EXPECT_EQ(dump(replace(R"([{"app":"maps","schedules":[)" + std::string(kWater) +
                           R"(]},{"app":"Bad Slug","schedules":[]}])")),
              "2");
    // The saved text has its keys in alphabetical order and an explicit "late":false that the
    // input did not have. last_poll lies 15 minutes before the fake start time: 22:13:20 less 900
    // s is 21:58:20.
    EXPECT_EQ(data_file("reminders.json"),
              R"({"apps":{"maps":[{"id":"water","late":false,"payload":{"title":"Drink water"},)"
              R"("rule":{"kind":"daily","times":["08:00","20:00"]},"tz":"Europe/Berlin"}]},)"
              R"("last_poll":"2023-11-14T21:58:20Z"})");
    // The fake time 22:13:20Z is 23:13:20 in Berlin, past both of the day's times. The next one is
    // 08:00 on the 15th, which is 07:00Z because Berlin is one hour ahead of UTC in November.
    EXPECT_EQ(dump(status()), R"({"supported":true,"count":2,"wantsRefresh":false,"next":"2023-11-15T07:00:00Z"})");

    // Signing out clears everything and saves.
    {
        // Fills the delivery records and missed_since by hand, so the sign-out has something to
        // clear in them too. The block ends the lock before the next command runs, as a std::mutex
        // must not be locked twice by one thread.
        std::lock_guard lock(reminders->mutex);
        record_delivery(reminders->book, 7, {"maps", "/"}, testing::kWallStart);
        reminders->book.missed_since = fake().mono_now;
    }
    EXPECT_EQ(dump(status(false)), R"({"supported":true,"count":0,"wantsRefresh":true,"next":null})");
    {
        std::lock_guard lock(reminders->mutex);
        const ReminderBook& book = reminders->book;
        EXPECT_FALSE(book.clock_on);
        // The stored lists and the keyed schedules made from them must go together, or a
        // signed-out user could still be reminded.
        EXPECT_TRUE(book.apps.empty() && book.schedule.schedules.empty() && book.missed.empty());
        EXPECT_TRUE(book.delivered.empty() && book.delivered_order.empty());
        EXPECT_FALSE(book.last_delivered || book.last_replace || book.missed_since);
        EXPECT_FALSE(book.report.signed_in);
    }
    // last_poll outlives the sign-out; just the lists are emptied in the file.
    EXPECT_EQ(data_file("reminders.json"), R"({"apps":{},"last_poll":"2023-11-14T21:58:20Z"})");
    EXPECT_EQ(dump(replace(water_apps())), "0");
}

// A sign-out on a book that is already empty writes no file, yet the rest of the report is still
// taken over.
TEST_F(RemindersCommands, SignOutWithNothingToClearSavesNothing) {
    make_reminders();
    EXPECT_TRUE(status(false, false, "denied", {}, "acct-1"));
    EXPECT_FALSE(test->dir.exists("reminders.json"));
    std::lock_guard lock(reminders->mutex);
    const NotifyReport& report = reminders->book.report;
    EXPECT_TRUE(report.reported);
    EXPECT_FALSE(report.signed_in);
    EXPECT_FALSE(report.wanted);
    EXPECT_EQ(report.permission, NotifyPermission::denied);
    EXPECT_EQ(report.account_id, std::optional<std::string>("acct-1"));
}

// Covers how missing and unknown values are read. With neither given on the first call, wanted is
// true and the permission is granted.
TEST_F(RemindersCommands, StatusStoresTheReport) {
    make_reminders();
    struct Case {
        std::optional<bool> wanted;
        std::optional<std::string> permission;
        bool expect_wanted;
        NotifyPermission expect_permission;
    };
    // The permission text is matched by exact case: "Granted" is not recognised and falls back to
    // default_.
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, NotifyPermission::granted},
        {true, "granted", true, NotifyPermission::granted},
        {false, "Granted", false, NotifyPermission::default_},
        {true, "denied", true, NotifyPermission::denied},
        {true, "default", true, NotifyPermission::default_},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(status(true, c.wanted, c.permission));
        // Held for the rest of this pass only, so the next status call starts with the mutex free.
        std::lock_guard lock(reminders->mutex);
        EXPECT_EQ(reminders->book.report.wanted, c.expect_wanted);
        EXPECT_EQ(reminders->book.report.permission, c.expect_permission);
        EXPECT_EQ(reminders->book.report.account_id, std::nullopt);
    }
    // The prompt's ask is cleared only by an answer.
    {
        // Puts a pending ask into the report by hand, as no permission prompt runs in this test.
        std::lock_guard lock(reminders->mutex);
        reminders->book.report.last_ask = fake().mono_now;
    }
    // The fourth argument says whether the prompt was answered. False must leave last_ask in
    // place.
    ASSERT_TRUE(status(true, {}, {}, false));
    {
        std::lock_guard lock(reminders->mutex);
        EXPECT_TRUE(reminders->book.report.last_ask.has_value());
    }
    ASSERT_TRUE(status(true, {}, {}, true));
    std::lock_guard lock(reminders->mutex);
    EXPECT_FALSE(reminders->book.report.last_ask.has_value());
}

// Two separate reasons make a refresh wanted: an explicit request, which one status call uses up,
// and the age of the last replace, which lasts until the next one.
TEST_F(RemindersCommands, WantsRefreshAfterTheFreshWindowOrWhenAsked) {
    make_reminders();
    ASSERT_TRUE(status(true));
    // Checks that the call succeeded, not how many it counted; an answer of 0 would pass too.
    ASSERT_TRUE(replace(water_apps()));
    EXPECT_EQ((*status())["wantsRefresh"], false);
    request_reminders_refresh(*reminders);
    EXPECT_EQ((*status())["wantsRefresh"], true);  // taken and cleared
    EXPECT_EQ((*status())["wantsRefresh"], false);
    // The window includes its end: at exactly 900 s the lists still count as fresh, and at 901 s
    // they do not.
    advance_s(900);
    EXPECT_EQ((*status())["wantsRefresh"], false);
    advance_s(1);
    EXPECT_EQ((*status())["wantsRefresh"], true);

    // With the clock off the flag is left for later.
    ASSERT_TRUE(status(false));
    // A request made while signed out must survive a status call, so that it is still there after
    // the next sign-in.
    request_reminders_refresh(*reminders);
    ASSERT_TRUE(status());
    std::lock_guard lock(reminders->mutex);
    EXPECT_TRUE(reminders->book.wants_refresh);
}

// The input names maps twice, first as an object and then as a short array. The second list
// replaces the first and is not merged with it.
TEST_F(RemindersCommands, ReplaceKeepsTheLastListOfASlugAndTheAppsLateFlag) {
    make_reminders();
    ASSERT_TRUE(status(true));
    // Marks itself late, while the short array around it has no late flag. The app's value, false,
    // has to win.
    const std::string late_water =
        R"({"id":"pill","late":true,"rule":{"kind":"daily","times":["09:00"]},"tz":"UTC","payload":{"title":"Pill"}})";
    // Answers 1 because the text item is kept in the stored list but gives no schedule, and the
    // pill has a single time.
    EXPECT_EQ(dump(replace(R"([{"app":"maps","schedules":[)" + std::string(kWater) + R"(]},)" +
                           R"(["maps",[)" + late_water + R"(,"not a reminder"]]])")),
              "1");
    {
        std::lock_guard lock(reminders->mutex);
        const ReminderBook& book = reminders->book;
        ASSERT_EQ(book.apps.size(), 1u);
        const auto& list = book.apps.at("maps");
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["id"], "pill");
        EXPECT_EQ(list[0]["late"], false);  // the app's flag overrides the reminder's
        EXPECT_EQ(list[1], "not a reminder");
        ASSERT_EQ(book.schedule.schedules.size(), 1u);
        // The key is built from slug, reminder id and time, so a reminder with two times gets two
        // entries.
        EXPECT_EQ(book.schedule.schedules.begin()->first, "maps:pill#09:00");
        EXPECT_FALSE(book.schedule.schedules.begin()->second.late);
    }
    // An empty call removes every list.
    EXPECT_EQ(dump(replace("[]")), "0");
    EXPECT_EQ(data_file("reminders.json"), R"({"apps":{},"last_poll":"2023-11-14T21:58:20Z"})");
}

// Two copies of a reminder with two times each make 2 x 2 = 4 records. Their keys are the same in
// pairs, so the second copy overwrites the first and the status counts 2.
TEST_F(RemindersCommands, CountsRecordsReadWhileStatusCountsKeyedSchedules) {
    make_reminders();
    ASSERT_TRUE(status(true));
    // The same id twice: two records read, one keyed schedule.
    EXPECT_EQ(dump(replace(R"([{"app":"maps","schedules":[)" + std::string(kWater) + "," + std::string(kWater) +
                           "]}]")),
              "4");
    EXPECT_EQ((*status())["count"], 2);
}

// The rows: the launcher's calls through the dispatcher.
TEST(ReminderCommandRows, DecodeTheirArgumentsBeforeTheLauncherRule) {
    auto t = testing::start_command_test();
    ASSERT_NE(t, nullptr);
    // Kept in a local pointer, so the test can take the notification server away later on.
    auto notifications = std::make_shared<framework::headless::HeadlessNotifications>();
    t->app().state().manage<framework::Notifications>(notifications);
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").body, "null");  // an app window calls too

    // An empty error text means that the call succeeded.
    EXPECT_EQ(t->error("reminders_status"), "");
    EXPECT_EQ(t->call("reminders_status").body, R"({"supported":false,"count":0,"wantsRefresh":false,"next":null})");
    // Registered only now, so the call above still sees an application without the reminders state
    // and answers "supported":false.
    t->app().state().manage<Reminders>(load_reminders(t->dir().path(), t->w->test->clock()));
    // A null argument is accepted and treated as absent.
    EXPECT_EQ(t->call("reminders_status", R"({"signedIn":true,"wanted":null})").body,
              R"({"supported":true,"count":0,"wantsRefresh":true,"next":null})");
    EXPECT_EQ(t->error("reminders_status", R"({"signedIn":"yes"})"),
              framework::invalid_argument_text("reminders_status", "signedIn", "expected a boolean, found a string"));
    EXPECT_EQ(t->error("reminders_status", "{}", "maps"), "only the launcher may do this");

    // Its icon is there already, so no download starts.
    fs::create_directories(t->dir() / "reminder-icons");
    t->dir().write("reminder-icons/maps.png", "png");
    EXPECT_EQ(t->call("reminders_replace", R"({"apps":[["maps",[)" + std::string(kWater) + "]]]}").body, "2");
    // A bad element is reported under the argument's name with its index, counted from 0.
    EXPECT_EQ(t->error("reminders_replace", R"({"apps":[{"app":"maps"}]})"),
              framework::invalid_argument_text("reminders_replace", "apps", "item 0: missing field `schedules`"));
    // A missing key has an error text of its own, different from the one for a value of the wrong
    // kind.
    EXPECT_EQ(t->error("reminders_replace", "{}"), framework::missing_key_text("reminders_replace", "apps"));
    EXPECT_EQ(t->error("reminders_replace", R"({"apps":[]})", "maps"), "only the launcher may do this");

    EXPECT_EQ(t->call("notify_permission", R"({"request":false})").body, R"("granted")");
    notifications->set_server_present(false);
    // Without a server the answer is "default", even when the permission is asked for.
    EXPECT_EQ(t->call("notify_permission", R"({"request":true})").body, R"("default")");
    EXPECT_EQ(t->error("notify_permission", R"({"request":"yes"})"),
              framework::invalid_argument_text("notify_permission", "request", "expected a boolean, found a string"));
    EXPECT_EQ(t->error("notify_permission", "{}"), framework::missing_key_text("notify_permission", "request"));
    EXPECT_EQ(t->error("notify_permission", R"({"request":true})", "maps"), "only the launcher may do this");
}

// Icons: a loopback HTTPS server stands in for the apps' origins.
class ReminderIcons : public RemindersFixture {
protected:
    static constexpr std::string_view kHost = "maps.apps.halvorin.example";

    // The order matters: the certificate must exist before the server is built from it, and the
    // server must have started before its port is read for the routing.
    void SetUp() override {
        RemindersFixture::SetUp();
        auto made = framework::testing::TestCertificates::make({std::string(kHost), "notes.apps.halvorin.example"});
        ASSERT_TRUE(made.has_value());
        certificates_.emplace(std::move(*made));
        server_ = std::make_unique<framework::testing::TlsTestServer>(*certificates_);
        // Runs on a thread of the server, so the counter is atomic and the answer is read under
        // answer_mutex_.
        server_->server().Get("/icon-192.png", [this](const httplib::Request&, httplib::Response& res) {
            ++requests_;
            std::lock_guard lock(answer_mutex_);
            res.status = status_;
            if (status_ == 302) res.set_header("Location", "https://maps.apps.halvorin.example/other.png");
            res.set_content(body_, "image/png");
        });
        ASSERT_TRUE(server_->start());
        const std::string port = std::to_string(server_->port());
        set_http_test_routing(HttpTestRouting{{std::string(kHost) + ":443:127.0.0.1:" + port,
                                               "notes.apps.halvorin.example:443:127.0.0.1:" + port},
                                              certificates_->ca_pem().string()});
    }
    // The routing is set by a free function and outlives the fixture. Left in place, it would send
    // later tests to a port that no longer answers.
    void TearDown() override { set_http_test_routing(std::nullopt); }

    // Both values change under one lock, so no request gets the status of one case with the body
    // of another.
    void answer(int status, std::string body) {
        std::lock_guard lock(answer_mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    ReminderIconJob job() const {
        fs::path dir = test->dir / "reminder-icons";
        return {"https://" + std::string(kHost) + "/icon-192.png", "Halvorin/0.3.4 (macos)", dir, dir / "maps.png"};
    }
    // The eight signature bytes, padded with 'x' to the wanted size. A size below 8 cuts the
    // signature: png(7) lacks its last byte.
    static std::string png(std::size_t size) {
        std::string bytes("\x89PNG\r\n\x1a\n", 8);
        bytes.resize(size, 'x');
        return bytes;
    }
    // The error_code overload makes a folder that does not exist read as empty and not throw. The
    // names are sorted because directory order is unspecified.
    std::vector<std::string> icon_folder() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(test->dir / "reminder-icons", ec)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::atomic<int> requests_{0};

private:
    std::mutex answer_mutex_;
    int status_ = 200;
    std::string body_;
    // Last, so the server has stopped before the answer it serves is gone.
    std::optional<framework::testing::TestCertificates> certificates_;
    // Members are destroyed in reverse order, so the server also goes before the certificates it
    // was built from.
    std::unique_ptr<framework::testing::TlsTestServer> server_;
};

TEST_F(ReminderIcons, KeepsOnlyPngAnswersOfTheAllowedSize) {
    struct Case {
        int status;
        std::string body;
        bool kept;
    };
    // The sizes sit on both edges: 8 bytes, the bare signature, is the smallest kept and 524288
    // (512 x 1024) the largest. A 302 or 404 keeps nothing, even when its body is a PNG.
    const Case cases[] = {
        {200, png(7), false},
        {200, png(524'289), false},
        {200, "GIF89a-not-a-png", false},
        {302, png(100), false},
        {404, png(100), false},
        {200, png(8), true},
        {200, png(524'288), true},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        EXPECT_EQ(download_reminder_icon(job()), c.kept) << c.status << " " << c.body.size();
        // The returned value and the file on disk must agree, so a refused answer leaves no file
        // behind.
        EXPECT_EQ(fs::exists(job().file), c.kept);
        if (c.kept) {
            EXPECT_EQ(data_file("reminder-icons/maps.png"), c.body);
            EXPECT_EQ(icon_folder(), std::vector<std::string>{"maps.png"});  // no temporary left
            // Removed so the next case starts without a file and cannot pass on this one's.
            fs::remove(job().file);
        }
    }
}

TEST_F(ReminderIcons, StoredAppsWithoutAnIconAreFetchedOnce) {
    make_reminders();
    answer(200, png(64));
    fs::create_directories(test->dir / "reminder-icons");
    // Not a PNG on purpose: unchanged content afterwards proves that an existing icon is left
    // alone.
    test->dir.write("reminder-icons/notes.png", "mine");
    {
        std::lock_guard lock(reminders->mutex);
        reminders->book.apps = {{"maps", {}}, {"notes", {}}, {"Bad", {}}};
    }
    fetch_reminder_icons(app);
    // The download runs in the background, so the test waits for the file before it looks at the
    // request count.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(test->dir / "reminder-icons/maps.png"); }));
    EXPECT_EQ(requests_.load(), 1);  // notes already had one
    EXPECT_EQ(data_file("reminder-icons/notes.png"), "mine");

    fetch_reminder_icons(app);  // now every icon is there
    EXPECT_EQ(requests_.load(), 1);
}

TEST_F(ReminderIcons, ReplaceFetchesTheIconsOfTheNewLists) {
    make_reminders();
    answer(200, png(64));
    // Needed first, because a replace before the sign-in stores no list and so names no app to
    // fetch for.
    ASSERT_TRUE(reminders_status(app, "_launcher", true, {}, {}, {}, {}));
    // An app with no schedules still gets its icon. This fixture writes no maps.png beforehand, so
    // a download has to start.
    ASSERT_TRUE(reminders_replace(app, "_launcher", entries(R"([{"app":"maps","schedules":[]}])")));
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(test->dir / "reminder-icons/maps.png"); }));
    EXPECT_EQ(requests_.load(), 1);
}

}  // namespace
}  // namespace halvorin::app_host
