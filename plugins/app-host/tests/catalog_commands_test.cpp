/*
 * Sends catalog_keep and catalog_cached calls to a test app and compares three views of the
 * result: the reply, the in-memory cache and catalog-cache.json in the app's directory. The
 * fixture starts the app and empties the cache under its mutex, so a test begins with nothing
 * cached. Within a test the calls build on each other, because a later answer is judged against
 * the catalogue that an earlier one left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_call_support.hpp"
#include "halvorin/app_host/catalog_commands.hpp"

namespace halvorin::app_host {
namespace {

using testing::start_command_test;

// The answer must already be JSON text, as it is pasted in unquoted: {"status":304} becomes
// {"answer":{"status":304}}.
std::string answer_payload(const std::string& answer) { return R"({"answer":)" + answer + "}"; }

struct CatalogCommands : ::testing::Test {
    std::unique_ptr<testing::CommandTest> t = start_command_test();
    void SetUp() override {
        ASSERT_TRUE(t);
        std::lock_guard hold(t->state().catalog.mutex);
        t->state().catalog.value.reset();  // start with nothing cached
    }
    std::string file() const { return t->dir().read("catalog-cache.json"); }
};

TEST_F(CatalogCommands, KeepsAnswersByStatus) {
    struct Step {
        std::string answer;
        std::string reply;  // resolved JSON, or the error text
        bool ok;
    };
    // The rows run in order on one app. The 304 in the first row finds nothing to refresh and
    // fails, while the later 304 follows the stored 200 and answers changed:false.
    const Step steps[] = {
        {R"({"status":304,"body":""})", "NothingCached", false},
        {R"({"status":404,"body":"{\"entries\":[]}"})", "Status(404)", false},
        {R"({"status":200,"body":"[]"})", "BadShape", false},
        {R"({"status":200,"body":"{"})", "NotJson", false},
        {R"({"status":200,"body":"{\"entries\":[]}"})", R"({"changed":true,"dropped":0})", true},
        {R"({"status":304,"cacheControl":"max-age=300","body":""})", R"({"changed":false,"dropped":0})", true},
        {R"({"status":503,"body":""})", "Status(503)", false},
    };
    for (const auto& step : steps) {
        auto answer = t->call("catalog_keep", answer_payload(step.answer));
        if (step.ok) {
            EXPECT_EQ(answer.body, step.reply) << step.answer;
        } else {
            // A refused step is sent a second time here to get its error text, which works because
            // a refusal leaves the cache as it was.
            EXPECT_EQ(t->error("catalog_keep", answer_payload(step.answer)), step.reply) << step.answer;
        }
        // Matches only the stored 200 row. The file has to be checked at this point, before the
        // next row's max-age=300 replaces the max_age_s of 60 that an answer without cacheControl
        // gets.
        if (step.answer.find("\"status\":200,\"body\":\"{\\\"entries\\\":[]}\"") != std::string::npos) {
            EXPECT_EQ(file(),
                      R"({"body":"{\"entries\":[]}","etag":null,"fetched_at_ms":1700000000000,"max_age_s":60,"swr_s":0})");
        }
    }
    // The 304 refreshed the lifetimes; the failures after it changed nothing.
    EXPECT_EQ(file(), R"({"body":"{\"entries\":[]}","etag":null,"fetched_at_ms":1700000000000,"max_age_s":300,"swr_s":0})");
    // The unrelated key is ignored, and the catalogue comes back as a JSON string holding its
    // text, not as an object.
    EXPECT_EQ(t->call("catalog_cached", R"({"unrelated":1})").body, R"("{\"entries\":[]}")");
}

TEST_F(CatalogCommands, DropsFailingEntriesAndKeepsOnlyValidTags) {
    // The quotes are escaped already because this text goes inside the JSON string of the body
    // field. The second entry has only a slug and is the one counted as dropped.
    const std::string body = R"({\"entries\":[{\"slug\":\"maps\",\"name\":\"Maps\",\"icon\":\"\",\"themeColor\":\"#112233\",\"installable\":\"web\"},{\"slug\":\"Bad\"}]})";
    auto answer = t->call("catalog_keep", answer_payload(R"({"status":200,"etag":"W/\"abc\"","body":")" + body + "\"}"));
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto reply = json::parse_strict(answer.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["dropped"], 1);
    EXPECT_NE(file().find(R"("etag":"W/\"abc\"")"), std::string::npos);
    auto cached = json::parse_strict(t->call("catalog_cached").body);
    ASSERT_TRUE(cached && cached->is_string());
    EXPECT_EQ(cached->get<std::string>().find("Bad"), std::string::npos);

    // An invalid tag clears the old one.
    ASSERT_EQ(t->call("catalog_keep", answer_payload(R"({"status":200,"etag":"abc","body":"{\"entries\":[]}"})")).status, 200);
    // The tag abc has no double quotes around it, unlike W/"abc" above, so null is stored while
    // the catalogue itself is accepted.
    EXPECT_NE(file().find(R"("etag":null)"), std::string::npos);
}

TEST_F(CatalogCommands, RefusesUndecodableAnswersAndOtherCallers) {
    EXPECT_EQ(t->error("catalog_keep", R"({"answer":{"status":200}})"),
              framework::invalid_argument_text("catalog_keep", "answer", "missing field `body`"));
    EXPECT_EQ(t->error("catalog_keep", R"({"answer":{"status":70000,"body":""}})"),
              framework::invalid_argument_text("catalog_keep", "answer",
                                               "`status`: expected an integer from 0 to 65535, found a number"));
    // A repeated key makes the strict reader refuse the whole payload, so the error speaks of a
    // bytes payload and not of the field.
    EXPECT_EQ(t->error("catalog_keep", R"({"answer":{"status":200,"body":"","body":""}})"),
              framework::bytes_payload_text("catalog_keep", "answer"));
    {
        // The catalogue is needed only so that open_app can open maps, whose label then serves as
        // the other caller. The block ends the lock before the call runs.
        std::lock_guard hold(t->state().catalog.mutex);
        t->state().catalog.value = CatalogCache{std::string(testing::kTestCatalog), std::nullopt, 0, 60, 0};
    }
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").status, 200);
    {
        // Emptied again so that the null at the end shows that the refused catalog_keep stored
        // nothing.
        std::lock_guard hold(t->state().catalog.mutex);
        t->state().catalog.value.reset();
    }
    EXPECT_EQ(t->error("catalog_cached", "{}", "maps"), "only the launcher may do this");
    EXPECT_EQ(t->error("catalog_keep", answer_payload(R"({"status":200,"body":"{\"entries\":[]}"})"), "maps"),
              "only the launcher may do this");
    EXPECT_FALSE(t->dir().exists("catalog-cache.json"));
    EXPECT_EQ(t->call("catalog_cached").body, "null");
}

TEST_F(CatalogCommands, AFailedWriteKeepsTheNewCatalogueInMemoryOnly) {
    // A folder where the file should be makes the rename fail.
    std::filesystem::create_directories(t->dir() / "catalog-cache.json" / "x");
    auto error = t->error("catalog_keep", answer_payload(R"({"status":200,"body":"{\"entries\":[]}"})"));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(t->call("catalog_cached").body, R"("{\"entries\":[]}")");
    // The folder is still in place, so the catalogue read back above can only have come from
    // memory.
    EXPECT_TRUE(std::filesystem::is_directory(t->dir() / "catalog-cache.json"));
}

TEST_F(CatalogCommands, TheLargestCatalogueFitsThePayloadEvenWhenEveryByteIsEscaped) {
    // A 2 MiB catalogue of escaped quotes: each of those bytes is sent as two.
    const std::string head = R"({"entries":[{"slug":"a","name":")";
    const std::string tail = "\"}]}";
    // Each round adds a backslash and a quote, an escaped quote inside the name. The loop stops
    // when another pair and the tail would pass the limit, so the finished body is at most one
    // byte short of kMaxCatalogBytes.
    std::string body = head;
    while (body.size() + 2 + tail.size() <= kMaxCatalogBytes) body += "\\\"";
    body += tail;
    ASSERT_LE(body.size(), kMaxCatalogBytes);
    // Dumping the body as a JSON string escapes it again: the two bytes \" become the four bytes
    // \\\", which makes the payload about twice the catalogue's size.
    const std::string text = json::dump_compact(json::Json{{"answer", {{"status", 200}, {"body", body}}}});
    // Without this the call could succeed under the default limit and prove nothing about the
    // larger one.
    ASSERT_GT(text.size(), framework::kDefaultSchemeBodyLimit);
    auto answer = t->call("catalog_keep", text);
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
}

}  // namespace
}  // namespace halvorin::app_host
