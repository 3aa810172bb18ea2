// The rows of the icon, shortcut, store and ads commands: their argument names
// and kinds, and the launcher-only rule, through the command channel.
#include <gtest/gtest.h>

#include "launcher_call_support.hpp"

namespace halvorin::app_host {
namespace {

using testing::CommandCall;

// Every row is called from the launcher window. outcome() folds a resolved body and a rejection
// text into one string, so the third column holds either kind and does not itself say which of the
// two happened.
TEST(IconStoreCommandRows, DecodeTheirArgumentsAndAnswer) {
    auto t = testing::start_command_test();
    ASSERT_TRUE(t);
    const std::string refused = "not a page the launcher opens outside itself";
    // A JSON fragment without braces, spliced into the store_buy payloads. The id mixes upper and
    // lower case hex digits, and the rows using it get "unavailable" instead of a refusal, so both
    // cases are accepted.
    const std::string user = R"("userId":"0123456789ABCDEF0123456789abcdef-123")";
    // The rows also pin the order of the checks. "nope" is a well-formed slug that no app has, yet
    // png "AA-A" or a name with a tab is refused instead of answered with "unknown app", so the
    // arguments are checked before the app is looked up.
    const CommandCall calls[] = {
        {"app_icon", R"({"slug":"Notes"})", "not an app slug"},
        {"app_icon", R"({"slug":"nope"})", "unknown app"},
        {"app_icon", "{}", framework::missing_key_text("app_icon", "slug")},
        {"keep_icon", R"({"slug":"nope","png":"AAAA"})", "unknown app"},
        {"keep_icon", R"({"slug":"nope","png":"AA-A"})", refused},
        {"keep_icon", R"({"slug":"nope"})", framework::missing_key_text("keep_icon", "png")},
        {"pin_shortcut", R"({"slug":"nope","name":"a\tb"})", refused},
        {"pin_shortcut", R"({"slug":"nope","name":"Nope"})", "unknown app"},
        {"pin_shortcut", R"({"name":"Nope"})", framework::missing_key_text("pin_shortcut", "slug")},
        {"store_products", R"({"items":[]})", R"({"available":false,"products":[]})"},
        {"store_products", R"({"items":[{"productId":"pro","kind":"sub"}]})", refused},
        {"store_products", "{}", framework::missing_key_text("store_products", "items")},
        {"store_buy", "{\"productId\":\"pro\",\"basePlan\":null," + user + "}", R"({"status":"unavailable"})"},
        {"store_buy", "{\"productId\":\"pro\"," + user + "}", R"({"status":"unavailable"})"},
        {"store_buy", "{\"productId\":\"pro\",\"basePlan\":\"weekly\"," + user + "}", refused},
        {"store_buy", R"({"productId":"pro"})", framework::missing_key_text("store_buy", "userId")},
        {"store_finish", R"({"transactionId":"0"})", "not implemented on this platform yet: the App Store"},
        {"store_finish", R"({"transactionId":"12a"})", refused},
        {"store_manage", "{}", "not implemented on this platform yet: the App Store"},
        {"store_unfinished", "{}", R"({"purchases":[]})"},
        {"store_unfinished", R"({"restore":null})", R"({"purchases":[]})"},
        {"store_unfinished", R"({"restore":true})", R"({"purchases":[]})"},
        {"set_ads", R"({"show":true})", R"({"bannerHeight":0,"privacyOptions":false})"},
        {"set_ads", R"({"show":true,"userId":"x"})", refused},
        {"set_ads", "{}", framework::missing_key_text("set_ads", "show")},
        {"show_rewarded_ad", "{}", R"({"earned":false,"reason":"unavailable"})"},
        {"ad_privacy", "{}", "null"},
    };
    for (const auto& c : calls) EXPECT_EQ(t->outcome(c.command, c.payload), c.answer) << c.command << " " << c.payload;
    // A value of the wrong type is reported under the top-level argument: the missing "kind"
    // inside an item is blamed on "items". Only the start of the text is compared, as the
    // decoder's own detail follows it.
    for (const auto& [payload, key] : {std::pair{R"({"items":[{"productId":"pro"}]})", "items"},
                                       std::pair{R"({"restore":"yes"})", "restore"}}) {
        // key is a plain C string here, so the std::string around the literal makes this compare
        // characters instead of pointers.
        std::string command = key == std::string("items") ? "store_products" : "store_unfinished";
        auto mistyped = t->error(command, payload);
        EXPECT_TRUE(mistyped.starts_with(framework::invalid_argument_text(command, key, ""))) << mistyped;
    }
}

TEST(IconStoreCommandRows, OnlyTheLauncher) {
    auto t = testing::start_command_test();
    ASSERT_TRUE(t);
    // The calls below come from the window "maps", so it has to be open first.
    ASSERT_EQ(t->call("open_app", R"({"slug":"maps"})").body, "null");
    // Many payloads break an argument rule on purpose, such as the slug "Notes" or the png "-".
    // Getting the launcher-only text for them shows that the caller is checked before the argument
    // values.
    const std::pair<std::string, std::string> calls[] = {
        {"app_icon", R"({"slug":"Notes"})"},
        {"keep_icon", R"({"slug":"Notes","png":"-"})"},
        {"pin_shortcut", R"({"slug":"Notes","name":""})"},
        {"store_products", R"({"items":[{"productId":"Pro","kind":"sub"}]})"},
        {"store_buy", R"({"productId":"Pro","userId":"x"})"},
        {"store_finish", R"({"transactionId":"x"})"},
        {"store_manage", "{}"},
        {"store_unfinished", "{}"},
        {"set_ads", R"({"show":true,"userId":"x"})"},
        {"show_rewarded_ad", "{}"},
        {"ad_privacy", "{}"},
    };
    // The test set-up grants these commands to "maps" as well, so the refusal comes from the
    // dispatcher and not from the capability check. error() gives "" for a call that resolved,
    // which would fail the comparison.
    for (const auto& [command, payload] : calls) {
        EXPECT_EQ(t->error(command, payload, "maps"), "only the launcher may do this") << command;
    }
}

}  // namespace
}  // namespace halvorin::app_host
