/*
 * Drives the grant commands against a started test app and compares each answer as text, along
 * with the bytes of grants.json in the app's temp folder. The fixture gives each test its own app
 * with a catalog, and its helpers call as the launcher unless a test names another caller. A
 * typical test stores grants through the command, then reads them back from the file or the list
 * answer. The sort order is checked apart from the app, on a plain vector.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app_support.hpp"
#include "body_support.hpp"
#include "halvorin/app_host/grants.hpp"

namespace halvorin::app_host {
namespace {

using testing::answer_text;

constexpr std::string_view kRefusedGrant = "error: not a page the launcher opens outside itself";
constexpr std::string_view kLauncherOnly = "error: only the launcher may do this";

class GrantCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // A null app ends SetUp at the assert, before app() dereferences it, and gtest then skips
        // the test body.
        test_ = testing::start_test_app();
        ASSERT_NE(test_, nullptr);
        testing::put_catalog(app(), testing::kNotesAndVault);
    }
    const framework::App& app() const { return *test_->app; }
    const testing::TempDir& dir() const { return test_->dir; }
    // A state of std::nullopt asks to forget the grant. Strings go through unchanged, so misspelt
    // states reach the command itself.
    std::string set(std::string_view slug, std::string_view capability, std::optional<std::string> state,
                    std::string_view caller = "_launcher") {
        return answer_text(set_grant(app(), caller, slug, capability, state));
    }
    std::string list(std::string_view caller = "_launcher") { return answer_text(list_grants(app(), caller)); }

    std::unique_ptr<testing::TestApp> test_;
};

TEST_F(GrantCommands, SetStoresAndForgetsGrantsInTheFile) {
    EXPECT_EQ(set("notes", "camera", "granted"), "null");
    EXPECT_EQ(set("zz-x", "location", "denied"), "null");
    EXPECT_EQ(dir().read("grants.json"), R"({"notes":{"camera":"granted"},"zz-x":{"location":"denied"}})");
    EXPECT_EQ(set("notes", "camera", std::nullopt), "null");
    EXPECT_EQ(set("zz-x", "location", std::nullopt), "null");
    // Once its last capability is forgotten a slug leaves the file too: the text is {} and not
    // {"notes":{},"zz-x":{}}.
    EXPECT_EQ(dir().read("grants.json"), "{}");
    // Forgetting what is not there still writes the file.
    std::filesystem::remove(dir() / "grants.json");
    EXPECT_EQ(set("notes", "microphone", std::nullopt), "null");
    EXPECT_EQ(dir().read("grants.json"), "{}");
}

TEST_F(GrantCommands, SetRefusesBadSlugsCapabilitiesAndStatesAndChangesNothing) {
    ASSERT_EQ(set("notes", "camera", "granted"), "null");
    const std::string before = dir().read("grants.json");
    struct Case {
        const char* slug;
        const char* capability;
        std::optional<std::string> state;
    };
    // The first three cases break the state, the next three the capability and the last three the
    // slug. The xn--notes case has no state, so forgetting must check the slug as well.
    for (const Case& c : {Case{"notes", "camera", "Granted"}, Case{"notes", "camera", "allow"},
                          Case{"notes", "camera", ""}, Case{"notes", "notification", "granted"},
                          Case{"notes", "clipboard", "granted"}, Case{"notes", "Camera", "denied"},
                          Case{"Notes", "camera", "denied"}, Case{"xn--notes", "camera", std::nullopt},
                          Case{"", "camera", "denied"}}) {
        EXPECT_EQ(set(c.slug, c.capability, c.state), kRefusedGrant) << c.slug << " " << c.capability;
    }
    EXPECT_EQ(dir().read("grants.json"), before);
    EXPECT_EQ(list(), R"({"grants":[{"slug":"notes","name":"Notes","capability":"camera","label":"Camera","state":"granted"}]})");
}

TEST_F(GrantCommands, ListNamesAppsAndLeavesOutOtherCapabilities) {
    EXPECT_EQ(list(), R"({"grants":[]})");
    ASSERT_EQ(set("notes", "camera", "granted"), "null");
    ASSERT_EQ(set("zz-x", "microphone", "denied"), "null");
    {
        // A grant of another capability, as "grants.json" may hold one.
        auto& state = app().state().get<AppHostState>();
        // The map is filled directly because the set command refuses "clipboard". The block
        // releases the lock before the list command runs on this same thread.
        std::lock_guard lock(state.grants.mutex);
        state.grants.value[{"notes", "clipboard"}] = GrantState::granted;
    }
    // The clipboard grant is left out, and zz-x appears with its slug as its name.
    EXPECT_EQ(list(),
              R"({"grants":[{"slug":"notes","name":"Notes","capability":"camera","label":"Camera","state":"granted"},)"
              R"({"slug":"zz-x","name":"zz-x","capability":"microphone","label":"Microphone","state":"denied"}]})");
}

TEST(GrantOrder, ByNameThenCapabilityAsBytesKeepingTies) {
    auto item = [](std::string slug, std::string name, std::string capability) {
        return GrantItem{std::move(slug), std::move(name), std::move(capability), "", GrantState::granted};
    };
    // Upper case sorts first as bytes, so the "Notes" items lead: e and g tie on camera and keep
    // their input order, then c with location. "note" (d) precedes the longer "notes" (f, b), and
    // the byte 0xc3 puts h after "zz".
    std::vector<GrantItem> items = {
        item("b", "notes", "microphone"), item("c", "Notes", "location"), item("d", "note", "camera"),
        item("e", "Notes", "camera"),     item("f", "notes", "camera"),   item("g", "Notes", "camera"),
        item("h", "\xc3\xa9t\xc3\xa9", "camera"), item("i", "zz", "camera"),
    };
    sort_grant_items(items);
    std::vector<std::string> order;
    for (const GrantItem& i : items) order.push_back(i.slug);
    EXPECT_EQ(order, (std::vector<std::string>{"e", "g", "c", "d", "f", "b", "i", "h"}));
}

TEST_F(GrantCommands, AccessAnswersAreFixed) {
    EXPECT_EQ(answer_text(system_access(app(), "_launcher")),
              R"({"access":[{"capability":"notification","state":"granted"}]})");
    for (const char* capability : {"camera", "microphone", "location", "notification"}) {
        EXPECT_EQ(answer_text(request_access(app(), "_launcher", capability)),
                  R"({"capability":")" + std::string(capability) + R"(","state":"granted"})");
    }
    // The trailing space in "camera " is not trimmed away. "notification" passes above although no
    // grant can be set for it.
    for (const char* capability : {"Camera", "clipboard", "", "camera "}) {
        EXPECT_EQ(answer_text(request_access(app(), "_launcher", capability)), kRefusedGrant) << capability;
    }
    EXPECT_EQ(answer_text(open_permission_settings(app(), "_launcher")), "null");
}

TEST_F(GrantCommands, OnlyTheLauncherMayCallThem) {
    EXPECT_EQ(set("notes", "camera", "granted", "notes"), kLauncherOnly);
    // The absent file shows that the refusal came before any write.
    EXPECT_FALSE(dir().exists("grants.json"));
    EXPECT_EQ(list("notes"), kLauncherOnly);
    EXPECT_EQ(answer_text(request_access(app(), "notes", "camera")), kLauncherOnly);
    EXPECT_EQ(answer_text(system_access(app(), "notes")), kLauncherOnly);
    EXPECT_EQ(answer_text(open_permission_settings(app(), "notes")), kLauncherOnly);
}

}  // namespace
}  // namespace halvorin::app_host
