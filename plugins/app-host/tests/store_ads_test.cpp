/*
 * Checks the store and ad calls on a started test app, in the order in which they decide: the
 * caller first, then the arguments, then the fixed answer given where there is no store or ad to
 * use. One helper turns answers and errors into text, so a table row can expect either. Since the
 * successful answers are constants, the tests mainly pin down where the argument rules draw their
 * limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_support.hpp"
#include "halvorin/app_host/ads.hpp"
#include "halvorin/app_host/store.hpp"

namespace halvorin::app_host {
namespace {

using json::OrderedJson;
using testing::start_test_app;

// 36 characters, made of hex digits in either case and a hyphen. The buy cases vary its length and
// letters.
const std::string kUser = "0123456789ABCDEF0123456789abcdef-123";
const std::string kRefusedAd = "not a page the launcher opens outside itself";
const std::string kNoStore = "not implemented on this platform yet: the App Store";

std::string ads_answer_text(const Result<OrderedJson, HostError>& result) {
    return result ? json::dump_compact(*result) : describe_host_error(result.error());
}

// Repeats one item, so these lists also show that duplicates are not refused.
std::vector<StoreItem> items(std::size_t count, StoreItem item = {"pro.monthly_1", "subs"}) {
    return std::vector<StoreItem>(count, item);
}

class StoreAds : public ::testing::Test {
protected:
    // test must stay declared before app: members are initialised in declaration order, and app
    // refers into the object that test owns.
    std::unique_ptr<testing::TestApp> test = start_test_app();
    framework::App& app = *test->app;
};

TEST_F(StoreAds, StoreProductsChecksCountThenEveryItem) {
    const std::string none = R"({"available":false,"products":[]})";
    struct Case { std::vector<StoreItem> items; std::string expected; };
    // An empty list and 20 items pass; 21 do not, even though each item is good. A product id has
    // 1 to 64 characters and may hold lower-case letters, digits, dots and underscores, but not
    // capitals or hyphens. The kind must match in full and in case. In the last row one bad item
    // refuses the whole list.
    const Case cases[] = {
        {{}, none},
        {items(20), none},
        {items(20, {"inapp_9", "inapp"}), none},
        {items(21), kRefusedAd},
        {items(1, {"Pro", "subs"}), kRefusedAd},
        {items(1, {"a-b", "subs"}), kRefusedAd},
        {items(1, {"", "subs"}), kRefusedAd},
        {items(1, {std::string(64, 'a'), "subs"}), none},
        {items(1, {std::string(65, 'a'), "subs"}), kRefusedAd},
        {items(1, {"pro", "sub"}), kRefusedAd},
        {{{"pro", "subs"}, {"pro", "SUBS"}}, kRefusedAd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ads_answer_text(store_products(app, kLauncherLabel, c.items)), c.expected) << c.items.size();
    }
}

TEST_F(StoreAds, StoreBuyChecksUserProductAndPlan) {
    const std::string unavailable = R"({"status":"unavailable"})";
    struct Case { std::string product; std::optional<std::string> plan; std::string user; std::string expected; };
    // A plan may be absent, but an empty one is not the same as absent and is refused. The user is
    // judged by length and alphabet, not by where the hyphens stand: 36 hyphens pass, while 35 or
    // 37 characters, or the letter g, do not.
    const Case cases[] = {
        {"pro", std::nullopt, kUser, unavailable},
        {"pro", "month", kUser, unavailable},
        {"pro", "year", std::string(36, '-'), unavailable},
        {"pro", "weekly", kUser, kRefusedAd},
        {"pro", "", kUser, kRefusedAd},
        {"pro", std::nullopt, kUser.substr(1), kRefusedAd},
        {"pro", std::nullopt, kUser + "0", kRefusedAd},
        {"pro", std::nullopt, "0123456789ABCDEF0123456789abcdeg-123", kRefusedAd},
        {"Pro", std::nullopt, kUser, kRefusedAd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ads_answer_text(store_buy(app, kLauncherLabel, c.product, c.plan, c.user)), c.expected)
            << c.product << " " << c.plan.value_or("(none)") << " " << c.user;
    }
}

TEST_F(StoreAds, StoreFinishRefusesBadIdsAndIsNotImplemented) {
    struct Case { std::string id; std::string expected; };
    // An id is 1 to 20 digits. Twenty nines are more than 64 bits can hold and still pass, so the
    // id has to be handled as text and not as a number.
    const Case cases[] = {
        {"0", kNoStore}, {std::string(20, '9'), kNoStore}, {std::string(21, '9'), kRefusedAd},
        {"", kRefusedAd},  {"12a", kRefusedAd},                {"-1", kRefusedAd},
    };
    for (const auto& c : cases) EXPECT_EQ(ads_answer_text(store_finish(app, kLauncherLabel, c.id)), c.expected) << c.id;
    // There is no argument to refuse here, so the launcher goes straight to the missing store.
    EXPECT_EQ(ads_answer_text(store_manage(app, kLauncherLabel)), kNoStore);
}

TEST_F(StoreAds, FixedAnswers) {
    // Absent is a third value besides true and false, and none of them changes the answer.
    for (std::optional<bool> restore : {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
        EXPECT_EQ(ads_answer_text(store_unfinished(app, kLauncherLabel, restore)), R"({"purchases":[]})");
    }
    const std::string no_banner = R"({"bannerHeight":0,"privacyOptions":false})";
    EXPECT_EQ(ads_answer_text(set_ads(app, kLauncherLabel, true, std::nullopt)), no_banner);
    EXPECT_EQ(ads_answer_text(set_ads(app, kLauncherLabel, false, kUser)), no_banner);
    // The user may be left out, but one that is given must have the right form.
    EXPECT_EQ(ads_answer_text(set_ads(app, kLauncherLabel, true, std::string("nope"))), kRefusedAd);
    EXPECT_EQ(ads_answer_text(show_rewarded_ad(app, kLauncherLabel)), R"({"earned":false,"reason":"unavailable"})");
    // null is a successful JSON answer here, not an error.
    EXPECT_EQ(ads_answer_text(ad_privacy(app, kLauncherLabel)), "null");
}

TEST_F(StoreAds, OnlyTheLauncherBeforeAnyCheck) {
    const std::string only = "only the launcher may do this";
    // The label is compared in full: a trailing space already makes it another caller.
    for (std::string_view caller : {"chess", "_tool-chess", "_launcher ", ""}) {
        // The arguments are bad on purpose. Were they checked before the caller, the refusal text
        // would come back instead.
        EXPECT_EQ(ads_answer_text(store_products(app, caller, items(21))), only);
        EXPECT_EQ(ads_answer_text(store_buy(app, caller, "Bad", "weekly", "x")), only);
        EXPECT_EQ(ads_answer_text(store_finish(app, caller, "x")), only);
        EXPECT_EQ(ads_answer_text(store_manage(app, caller)), only);
        EXPECT_EQ(ads_answer_text(store_unfinished(app, caller, true)), only);
        EXPECT_EQ(ads_answer_text(set_ads(app, caller, true, std::string("x"))), only);
        EXPECT_EQ(ads_answer_text(show_rewarded_ad(app, caller)), only);
        EXPECT_EQ(ads_answer_text(ad_privacy(app, caller)), only);
    }
}

TEST(StoreItemReader, NeedsBothTextsAndIgnoresOthers) {
    // The texts are all valid JSON, so value() holds; what is tested is the step from JSON to a
    // StoreItem.
    auto read = [](std::string_view text) { return read_store_item(json::parse_strict(text).value()); };
    auto item = read(R"({"kind":"subs","productId":"pro","price":3})");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, (StoreItem{"pro", "subs"}));
    // A member that is missing or not a string, and a value that is not an object, give nothing.
    for (std::string_view bad : {R"({"productId":"pro"})", R"({"kind":"subs"})", R"({"productId":1,"kind":"subs"})",
                                 R"({"productId":"pro","kind":null})", R"(["pro","subs"])", "null"}) {
        EXPECT_FALSE(read(bad)) << bad;
    }
}

}  // namespace
}  // namespace halvorin::app_host
