/*
 * Follows user-supplied apps from JSON to the stored map. read_user_app_in checks the shape and
 * refuses with a reason, user_app_record then replaces or drops unsuitable values without
 * refusing, and set_user_apps stores the results in AppHostState, where find_app reads them. The
 * first two steps are tested as plain functions. The SetUserApps fixture starts a new application
 * for each test, so no test sees another's map.
 */
#include "halvorin/app_host/user_apps.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/app_host/apps.hpp"

namespace halvorin::app_host {
namespace {

using testing::answer_text;

// Dereferences the result unchecked, so pass only valid JSON; a text meant to be refused goes to
// json::parse_strict directly.
json::Json parse(std::string_view text) { return *json::parse_strict(text); }

// Apart from the slug and colour given, the members are fixed, so a test can vary one value and
// put the outcome down to it.
UserAppIn entry(std::string slug, std::string colour = "#112233") {
    return UserAppIn{std::move(slug), "Mine", "app", std::move(colour), {}, std::nullopt};
}

TEST(UserAppIn, ReadsAnObjectOrTheValuesInOrder) {
    auto object = read_user_app_in(parse(
        R"({"slug":"u-a","name":"A","category":"game","themeColor":"#fff","device":["device:camera"],"presentation":[1],"x":5})"));
    ASSERT_TRUE(object);
    // The unknown member "x" is ignored, and the presentation [1] is taken as it stands: that it
    // must be an object is decided later, in user_app_record.
    EXPECT_EQ(*object, (UserAppIn{"u-a", "A", "game", "#fff", {"device:camera"}, parse("[1]")}));
    auto array = read_user_app_in(parse(R"(["u-a","A","app","#fff"])"));
    ASSERT_TRUE(array);
    // An array may stop after the four required values; device is then empty and presentation
    // unset.
    EXPECT_EQ(*array, (UserAppIn{"u-a", "A", "app", "#fff", {}, std::nullopt}));
    // For the two optional members null means the same as absent, whereas a null category is
    // refused in the next test.
    auto nulls = read_user_app_in(parse(R"({"slug":"u-a","name":"A","category":"app","themeColor":"","device":null,"presentation":null})"));
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->device.empty());
    EXPECT_FALSE(nulls->presentation);
}

TEST(UserAppIn, RefusesMissingOrMistypedMembers) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The reasons are compared word for word. The array form also names the missing member, so
    // three values give "missing field `themeColor`", just as an object without it does.
    for (Case c : {
             Case{R"({"slug":"u-a","name":"A","category":"app"})", "missing field `themeColor`"},
             Case{R"({"slug":"u-a","name":7,"category":"app","themeColor":"#fff"})",
                  "`name`: expected a string, found a number"},
             Case{R"({"slug":"u-a","name":"A","category":null,"themeColor":"#fff"})",
                  "`category`: expected a string, found null"},
             Case{R"({"slug":"u-a","name":"A","category":"app","themeColor":"#fff","device":"device:camera"})",
                  "`device`: expected an array, found a string"},
             Case{R"({"slug":"u-a","name":"A","category":"app","themeColor":"#fff","device":["device:camera",1]})",
                  "`device`: expected a list of strings, found an array"},
             Case{R"(["u-a","A","app"])", "missing field `themeColor`"},
             Case{R"(["u-a","A","app","#fff",[],null,"extra"])", "expected at most 6 values, found 7"},
             Case{R"("u-a")", "expected an object or an array, found a string"},
         }) {
        auto read = read_user_app_in(parse(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.reason);
    }
    // A list may mix both forms but is read all or nothing: the second text fails as a whole
    // because one entry lacks themeColor, and a lone object is not taken as a list of one.
    EXPECT_TRUE(read_user_apps_in(parse(R"([["u-a","A","app","#fff"],{"slug":"u-b","name":"B","category":"app","themeColor":""}])")));
    EXPECT_FALSE(read_user_apps_in(parse(R"([["u-a","A","app","#fff"],{"slug":"u-b","name":"B","category":"app"}])")));
    EXPECT_FALSE(read_user_apps_in(parse(R"({"slug":"u-b","name":"B","category":"app","themeColor":""})")));
    // A member given twice never reaches the reader: the strict reader refuses the text.
    EXPECT_FALSE(json::parse_strict(R"({"slug":"u-a","slug":"u-b","name":"A","category":"app","themeColor":""})"));
}

TEST(UserAppRecord, CleansAndBoundsEachMember) {
    // The name loses its outer spaces and the zero-width space inside, "Game" falls back to "app"
    // and the colour is lowercased. Of six device texts two remain: the repeated camera counts
    // once, while appWindow, the one without the prefix and the unknown one are dropped.
    UserAppIn in{"u-ab", " My\u200BApp ", "Game", "#A1B2C3",
                 {"device:camera", "device:camera", "device:appWindow", "camera", "device:unknown", "device:microphone"},
                 std::nullopt};
    // Comparing the whole text also shows that nothing else is in the record, and that
    // "installable" is added although the input has no such member.
    EXPECT_EQ(json::dump_compact(user_app_record(in)),
              R"({"category":"app","device":["device:camera","device:microphone"],"installable":"standalone",)"
              R"("name":"MyApp","presentation":null,"slug":"u-ab","themeColor":"#a1b2c3"})");

    struct Case {
        const char* colour;
        const char* kept;
    };
    // A colour must be "#" and six hex digits or it becomes empty. "A1B2C3D" has the right length
    // but no "#", and the trailing space in "#A1B2C3 " is not trimmed as a name's would be.
    for (Case c : {Case{"#a1b2c3", "#a1b2c3"}, Case{"#A1B2C", ""}, Case{"A1B2C3D", ""}, Case{"#A1B2Cg", ""},
                   Case{"#A1B2C3 ", ""}, Case{"", ""}}) {
        EXPECT_EQ(user_app_record(entry("u-a", c.colour))["themeColor"], c.kept) << c.colour;
    }
    for (auto [category, kept] : {std::pair{"game", "game"}, std::pair{"Game", "app"}, std::pair{"games", "app"},
                                  std::pair{"", "app"}}) {
        UserAppIn in = entry("u-a");
        in.category = category;
        EXPECT_EQ(user_app_record(in)["category"], kept) << category;
    }
}

TEST(UserAppRecord, OnlyTheFirstSixtyFourDeviceTextsAreLookedAt) {
    UserAppIn in = entry("u-a");
    in.device.assign(64, "device:push");
    // This is the 65th text, at index 64, so it is not looked at. The bound counts the texts
    // given, not those kept: 64 texts that are all dropped still use it up.
    in.device.push_back("device:camera");
    EXPECT_EQ(user_app_record(in)["device"], json::Json::array());
    in.device[63] = "device:location";
    EXPECT_EQ(user_app_record(in)["device"], parse(R"(["device:location"])"));
}

TEST(UserAppRecord, KeepsAPresentationObjectUpToSixteenKiB) {
    auto sized = [](std::size_t bytes) {
        // {"k":"…"} is eight bytes around the text.
        json::Json object = json::Json::object();
        object["k"] = std::string(bytes - 8, 'x');
        return object;
    };
    UserAppIn in = entry("u-a");
    // The limit is inclusive: 16'384 bytes are kept whole, and one byte more gives null, not a
    // shortened object.
    in.presentation = sized(16'384);
    EXPECT_EQ(user_app_record(in)["presentation"], *in.presentation);
    in.presentation = sized(16'385);
    EXPECT_TRUE(user_app_record(in)["presentation"].is_null());
    for (const char* other : {"[1]", R"("secure")", "null"}) {
        in.presentation = parse(other);
        EXPECT_TRUE(user_app_record(in)["presentation"].is_null()) << other;
    }
}

class SetUserApps : public ::testing::Test {
protected:
    void SetUp() override {
        test_ = testing::start_test_app();
        // A fatal failure in SetUp makes the framework skip the test body, so app() can
        // dereference test_ without a check.
        ASSERT_NE(test_, nullptr);
    }
    const framework::App& app() const { return *test_->app; }
    // Gives the answer as text: the number of apps stored, or "error: " and the reason.
    std::string set(const std::vector<UserAppIn>& apps, std::string_view caller = "_launcher") {
        return answer_text(set_user_apps(app(), caller, apps));
    }
    std::vector<std::string> slugs() const {
        auto& state = app().state().get<AppHostState>();
        // The keys are copied out under the lock, so the caller can compare them after it is
        // released.
        std::lock_guard lock(state.user_apps.mutex);
        std::vector<std::string> out;
        for (const auto& [slug, record] : state.user_apps.value) out.push_back(slug);
        return out;
    }

    std::unique_ptr<testing::TestApp> test_;
};

TEST_F(SetUserApps, ReplacesTheWholeMapAndFindAppReadsIt) {
    EXPECT_EQ(set({entry("u-old")}), "1");
    UserAppIn mine{"u-ab", " My\u200BApp ", "Game", "#A1B2C3", {"device:camera"}, std::nullopt};
    // The count is 1, not 2, because "u-old" is gone: each call replaces the map, and the empty
    // list further down clears it.
    EXPECT_EQ(set({mine}), "1");
    EXPECT_EQ(slugs(), (std::vector<std::string>{"u-ab"}));
    auto found = find_app(app().state().get<AppHostState>(), "u-ab");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "MyApp");
    EXPECT_EQ(found->device, (std::vector<std::string>{"device:camera"}));
    EXPECT_EQ(set({}), "0");
    EXPECT_TRUE(slugs().empty());
}

TEST_F(SetUserApps, SkipsSlugsThatAreNotOwnAppsAndTheLastOfASlugWins) {
    UserAppIn third = entry("u-a");
    third.name = "Third";
    // Skipped are "notes" and "xn--u" without the "u-" prefix, "u-A" for its capital and "u-" with
    // nothing after it. The three "u-a" entries share one key, so the answer is 1: it counts
    // stored apps, not accepted entries.
    EXPECT_EQ(set({entry("notes"), entry("u-A"), entry("u-"), entry("u-a"), entry("u-a"), third, entry("xn--u")}), "1");
    auto found = find_app(app().state().get<AppHostState>(), "u-a");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Third");
}

TEST_F(SetUserApps, LooksAtTheFirstTwoHundredEntriesOnly) {
    std::vector<UserAppIn> apps;
    for (int i = 0; i < 250; ++i) apps.push_back(entry("u-" + std::to_string(i)));
    EXPECT_EQ(set(apps), "200");
    EXPECT_EQ(slugs().size(), 200u);
    // Entries 200 to 249 are still valid, yet the answer is 0: the list is cut to 200 before bad
    // slugs are skipped, so skipped entries use up places.
    for (int i = 0; i < 200; ++i) apps[i].slug = "bad";
    EXPECT_EQ(set(apps), "0");
}

TEST_F(SetUserApps, OnlyTheLauncherMaySetThem) {
    ASSERT_EQ(set({entry("u-a")}), "1");
    EXPECT_EQ(set({entry("u-b")}, "u-a"), "error: only the launcher may do this");
    // The refused call left the earlier map untouched.
    EXPECT_EQ(slugs(), (std::vector<std::string>{"u-a"}));
}

}  // namespace
}  // namespace halvorin::app_host
