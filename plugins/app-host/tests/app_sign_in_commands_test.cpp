/*
 * Exercises how the launcher hands out and ends an app's sign-in. A pending sign-in is put
 * straight into the shared state, take_app_sign_in marks the oldest untaken one and returns its
 * address, and finish_app_sign_in ends it with a callback address or with none. Finishing has an
 * effect once the sign-in has been taken, so most tests call ask, take and finish in that order.
 * Results are read from the pending entries, the scripts run in the app's window, stderr and the
 * dialogs.
 */
#include <gtest/gtest.h>

#include "flows_support.hpp"
#include "halvorin/app_host/desktop_sign_in.hpp"
#include "halvorin/app_host/net.hpp"
#include "halvorin/core/broker.hpp"

namespace halvorin::app_host {
namespace {

using testing::eventually;
using testing::start_flow_app;

// Goes into window_ids for each opened app and into its pending sign-in alike, so the sign-in
// belongs to the window that is registered now.
constexpr std::uint64_t kInstance = 7;

std::string text_of(const Result<json::OrderedJson, HostError>& answer) {
    return answer ? json::dump_compact(*answer) : describe_host_error(answer.error());
}

struct AppSignInCommands : ::testing::Test {
    testing::FlowApp flow = start_flow_app();

    void SetUp() override {
        flow.cache_catalog();
        flow.open_window("_launcher", "halvorin-asset://localhost/index.html");
        open_app("notes");
        open_app("calc");
    }
    void open_app(const std::string& slug) {
        flow.open_window(slug, "https://" + slug + ".apps.halvorin.example/");
        std::lock_guard lock(flow.state().window_ids.mutex);
        flow.state().window_ids.value[slug] = kInstance;
    }
    // A pending sign-in as the desktop sign-in leaves it.
    void ask(const std::string& slug, const std::string& state = "S1", bool silent = false) {
        AuthorizeRequest request{"code", slug, "https://" + slug + ".apps.halvorin.example/auth/callback",
                                 "openid", state, "abc", "S256", std::nullopt, std::nullopt};
        auto url = Url::parse("https://halvorin.example/api/auth/oauth2/authorize?client_id=" + slug +
                              "&state=" + state + (silent ? "&prompt=none" : ""));
        std::lock_guard lock(flow.state().sign_ins.mutex);
        ASSERT_TRUE(add_pending_sign_in(flow.state().sign_ins.value, slug, request, *url, kInstance));
        if (silent) flow.state().sign_ins.value.entries.at(slug).silent = true;
    }
    // Returns a copy, so the caller can look at it after the mutex is released. Empty means that
    // the sign-in has ended or was never added.
    std::optional<PendingSignIn> pending(const std::string& slug) const {
        std::lock_guard lock(flow.state().sign_ins.mutex);
        auto found = flow.state().sign_ins.value.entries.find(slug);
        if (found == flow.state().sign_ins.value.entries.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> order() const {
        std::lock_guard lock(flow.state().sign_ins.mutex);
        return {flow.state().sign_ins.value.order.begin(), flow.state().sign_ins.value.order.end()};
    }
    std::string take() { return text_of(take_app_sign_in(flow.app(), "_launcher")); }
    std::string finish(const std::string& slug, std::optional<std::string> callback) {
        return text_of(finish_app_sign_in(flow.app(), "_launcher", slug, callback));
    }
};

constexpr const char* kRefused = "not a page the launcher opens outside itself";

TEST_F(AppSignInCommands, TakesOldestFirstAndEachOnce) {
    ask("notes");
    ask("calc");
    ask("notes", "S2");  // a newer request of the same app moves it to the back
    // The queue goes from notes, calc to calc, notes once S2 replaces S1. The first take therefore
    // gives calc, the second gives notes with S2, and the third finds nothing, as the older notes
    // request is gone.
    EXPECT_EQ(take(), R"({"slug":"calc","url":"https://halvorin.example/api/auth/oauth2/authorize?client_id=calc&state=S1"})");
    EXPECT_EQ(take(), R"({"slug":"notes","url":"https://halvorin.example/api/auth/oauth2/authorize?client_id=notes&state=S2"})");
    EXPECT_EQ(take(), "null");
    ASSERT_TRUE(pending("notes"));
    // Taking marks the entry and leaves it in place, because finishing still has to find it.
    EXPECT_TRUE(pending("notes")->taken);
    EXPECT_EQ(text_of(take_app_sign_in(flow.app(), "notes")), "only the launcher may do this");
}

TEST_F(AppSignInCommands, GoodCallbackSendsTheAppToTheRebuiltUrl) {
    ask("notes");
    take();
    ::testing::internal::CaptureStderr();
    // The extra iss parameter is left out of the address sent to the app, which is built anew from
    // code and state.
    EXPECT_EQ(finish("notes", "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1&iss=x"), "null");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes signed in\n");
    EXPECT_EQ(flow.scripts("notes"),
              std::vector<std::string>{
                  R"(location.replace("https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1"))"});
    EXPECT_FALSE(pending("notes"));
    // Finished once: a second finish finds nothing.
    EXPECT_EQ(finish("notes", "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1"), "null");
    EXPECT_EQ(flow.scripts("notes").size(), 1u);
}

TEST_F(AppSignInCommands, RefusedCallbacksLeaveTheSignInHandedOut) {
    ask("notes");
    take();
    // These break the shape of a callback: the app's exact https address, no fragment, and a
    // single code and state. %2B decodes to a plus sign, which a code may not contain, and 513
    // characters is one over the longest code.
    const std::string refused[] = {
        "https://notes.apps.halvorin.example/auth/callback?code=abc&code=def&state=S1",
        "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1&state=S1",
        "https://notes.apps.halvorin.example/auth/callback?state=S1",
        "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1#f",
        "https://notes.apps.halvorin.example/auth/callback/?code=abc&state=S1",
        "https://notes.apps.halvorin.example/auth/callback",
        "https://calc.apps.halvorin.example/auth/callback?code=abc&state=S1",
        "http://notes.apps.halvorin.example/auth/callback?code=abc&state=S1",
        "not a url",
        "https://notes.apps.halvorin.example/auth/callback?code=" + std::string(513, 'a') + "&state=S1",
        "https://notes.apps.halvorin.example/auth/callback?code=a%2Bb&state=S1",
        "https://notes.apps.halvorin.example/auth/callback?code=&state=S1",
    };
    // All of them run against the same sign-in, so the good callback at the end also proves that
    // none of them used it up.
    for (const auto& callback : refused) EXPECT_EQ(finish("notes", callback), kRefused) << callback;
    // Another state: null, and nothing moves.
    EXPECT_EQ(finish("notes", "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S2"), "null");
    // A well-formed callback for another state answers null like a success, so the scripts and the
    // pending entry are what tell the two apart.
    EXPECT_TRUE(flow.scripts("notes").empty());
    ASSERT_TRUE(pending("notes"));
    EXPECT_TRUE(pending("notes")->taken);
    // The longest code passes.
    EXPECT_EQ(finish("notes", "https://notes.apps.halvorin.example/auth/callback?code=" + std::string(512, 'a') +
                                  "&state=S1"),
              "null");
    EXPECT_FALSE(pending("notes"));
}

TEST_F(AppSignInCommands, NotHandedOutOrWrongSlugDoesNothing) {
    ask("notes");
    // Without a take beforehand, finishing does nothing and still answers null, with or without a
    // callback, and the sign-in keeps its place in the queue.
    EXPECT_EQ(finish("notes", "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1"), "null");
    EXPECT_EQ(finish("notes", std::nullopt), "null");
    ASSERT_TRUE(pending("notes"));
    EXPECT_FALSE(pending("notes")->taken);
    EXPECT_EQ(order(), std::vector<std::string>{"notes"});
    // The upper-case letter makes this an invalid slug, which is an error, unlike a valid slug
    // with nothing to finish.
    EXPECT_EQ(finish("Notes", std::nullopt), "not an app slug");
    EXPECT_EQ(text_of(finish_app_sign_in(flow.app(), "notes", "notes", std::nullopt)), "only the launcher may do this");
}

TEST_F(AppSignInCommands, NoCallbackFailsTheSignIn) {
    ask("notes");
    take();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(finish("notes", std::nullopt), "null");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "app-host: notes not signed in (refused)\n");
    EXPECT_FALSE(pending("notes"));
    ASSERT_TRUE(eventually([&] { return flow.dialogs->messages().size() == 1; }));
    auto shown = flow.dialogs->messages()[0];
    EXPECT_EQ(shown.title, "Couldn’t sign in to Notes");
    EXPECT_EQ(shown.message, kSignInRefusedMessage);
    EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Open Halvorin", "Close"}));
    // The one script removes the badge; the app's page is not sent anywhere.
    EXPECT_EQ(flow.scripts("notes"), std::vector<std::string>{std::string(signing_in_badge_removal_script())});
}

TEST_F(AppSignInCommands, NoCallbackForASilentSignInSendsTheAppItsError) {
    ask("notes", "S1", true);
    take();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(finish("notes", std::nullopt), "null");
    ::testing::internal::GetCapturedStderr();
    // An app that asked silently expects a reply at its callback, so the failure goes there as
    // login_required with the state that it sent, and no dialog appears.
    EXPECT_EQ(flow.scripts("notes"),
              std::vector<std::string>{R"(location.replace("https://notes.apps.halvorin.example/auth/callback?error=login_required&state=S1"))"});
    EXPECT_TRUE(flow.dialogs->messages().empty());
}

TEST_F(AppSignInCommands, AnAppThatLeftItsPagesKeepsItsPlace) {
    ask("notes");
    take();
    ASSERT_TRUE(flow.app().window("notes")->navigate("https://elsewhere.example/"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(finish("notes", "https://notes.apps.halvorin.example/auth/callback?code=abc&state=S1"), "null");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app-host: notes signed in\napp-host: notes left its own pages; its sign-in was dropped\n");
    // The callback carries the code, so it is not run in a page of another site. The sign-in
    // itself had succeeded, which is why both messages are printed.
    EXPECT_TRUE(flow.scripts("notes").empty());
}

}  // namespace
}  // namespace halvorin::app_host
