/*
 * Tests how a command call finds its row, has its arguments decoded, passes the launcher check and
 * gets its answer. Some tests go through the started app with t->call; others build a DirectCall,
 * hand it to dispatch_command or dispatch_through and read the recorded answer from its future.
 * Small probe tables stand in for the real one where a test needs to control the argument kinds or
 * the thread that a body runs on. Errors travel as JSON strings, so expected texts are wrapped
 * with json_string unless t->error is used.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "launcher_call_support.hpp"
#include "halvorin/app_host/commands.hpp"

namespace halvorin::app_host {
namespace {

using testing::CommandTest;
using testing::start_command_test;

TEST(LauncherCommands, AreFiftyNineDistinctNamesInByteOrder) {
    EXPECT_EQ(kLauncherCommands.size(), 60u);
    for (std::size_t i = 1; i < kLauncherCommands.size(); ++i) {
        // A strict comparison of neighbours proves the order and the absence of duplicates in one
        // pass.
        EXPECT_LT(kLauncherCommands[i - 1], kLauncherCommands[i]);
    }
    EXPECT_TRUE(is_launcher_command("open_app"));
    EXPECT_FALSE(is_launcher_command("Open_app"));
}

// A call handed straight to a dispatcher, its answer recorded.
struct DirectCall {
    // Shared with the responder, so the promise outlives this object if a worker answers late. A
    // promise takes one value only, so a second answer would throw.
    std::shared_ptr<std::promise<std::pair<bool, std::string>>> answer =
        std::make_shared<std::promise<std::pair<bool, std::string>>>();
    // A shared_future can be read more than once and from a const method, which answered() and
    // get() rely on.
    std::shared_future<std::pair<bool, std::string>> future = answer->get_future().share();
    framework::CommandCall call;  // after the promise its responder fills

    DirectCall(std::string command, std::string payload, std::string label = "_launcher")
        : call{"app-host", std::move(command), std::move(label), std::move(payload),
               framework::Responder([a = answer](bool ok, std::string json) { a->set_value({ok, std::move(json)}); })} {}

    // A zero wait only polls, so it tells whether the answer is there already without giving a
    // worker time to finish.
    bool answered() const { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    std::pair<bool, std::string> get() const {
        // The time limit turns a call that is never answered into a failed comparison instead of a
        // hanging test.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "no answer"};
        return future.get();
    }
};

TEST(CommandDispatch, MatchesNamesExactly) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    // One name differs in case, one has an extra letter and one a trailing space; no trimming,
    // folding or prefix match may let them through.
    for (const char* name : {"Open_app", "open_apps", "open_app "}) {
        auto answer = t->call(name, "{\"slug\":\"maps\"}");
        EXPECT_EQ(answer.status, 400) << name;
        EXPECT_EQ(answer.body, framework::json_string(framework::command_not_found_text("app-host", name))) << name;
        DirectCall direct(name, "{}");
        // False means that no row has this name.
        EXPECT_FALSE(dispatch_command(t->app(), direct.call)) << name;
    }
    DirectCall direct("list_apps", "{}");
    EXPECT_TRUE(dispatch_command(t->app(), direct.call));
    EXPECT_EQ(direct.get(), (std::pair<bool, std::string>{true, "[]"}));
}

// Every argument kind, echoed back by one probe row.
Result<std::string, std::string> read_probe_record(const json::Json& value) {
    // Checked before the member is read, so [] is reported as "expected an object, found an array"
    // and not as a missing name. Members not asked for, such as extra, are let through.
    if (auto refused = member::object(value); !refused) return err(refused.error());
    auto name = member::text(value, "name");
    if (!name) return err(name.error());
    return *name;
}

CommandTable probe_table() {
    std::vector<CommandRow> rows;
    // The probe rows borrow real command names because the table panics on names that are not
    // launcher commands. After the app and the caller's label, the body's parameters follow the
    // arg readers one for one, in type and order.
    rows.push_back(command_row(
        "open_app", CommandMode::sync,
        [](framework::App&, std::string_view, std::string text, std::optional<std::string> maybe_text, bool flag,
           std::optional<bool> maybe_flag, std::uint16_t number, std::vector<std::string> texts,
           std::string record) -> Result<json::OrderedJson, HostError> {
            json::OrderedJson out = json::OrderedJson::array();
            out.push_back(text);
            // The dash marks an optional argument that arrived empty, which keeps the later
            // positions in the array fixed.
            out.push_back(maybe_text ? json::OrderedJson(*maybe_text) : json::OrderedJson("-"));
            out.push_back(flag);
            out.push_back(maybe_flag ? json::OrderedJson(*maybe_flag) : json::OrderedJson("-"));
            out.push_back(number);
            out.push_back(texts);
            out.push_back(record);
            return out;
        },
        arg::text("t"), arg::optional_text("ot"), arg::flag("f"), arg::optional_flag("of"), arg::number("n"),
        arg::texts("l"), arg::record("r", read_probe_record)));
    rows.push_back(command_row("list_apps", CommandMode::sync,
                               [](framework::App&, std::string_view) -> Result<json::OrderedJson, HostError> {
                                   return json::OrderedJson("ran");
                               }));
    return CommandTable(std::move(rows));
}

TEST(CommandDispatch, DecodesEachArgumentKind) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    const CommandTable table = probe_table();
    // Left without its braces so that a case can append more members before closing the object.
    const std::string full = R"("t":"a","f":true,"n":65535,"l":["x","y"],"r":{"name":"q","extra":1})";
    auto invalid = [](std::string key, std::string reason) {
        return framework::json_string(framework::invalid_argument_text("open_app", key, reason));
    };
    auto missing = [](std::string key) {
        return framework::json_string(framework::missing_key_text("open_app", key));
    };
    struct Case {
        std::string payload;
        bool ok;
        std::string answer;
    };
    // Arguments are read in row order and the first failure ends the reading. With {"t":"a"} the
    // optional ot is passed over and f is reported, though n, l and r are missing too. Each
    // failing case therefore supplies valid values for the required arguments before the one it
    // tests. A null counts as absent for an optional argument but as a wrong type for t, and 1.0
    // is refused as an integer although its value is whole.
    const Case cases[] = {
        {"{" + full + "}", true, R"(["a","-",true,"-",65535,["x","y"],"q"])"},
        {"{" + full + R"(,"ot":"b","of":false,"unasked":[1]})", true, R"(["a","b",true,false,65535,["x","y"],"q"])"},
        {"{" + full + R"(,"ot":null,"of":null})", true, R"(["a","-",true,"-",65535,["x","y"],"q"])"},
        {"{}", false, missing("t")},
        {"[1,2]", false, missing("t")},
        {R"({"t":"a"})", false, missing("f")},
        {R"({"t":5})", false, invalid("t", "expected a string, found a number")},
        {R"({"t":null})", false, invalid("t", "expected a string, found null")},
        {R"({"t":"a","ot":5})", false, invalid("ot", "expected a string, found a number")},
        {R"({"t":"a","f":"true"})", false, invalid("f", "expected a boolean, found a string")},
        {R"({"t":"a","f":true,"n":65536})", false, invalid("n", "expected an integer from 0 to 65535, found a number")},
        {R"({"t":"a","f":true,"n":-1})", false, invalid("n", "expected an integer from 0 to 65535, found a number")},
        {R"({"t":"a","f":true,"n":1.0})", false, invalid("n", "expected an integer from 0 to 65535, found a number")},
        {R"({"t":"a","f":true,"n":1,"l":["x",2]})", false, invalid("l", "item 1: expected a string, found a number")},
        {R"({"t":"a","f":true,"n":1,"l":[],"r":[]})", false, invalid("r", "expected an object, found an array")},
        {R"({"t":"a","f":true,"n":1,"l":[],"r":{}})", false, invalid("r", "missing field `name`")},
        {R"({"t":"a","f":true,"n":1,"l":[],"r":{"name":1}})", false, invalid("r", "`name`: expected a string, found a number")},
        // What the strict reader refuses is a bytes payload at the first argument.
        {"not json", false, framework::json_string(framework::bytes_payload_text("open_app", "t"))},
        {R"({"t":"a","t":"b"})", false, framework::json_string(framework::bytes_payload_text("open_app", "t"))},
        {std::string(300, '[') + std::string(300, ']'), false,
         framework::json_string(framework::bytes_payload_text("open_app", "t"))},
    };
    for (const auto& c : cases) {
        DirectCall direct("open_app", c.payload);
        // Dispatch returns true even when decoding fails, because the name matched a row; the
        // failure is in the answer.
        ASSERT_TRUE(dispatch_through(table, t->app(), direct.call));
        EXPECT_EQ(direct.get(), (std::pair<bool, std::string>{c.ok, c.answer})) << c.payload;
    }
    // Without arguments the payload is not looked at.
    DirectCall bare("list_apps", "not json");
    ASSERT_TRUE(dispatch_through(table, t->app(), bare.call));
    EXPECT_EQ(bare.get(), (std::pair<bool, std::string>{true, "\"ran\""}));
}

TEST(CommandDispatch, AppliesTheLauncherRuleAfterDecoding) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->error("open_app", "{}"), framework::missing_key_text("open_app", "slug"));
    // A null path counts as absent. The call also opens the maps window, which the refusals below
    // use as their caller.
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps","path":null})").body, "null");
    EXPECT_EQ(t->w->current_url("maps"), "https://maps.apps.halvorin.example/?from=shell");

    EXPECT_EQ(t->error("open_app", R"({"slug":"notes"})", "maps"), "only the launcher may do this");
    // From the same caller, a badly typed slug gets the decoding error and not the refusal, which
    // shows that decoding comes first.
    EXPECT_EQ(t->error("open_app", R"({"slug":5})", "maps"),
              framework::invalid_argument_text("open_app", "slug", "expected a string, found a number"));
    EXPECT_EQ(t->error("list_apps", "{}", "maps"), "only the launcher may do this");
    EXPECT_FALSE(t->w->window("notes"));
}

TEST(CommandDispatch, AnswersSyncRowsInsideTheCallAndAsyncRowsLater) {
    auto t = start_command_test();
    ASSERT_TRUE(t);
    // Holds the worker bodies back until the test has checked that they have not answered yet.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto main_thread = std::this_thread::get_id();
    std::vector<CommandRow> rows;
    for (auto [name, mode] : {std::pair{"list_apps", CommandMode::sync}, std::pair{"close_app", CommandMode::async},
                              std::pair{"open_external", CommandMode::blocking}}) {
        rows.push_back(command_row(name, mode,
                                   [released, main_thread](framework::App&, std::string_view)
                                       -> Result<json::OrderedJson, HostError> {
                                       bool on_caller = std::this_thread::get_id() == main_thread;
                                       // Waiting on the calling thread would deadlock, since that
                                       // thread sets the promise only after dispatch has returned.
                                       if (!on_caller) released.wait();
                                       if (on_caller) return json::OrderedJson("inline");
                                       // The outcome tells where the body ran: "inline" on the
                                       // calling thread, this error on another one.
                                       return err(HostError::unknown_app());
                                   }));
    }
    const CommandTable table(std::move(rows));

    DirectCall sync("list_apps", "{}");
    ASSERT_TRUE(dispatch_through(table, t->app(), sync.call));
    // Asked without waiting, so the answer must have been given before dispatch_through returned.
    ASSERT_TRUE(sync.answered());
    EXPECT_EQ(sync.get(), (std::pair<bool, std::string>{true, "\"inline\""}));

    DirectCall async("close_app", "{}");
    DirectCall blocking("open_external", "{}");
    ASSERT_TRUE(dispatch_through(table, t->app(), async.call));
    ASSERT_TRUE(dispatch_through(table, t->app(), blocking.call));
    // These two checks cannot race with the workers: their bodies are blocked until the promise is
    // set.
    EXPECT_FALSE(async.answered());
    EXPECT_FALSE(blocking.answered());
    // Has to come before the get() calls, which would otherwise run into their ten-second limit.
    release->set_value();
    // A failed body answers with its text as a JSON string.
    EXPECT_EQ(async.get(), (std::pair<bool, std::string>{false, "\"unknown app\""}));
    EXPECT_EQ(blocking.get(), (std::pair<bool, std::string>{false, "\"unknown app\""}));
}

TEST(CommandDispatch, EveryRowIsALauncherCommandOnce) {
    const CommandTable& table = launcher_command_table();
    std::size_t rows = 0;
    // Adds one for each launcher name that has a row. The names are distinct, so a sum equal to
    // the table's size leaves no row unaccounted for.
    for (auto name : kLauncherCommands) rows += table.find(name) != nullptr;
    EXPECT_EQ(rows, table.size());  // the table panics on duplicates and strangers
    EXPECT_EQ(table.find("open_app "), nullptr);
    EXPECT_EQ(table.find("open_app")->name, "open_app");
}

}  // namespace
}  // namespace halvorin::app_host
