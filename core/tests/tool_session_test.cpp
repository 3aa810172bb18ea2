/*
 * Checks the request bodies for signing in and out and the strict reading of a session answer.
 * good_answer() builds an answer that is accepted, with() changes one member of it, and
 * parse_answer() dumps it to text so that it passes through the same parser as raw input. The
 * current time is handed in as a fixed number, which makes the expiry results exact.
 */
#include "halvorin/core/tool_session.hpp"

#include <gtest/gtest.h>

#include "halvorin/core/json.hpp"

namespace halvorin {
namespace {

constexpr std::uint64_t kSessionNow = 1'700'000'000'000;
// In milliseconds: 24 * 60 * 60 * 1000.
constexpr std::uint64_t kSessionDay = 86'400'000;

json::Json good_answer() {
    json::Json a = json::Json::object();
    a["name"] = std::string(kToolSessionCookieName);
    a["value"] = "abc.DEF-123";
    a["sessionId"] = "sess_1-A";
    a["expiresAt"] = kSessionNow + kSessionDay;
    return a;
}

std::optional<Answer> parse_answer(const json::Json& answer, std::uint64_t now = kSessionNow) {
    return parse_session_answer(answer.dump(), now);
}

json::Json with(const char* member, json::Json value) {
    json::Json a = good_answer();
    a[member] = std::move(value);
    return a;
}

TEST(SessionBodies, SignInAndSignOut) {
    // The session to replace is optional, so an id that breaks the rule, such as "a.b" or one of
    // 65 characters, is left out and the body is still a usable "{}".
    EXPECT_EQ(tool_sign_in_body(std::nullopt), "{}");
    EXPECT_EQ(tool_sign_in_body("abc-_9"), "{\"replaces\":\"abc-_9\"}");
    EXPECT_EQ(tool_sign_in_body("a.b"), "{}");
    EXPECT_EQ(tool_sign_in_body(""), "{}");
    EXPECT_EQ(tool_sign_in_body(std::string(65, 'a')), "{}");
    EXPECT_EQ(tool_sign_in_body(std::string(64, 'a')), "{\"replaces\":\"" + std::string(64, 'a') + "\"}");

    // Signing out needs an id: where the sign-in body falls back to "{}", an absent or invalid id
    // here gives no body at all.
    EXPECT_EQ(tool_sign_out_body("abc"), "{\"sessionId\":\"abc\"}");
    EXPECT_EQ(tool_sign_out_body(std::nullopt), std::nullopt);
    EXPECT_EQ(tool_sign_out_body("a b"), std::nullopt);
    EXPECT_EQ(tool_sign_out_body(std::string(65, 'a')), std::nullopt);
}

TEST(SessionAnswer, ReadsAGoodAnswer) {
    auto answer = parse_answer(good_answer());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Answer{std::string(kToolSessionCookieName), "abc.DEF-123", "sess_1-A", kSessionNow + kSessionDay}));

    json::Json extra = good_answer();
    // A member the parser does not know is ignored.
    extra["path"] = "/";
    EXPECT_TRUE(parse_answer(extra));

    // An answer may also be an array with the values in the order name, value, sessionId,
    // expiresAt. It needs exactly four elements; three or five are refused.
    json::Json array = json::Json::array({std::string(kToolSessionCookieName), "v", "id", kSessionNow + 1});
    auto from_array = parse_answer(array);
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->expiresAt, kSessionNow + 1);
    EXPECT_FALSE(parse_answer(json::Json::array({std::string(kToolSessionCookieName), "v", "id"})));
    EXPECT_FALSE(parse_answer(json::Json::array({std::string(kToolSessionCookieName), "v", "id", kSessionNow + 1, 0})));
}

TEST(SessionAnswer, RefusesEveryBrokenRule) {
    json::Json missing = good_answer();
    missing.erase("sessionId");
    std::string cookie(kToolSessionCookieName);
    std::string upper = cookie;
    // Alters one character, because the cookie name has to match exactly, case included.
    upper[2] = 'i';
    struct Case {
        const char* what;
        json::Json answer;
    };
    // "expiresAt" has to be later than now, not equal to it, and a JSON integer: the same moment
    // written as a fraction or as text is refused.
    const Case cases[] = {
        {"missing member", missing},
        {"name in another case", with("name", upper)},
        {"name with another prefix", with("name", "__Host-" + cookie.substr(2))},
        {"value with a space", with("value", "a b")},
        {"value with ;", with("value", "a;b")},
        {"value with ,", with("value", "a,b")},
        {"value with a quote", with("value", "a\"b")},
        {"value with a backslash", with("value", "a\\b")},
        {"value with DEL", with("value", "a\x7f" "b")},
        {"value non-ASCII", with("value", "caf\xc3\xa9")},
        {"empty value", with("value", "")},
        {"value of 4097 bytes", with("value", std::string(4097, 'v'))},
        {"sessionId of 65 bytes", with("sessionId", std::string(65, 's'))},
        {"sessionId with a dot", with("sessionId", "a.b")},
        {"empty sessionId", with("sessionId", "")},
        {"expiresAt now", with("expiresAt", kSessionNow)},
        {"expiresAt in the past", with("expiresAt", kSessionNow - 1)},
        {"expiresAt negative", with("expiresAt", -1)},
        {"expiresAt fractional", with("expiresAt", static_cast<double>(kSessionNow + kSessionDay))},
        {"expiresAt a text", with("expiresAt", std::to_string(kSessionNow + kSessionDay))},
        {"name a number", with("name", 1)},
        {"not an object", json::Json("text")},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_answer(c.answer)) << c.what;
    // The longest value and id that pass, one byte below the lengths refused above. '~' is the
    // last printable ASCII character, just before the refused DEL.
    EXPECT_TRUE(parse_answer(with("value", std::string(4096, '~'))));
    EXPECT_TRUE(parse_answer(with("sessionId", std::string(64, 's'))));
}

TEST(SessionAnswer, RawTextRules) {
    const std::string good = good_answer().dump();
    EXPECT_TRUE(parse_session_answer("  \n" + good + " \t", kSessionNow));
    EXPECT_FALSE(parse_session_answer(good + " x", kSessionNow));
    EXPECT_FALSE(parse_session_answer("not json", kSessionNow));
    // "name" given twice.
    std::string twice = "{\"name\":\"" + std::string(kToolSessionCookieName) + "\"," + good.substr(1);
    // substr(1) drops the opening brace, so the good answer's own "name" follows the added one.
    // Both hold the same text; the repetition alone is refused.
    EXPECT_FALSE(parse_session_answer(twice, kSessionNow));
    // The size limit holds on the raw bytes, white space included, before parsing.
    std::string padded = good + std::string(kMaxSessionAnswerBytes - good.size(), ' ');
    ASSERT_EQ(padded.size(), kMaxSessionAnswerBytes);
    EXPECT_TRUE(parse_session_answer(padded, kSessionNow));
    // The extra space changes nothing in the JSON but takes the text one byte over the limit.
    EXPECT_FALSE(parse_session_answer(padded + " ", kSessionNow));
}

TEST(SessionAnswer, ExpiryIsCappedAt400Days) {
    // An expiry up to 400 days ahead is kept as given. A later one is lowered to the cap, not
    // refused.
    EXPECT_EQ(parse_answer(with("expiresAt", kSessionNow + 1))->expiresAt, kSessionNow + 1);
    EXPECT_EQ(parse_answer(with("expiresAt", kSessionNow + 500 * kSessionDay))->expiresAt, kSessionNow + 400 * kSessionDay);
    EXPECT_EQ(parse_answer(with("expiresAt", kSessionNow + 400 * kSessionDay))->expiresAt, kSessionNow + 400 * kSessionDay);
    EXPECT_EQ(parse_answer(with("expiresAt", UINT64_MAX))->expiresAt, kSessionNow + kMaxSessionLifetimeMs);
    // Near the end of the 64-bit range the cap saturates instead of wrapping.
    const std::uint64_t late = UINT64_MAX - 10;
    // Adding the cap of 34,560,000,000 ms to this time would wrap around to 34,559,999,989, long
    // before now.
    EXPECT_EQ(parse_answer(with("expiresAt", UINT64_MAX), late)->expiresAt, UINT64_MAX);
}

}  // namespace
}  // namespace halvorin
