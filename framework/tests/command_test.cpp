/*
 * Sends plugin commands through the headless backend and checks which calls reach the handler and
 * what comes back. The fixture builds one app with a local launcher window and a remote maps
 * window; a test calls invoke, or writes the scheme request by hand, and reads the status, body
 * and headers of the answer. The handler records its runs in the fixture, which tells a refused
 * call from one that ran. The tests outside the fixture check the capability list, the Responder
 * and the error texts directly.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "test_app.hpp"

namespace halvorin::framework {
namespace {

using testing_support::desc;
using testing_support::TestApp;

// Each refused case differs from the first allowed one in a single part, so a failure points at
// the check that broke.
TEST(CapabilityList, AllowsOnlyTheExactWindowOnLocalPages) {
    CapabilityList list;
    list.grant_commands("app-host", {"open_app", "list_apps"}, "_launcher");
    struct Case {
        const char* permission;
        const char* label;
        bool local;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:app-host|open_app", "_launcher", true, true},
        {"plugin:app-host|list_apps", "_launcher", true, true},
        {"plugin:app-host|open_app", "_launcher", false, false},    // a remote page in the launcher
        {"plugin:app-host|open_app", "maps", true, false},          // another window
        {"plugin:app-host|open_app", "_launcher2", true, false},    // no patterns, exact labels
        {"plugin:app-host|open_apps", "_launcher", true, false},    // not granted
        {"plugin:other|open_app", "_launcher", true, false},        // another plugin
        {"plugin:app-host|Open_app", "_launcher", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.allows(c.permission, c.label, c.local), c.allowed) << c.permission << " " << c.label;
    }
    // No window has been created here: the label counts as named because a grant mentions it.
    EXPECT_TRUE(list.names_window("_launcher"));
    EXPECT_FALSE(list.names_window("maps"));
}

// The app is declared last and so destroyed first, before the counter and the list that the
// plugin's handler reaches through this.
struct CommandFixture : ::testing::Test {
    std::atomic<int> handler_calls{0};
    std::vector<std::string> seen;
    TestApp t;

    void SetUp() override {
        AppConfig config;
        // unknown_here is granted although the handler declines it, so a call can pass the
        // capability check and still find no command.
        config.capabilities.grant_commands("app-host", {"open_app", "slow", "silent", "unknown_here"}, "_launcher");
        config.assets.provider = std::make_shared<MapAssetProvider>(
            std::map<std::string, std::string>{{"/index.html", "<p>launcher</p>"}});
        Builder builder(config);
        Plugin p;
        p.name = "app-host";
        // Returning true means the command was taken, even if the answer comes later or not at
        // all; false leads to the "not found" error.
        p.on_command = [this](App& app, CommandCall& call) {
            ++handler_calls;
            seen.push_back(call.command + " " + call.label + " " + call.payload);
            if (call.command == "open_app") {
                call.responder.resolve("{\"opened\":true}");
                return true;
            }
            if (call.command == "slow") {
                // The task keeps its own copy of the responder, so the call stays open after the
                // handler has returned.
                app.runtime().spawn([responder = call.responder] { responder.reject("\"failed later\""); });
                return true;
            }
            if (call.command == "silent") return true;  // handled, then dropped without an answer
            return false;
        };
        builder.plugin(std::move(p));
        t = TestApp::build(std::move(builder));
        t.backend->start();
        ASSERT_TRUE(t.app->create_window(desc("_launcher", "index.html")));
        ASSERT_TRUE(t.app->create_window(desc("maps", "https://maps.apps.test/")));
    }
};

TEST_F(CommandFixture, TheLauncherReachesTheHandlerAndGetsTheReply) {
    auto answer = t.backend->invoke("_launcher", "plugin:app-host|open_app", "{\"slug\":\"maps\"}");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"opened\":true}");
    // The launcher's page lives on the asset origin, and the reply has to name that origin before
    // the page may read it.
    EXPECT_EQ(find_header(answer.headers, "Access-Control-Allow-Origin"), "halvorin-asset://localhost");
    EXPECT_EQ(seen, (std::vector<std::string>{"open_app _launcher {\"slug\":\"maps\"}"}));
}

// One forged request is reused with another key, Origin or page in each step. The handler count at
// the end shows which of them got through.
TEST_F(CommandFixture, RefusalsNeverReachTheHandler) {
    // Another window has no key at all; with the launcher's key it is still refused.
    std::string key_script = t.backend->window("_launcher")->setup.init_scripts[0];
    auto from_app = t.backend->invoke("maps", "plugin:app-host|open_app", "{}");
    EXPECT_EQ(from_app.status, 400);
    EXPECT_EQ(from_app.body, "\"invalid invoke key\"");

    SchemeRequest forged;
    forged.method = "POST";
    auto marker = std::string("halvorin-ipc://localhost/");
    // The first init script holds the ipc address followed by the key and a slash, so the key is
    // the text between the marker and the next slash.
    auto at = key_script.find(marker) + marker.size();
    auto key = key_script.substr(at, key_script.find('/', at) - at);
    // %3A and %7C are the escaped colon and bar of plugin:app-host|open_app.
    forged.url = marker + key + "/plugin%3Aapp-host%7Copen_app";
    forged.headers = {{"Origin", "https://maps.apps.test"}};
    auto refused = t.backend->request("maps", forged);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "\"plugin:app-host|open_app not allowed on window maps\"");
    EXPECT_FALSE(find_header(refused.headers, "Access-Control-Allow-Origin"));

    // The launcher's window showing a remote page is not a local page.
    forged.headers = {{"Origin", "halvorin-asset://localhost"}};
    // Key, label and Origin are now the launcher's own; the page it shows is the one thing left to
    // refuse.
    ASSERT_TRUE(t.app->window("_launcher")->navigate("https://elsewhere.test/"));
    auto remote = t.backend->request("_launcher", forged);
    EXPECT_EQ(remote.body, "\"plugin:app-host|open_app not allowed on window _launcher\"");
    // The other way round: the page is local again and the Origin header is foreign, which is
    // enough for a refusal.
    forged.headers = {{"Origin", "https://elsewhere.test"}};
    ASSERT_TRUE(t.app->window("_launcher")->navigate("halvorin-asset://localhost/index.html"));
    EXPECT_EQ(t.backend->request("_launcher", forged).status, 400);

    // This is the one call that runs the handler, and it accounts for the count of 1 below.
    auto wrong_key = t.backend->invoke("_launcher", "plugin:app-host|open_app", "{}");
    EXPECT_EQ(wrong_key.status, 200);  // the real key still works
    forged.headers = {{"Origin", "halvorin-asset://localhost"}};
    // The false key has the length of the true one, so comparing lengths would not be enough to
    // refuse it.
    forged.url = marker + std::string(key.size(), '0') + "/plugin%3Aapp-host%7Copen_app";
    EXPECT_EQ(t.backend->request("_launcher", forged).body, "\"invalid invoke key\"");
    EXPECT_EQ(handler_calls.load(), 1);
}

// The error depends on how far the call gets: without a grant it is not allowed, granted but
// declined it is not found in the plugin, and without the plugin prefix it is not found at all,
// though app-host has an open_app.
TEST_F(CommandFixture, UnknownAndUngrantedCommandsGetTheFrameworkErrors) {
    auto ungranted = t.backend->invoke("_launcher", "plugin:app-host|clear_device", "{}");
    EXPECT_EQ(ungranted.body, "\"plugin:app-host|clear_device not allowed on window _launcher\"");
    auto not_handled = t.backend->invoke("_launcher", "plugin:app-host|unknown_here", "{}");
    EXPECT_EQ(not_handled.status, 400);
    EXPECT_EQ(not_handled.body, "\"command unknown_here not found in plugin app-host\"");
    auto core = t.backend->invoke("_launcher", "open_app", "{}");
    EXPECT_EQ(core.body, "\"command open_app not found\"");
}

// invoke gives the final answer in both cases. For silent, the error comes from the responder
// itself when its last copy goes.
TEST_F(CommandFixture, AnswersMayComeLaterFromAWorkerAndNoCallIsLeftHanging) {
    auto later = t.backend->invoke("_launcher", "plugin:app-host|slow", "{}");
    EXPECT_EQ(later.status, 400);
    EXPECT_EQ(later.body, "\"failed later\"");
    auto dropped = t.backend->invoke("_launcher", "plugin:app-host|silent", "{}");
    EXPECT_EQ(dropped.status, 400);
    EXPECT_EQ(dropped.body, "\"the command ended without an answer\"");
}

// The path holds neither a real key nor a real command, so these answers depend on the method
// alone.
TEST_F(CommandFixture, PreflightAndOtherMethods) {
    SchemeRequest r;
    r.url = "halvorin-ipc://localhost/x/y";
    r.headers = {{"Origin", "halvorin-asset://localhost"}};
    r.method = "OPTIONS";
    auto pre = t.backend->request("_launcher", r);
    EXPECT_EQ(pre.status, 204);
    EXPECT_EQ(find_header(pre.headers, "Access-Control-Allow-Methods"), "POST");
    r.method = "GET";
    EXPECT_EQ(t.backend->request("_launcher", r).status, 405);
}

// Copies share one answer: the copy resolves first, so the reject through r is ignored, and
// leaving the block adds nothing.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
    std::vector<std::string> answers;
    {
        Responder r([&](bool ok, std::string json) { answers.push_back((ok ? "ok " : "err ") + json); });
        Responder copy = r;
        copy.resolve("1");
        r.reject("\"late\"");
        EXPECT_TRUE(r.answered());
    }
    { Responder r([&](bool ok, std::string json) { answers.push_back((ok ? "ok " : "err ") + json); }); }
    EXPECT_EQ(answers, (std::vector<std::string>{"ok 1", "err \"the command ended without an answer\""}));
}

TEST(CommandTexts, ArgumentErrorsNameTheCommandAndKey) {
    EXPECT_EQ(missing_key_text("open_app", "slug"),
              "invalid args `slug` for command `open_app`: command open_app missing required key slug");
    EXPECT_EQ(invalid_argument_text("set_grant", "slug", "expected a string"),
              "invalid args `slug` for command `set_grant`: expected a string");
    EXPECT_EQ(json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace halvorin::framework
