// The sample service's kept sessions: written whole, read back strictly.

#include "saved_sessions.hpp"

#include <gtest/gtest.h>

namespace halvorin::sample {
namespace {

TEST(SavedSessions, AWrittenFileReadsBackWithoutItsExpiredAccessTokens) {
    SavedSessions saved;
    saved.access_tokens = {{"old", 1000}, {"live", 5000}};
    saved.refresh_tokens = {"r1", "r2"};
    saved.tool_sessions = {{"ts-1", "cookie"}};
    saved.signed_in_at = 900;
    saved.pins = {"timer", "notes"};
    const std::string text = saved_sessions_text(saved, 2000);
    EXPECT_EQ(text,
              R"({"format":1,"signedInAt":900,"accessTokens":[{"token":"live","expiresAt":5000}],)"
              R"("refreshTokens":["r1","r2"],"toolSessions":[{"id":"ts-1","value":"cookie"}],"pins":["timer","notes"]})");
    auto read = parse_saved_sessions(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->access_tokens, (std::map<std::string, std::int64_t>{{"live", 5000}}));
    EXPECT_EQ(read->refresh_tokens, saved.refresh_tokens);
    EXPECT_EQ(read->tool_sessions, saved.tool_sessions);
    EXPECT_EQ(read->signed_in_at, saved.signed_in_at);
    EXPECT_EQ(read->pins, saved.pins);

    auto empty = parse_saved_sessions(saved_sessions_text({}, 0));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->signed_in_at);
}

TEST(SavedSessions, AnyFileNotAsWrittenIsRefusedWhole) {
    const std::string good_tail = R"("refreshTokens":[],"toolSessions":[],"pins":[]})";
    const std::string head = R"({"format":1,"signedInAt":null,"accessTokens":[],)";
    ASSERT_TRUE(parse_saved_sessions(head + good_tail));
    const std::vector<std::string> damaged = {
        "",
        "{\"format\":1,",
        "[]",
        R"({"format":2,"signedInAt":null,"accessTokens":[],)" + good_tail,
        R"({"format":1,"signedInAt":1.5,"accessTokens":[],)" + good_tail,
        R"({"format":1,"format":1,"signedInAt":null,"accessTokens":[],)" + good_tail,
        R"({"format":1,"signedInAt":null,"accessTokens":[],"extra":0,)" + good_tail,
        R"({"format":1,"signedInAt":null,"accessTokens":[],"refreshTokens":[],"toolSessions":[]})",
        R"({"format":1,"signedInAt":null,"accessTokens":[{"token":"a"}],)" + good_tail,
        R"({"format":1,"signedInAt":null,"accessTokens":[{"token":"","expiresAt":1}],)" + good_tail,
        R"({"format":1,"signedInAt":null,"accessTokens":[{"token":"a","expiresAt":"1"}],)" + good_tail,
        R"({"format":1,"signedInAt":null,"accessTokens":[{"token":"a","expiresAt":1},{"token":"a","expiresAt":2}],)" +
            good_tail,
        head + R"("refreshTokens":["r","r"],"toolSessions":[],"pins":[]})",
        head + R"("refreshTokens":[7],"toolSessions":[],"pins":[]})",
        head + R"("refreshTokens":[],"toolSessions":[{"id":"ts","value":"v","more":1}],"pins":[]})",
        head + R"("refreshTokens":[],"toolSessions":[],"pins":[")" + std::string(65, 'p') + "\"]}",
        head + R"("refreshTokens":[],"toolSessions":[],"pins":{}})",
        head + good_tail + " x",
    };
    for (const auto& text : damaged) EXPECT_FALSE(parse_saved_sessions(text)) << text;
}

}  // namespace
}  // namespace halvorin::sample
