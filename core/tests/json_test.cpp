/*
 * Fixes the behaviour of the strict JSON parser, the typed readers and the compact writer. Text
 * enters through parse_strict, which sorts object members, or parse_strict_ordered, which keeps
 * their order; the resulting value then goes to the readers or to dump_compact. Both parsers run
 * over the same acceptance table, so a rule added to one must hold for the other. The writer is
 * compared with the nlohmann library's own dump, which serves as the reference.
 */
#include "halvorin/core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace halvorin::json {
namespace {

// A depth of 2 gives "[[]]", so the argument is the exact nesting level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, AcceptsAndRefusesByTheStrictRules) {
    struct Case { std::string text; bool ok; };
    // Texts holding a NUL are built with an explicit length. Without it, "123\0garbage" would
    // shrink to "123", which is valid JSON, and the row would test nothing. The three nesting rows
    // put the limit exactly at kMaxDepth, then go far past it to catch a parser that recurses
    // before it counts.
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n{\"a\":1}\n ", true},
        {"[1,2,3]", true},
        {"\"text\"", true},
        {"null", true},
        {"{\"a\":1,\"a\":2}", false},
        {"{\"a\":1,\"b\":{\"c\":1,\"c\":1}}", false},
        {"[{\"x\":[{\"y\":0,\"y\":0}]}]", false},
        {"{\"a\":{\"k\":1},\"b\":{\"k\":1}}", true},  // the same name in sibling objects
        {"{\"a\":1,\"\\u0061\":2}", false},          // the same name once escaped
        {"{\"a\":1} x", false},
        {"{\"a\":1}{}", false},
        {"\xEF\xBB\xBF{}", false},
        {"", false},
        {"   ", false},
        {"{\"a\":1,}", false},
        {"[1,]", false},
        {"// c\n{}", false},
        {"{'a':1}", false},
        {"1e400", false},
        {"NaN", false},
        {"\"\xC3\x28\"", false},
        {"{\"\xFF\":1}", false},
        {"\"\xED\xA0\x80\"", false},  // an encoded surrogate
        {"\"\\ud800\"", false},       // a lone escaped surrogate
        {"\"\\ud83d\\ude00\"", true},
        {std::string("\"a\0b\"", 5), false},
        {std::string("123\0garbage", 11), false},  // the library would stop at the NUL
        {std::string("{\"a\":1}\0{\"a\":2}", 16), false},
        {std::string("{}\0", 3), false},
        {nested_arrays(kMaxDepth), true},
        {nested_arrays(kMaxDepth + 1), false},
        {nested_arrays(100000), false},
    };
    for (const auto& c : cases) {
        // The label is cut to 40 characters because the deepest row is 200,000 bytes long.
        EXPECT_EQ(parse_strict(c.text).ok(), c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(parse_strict_ordered(c.text).ok(), c.ok) << c.text.substr(0, 40);
    }
}

TEST(JsonParse, DeepObjectsAreCappedLikeArrays) {
    std::string deep;
    // One object is opened per step, one more than allowed, with 0 as the innermost value.
    for (std::size_t i = 0; i < kMaxDepth + 1; ++i) deep += "{\"a\":";
    deep += "0" + std::string(kMaxDepth + 1, '}');
    auto parsed = parse_strict(deep);
    ASSERT_FALSE(parsed.ok());
    // The text is otherwise well formed, so the message must blame the nesting and not the syntax.
    EXPECT_NE(parsed.error().message.find("nesting"), std::string::npos);
}

TEST(JsonParse, ReportsTheDuplicateMember) {
    auto parsed = parse_strict("{\"outer\":{\"id\":1,\"id\":2}}");
    ASSERT_FALSE(parsed.ok());
    // The message quotes the repeated member itself, not the "outer" object that holds it.
    EXPECT_NE(parsed.error().message.find("\"id\""), std::string::npos) << parsed.error().message;
}

TEST(JsonParse, BuildsTheValueAndKeepsTheTextsOrderWhenAsked) {
    // Members b, a, c come out as a, b, c, while array elements keep their places.
    auto sorted = parse_strict("{\"b\":[1,{\"x\":null}],\"a\":\"t\",\"c\":true}");
    ASSERT_TRUE(sorted.ok());
    EXPECT_EQ(dump_compact(*sorted), "{\"a\":\"t\",\"b\":[1,{\"x\":null}],\"c\":true}");

    // The order is kept at inner levels too: z stays before y inside the array.
    auto ordered = parse_strict_ordered("{\"b\":[1,{\"z\":1,\"y\":2}],\"a\":\"t\",\"c\":false}");
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(dump_compact(*ordered), "{\"b\":[1,{\"z\":1,\"y\":2}],\"a\":\"t\",\"c\":false}");
}

TEST(JsonIntegers, OnlyIntegerTokensThatFit) {
    // An empty optional means that the reader for that type must refuse the value.
    struct Case {
        const char* text;
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
        std::optional<std::uint32_t> u32;
    };
    // The form of the token decides, not its value: 1e3 equals 1000 but is refused. The large rows
    // sit on either side of a type's limit; 4294967295 is the last to fit 32 bits, and 4294967296
    // still reads as 64-bit. An integer past all the ranges, such as 18446744073709551616, still
    // parses; it is the readers that refuse it.
    const Case cases[] = {
        {"0", 0, 0u, 0u},
        {"42", 42, 42u, 42u},
        {"-7", -7, std::nullopt, std::nullopt},
        {"-0", std::nullopt, std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt, std::nullopt},
        {"1E3", std::nullopt, std::nullopt, std::nullopt},
        {"0.5", std::nullopt, std::nullopt, std::nullopt},
        {"4294967295", 4294967295, 4294967295u, 4294967295u},
        {"4294967296", 4294967296, 4294967296u, std::nullopt},
        {"9223372036854775807", INT64_MAX, 9223372036854775807u, std::nullopt},
        {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
        {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
        {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
        {"18446744073709551615", std::nullopt, UINT64_MAX, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_strict(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(as_i64(*parsed), c.i64) << c.text;
        EXPECT_EQ(as_u64(*parsed), c.u64) << c.text;
        EXPECT_EQ(as_u32(*parsed), c.u32) << c.text;
        auto ordered = parse_strict_ordered(c.text);
        ASSERT_TRUE(ordered.ok()) << c.text;
        EXPECT_EQ(as_i64(*ordered), c.i64) << c.text;
        EXPECT_EQ(as_u64(*ordered), c.u64) << c.text;
    }
}

TEST(JsonIntegers, ValuesBuiltInCodeReadLikeParsedOnes) {
    // The library stores a literal int as signed but a parsed 5 as unsigned, so the reader has to
    // accept both forms.
    EXPECT_EQ(as_u64(Json(5)), 5u);
    EXPECT_EQ(as_u64(Json(-5)), std::nullopt);
    EXPECT_EQ(as_i64(Json(-5)), -5);
    EXPECT_EQ(as_i64(Json(UINT64_MAX)), std::nullopt);
    EXPECT_EQ(as_i64(Json(2.0)), std::nullopt);
    // Minus zero is kept as a floating-point value, which is why the integer readers refuse "-0"
    // in the table above.
    EXPECT_EQ(dump_compact(*parse_strict("-0")), "-0.0");
}

TEST(JsonReaders, TextAndBool) {
    // The readers convert nothing: 0 is not false, and the text "true" is not a boolean.
    EXPECT_EQ(as_text(Json("x")), std::optional<std::string_view>("x"));
    EXPECT_EQ(as_text(Json(1)), std::nullopt);
    EXPECT_EQ(as_text(Json(nullptr)), std::nullopt);
    EXPECT_EQ(as_bool(Json(false)), false);
    EXPECT_EQ(as_bool(Json(0)), std::nullopt);
    EXPECT_EQ(as_bool(Json("true")), std::nullopt);
}

TEST(JsonRecordFields, ObjectAndArrayForms) {
    struct Case { const char* text; std::optional<std::vector<std::string>> fields; };
    // Objects are matched by name and arrays by position, with null for what is absent. An unknown
    // object member is ignored, but a fourth array element for three names is refused.
    const Case cases[] = {
        {"{\"a\":1,\"b\":\"x\",\"c\":true}", std::vector<std::string>{"1", "\"x\"", "true"}},
        {"{\"c\":true,\"a\":1}", std::vector<std::string>{"1", "null", "true"}},
        {"{\"a\":1,\"zzz\":2}", std::vector<std::string>{"1", "null", "null"}},
        {"{}", std::vector<std::string>{"null", "null", "null"}},
        {"[1,\"x\",true]", std::vector<std::string>{"1", "\"x\"", "true"}},
        {"[1]", std::vector<std::string>{"1", "null", "null"}},
        {"[]", std::vector<std::string>{"null", "null", "null"}},
        {"[1,2,3,4]", std::nullopt},
        {"\"abc\"", std::nullopt},
        {"3", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_strict(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        auto fields = record_fields(*parsed, {"a", "b", "c"});
        ASSERT_EQ(fields.has_value(), c.fields.has_value()) << c.text;
        if (!fields) continue;
        std::vector<std::string> dumped;
        // An absent field still yields a pointer that can be followed, to a JSON null.
        for (const Json* f : *fields) dumped.push_back(dump_compact(*f));
        EXPECT_EQ(dumped, *c.fields) << c.text;
    }
}

TEST(JsonDump, InvalidUtf8NeverThrowsAndBecomesReplacement) {
    // The literal is split because a hex escape would take the following b as another digit.
    const std::string bad = "a\xFF" "b\xC3";
    Json sorted = {{"k" + bad, bad}, {"n", 1}};
    std::string out;
    EXPECT_NO_THROW(out = dump_compact(sorted));
    // Each broken sequence, in the key as well as in the value, becomes U+FFFD, the bytes EF BF
    // BD.
    EXPECT_EQ(out, "{\"ka\xEF\xBF\xBD" "b\xEF\xBF\xBD\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\",\"n\":1}");
    OrderedJson ordered = {{"z", bad}, {"a", "\xED\xA0\x80"}};
    EXPECT_NO_THROW(out = dump_compact(ordered));
    EXPECT_TRUE(parse_strict(out).ok()) << out;
    EXPECT_EQ(out.substr(0, 5), "{\"z\":");
}

TEST(JsonDump, CompactWithEscapes) {
    Json value = {{"s", "line\n\"q\"\x01 \xC3\xA9"}, {"a", {1, 2.5, nullptr}}};
    // Control characters and quotes are escaped, while valid UTF-8 passes through as it is.
    EXPECT_EQ(dump_compact(value), "{\"a\":[1,2.5,null],\"s\":\"line\\n\\\"q\\\"\\u0001 \xC3\xA9\"}");
}

// Stored files and peers read what the library's own writer gave: the writer
// must match it byte for byte, wherever an escape falls against the block edges.
TEST(JsonDump, MatchesTheLibrarysWriter) {
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
    // Includes values with no JSON form of their own, such as NaN and binary data; for these, too,
    // the library's output decides.
    std::vector<Json> values = {
        nullptr, true, 0, -1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(),
        -0.0, 0.1, 1e300, std::nan(""), "", every_ascii, "caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F",
        "\"bad\" \xFF and \xE2\x82 and \xED\xA0\x80", Json::array(), Json::object(),
        Json::binary({1, 2, 3}, 7),
        {{"", {1, "x", Json::array({Json::object()})}}, {"k\n\xC3\xA9", false}, {"bad\xC0", "v\x1F"}},
    };
    // Each piece replaces one character of a 40-character text at positions 0 to 33, so it falls
    // before, on and after offsets 8, 16 and 32.
    for (const char* piece : {"\"", "\\", "\n", "\x01", "\x1F", "\x7F", "\xC3\xA9", "\xE2\x82"}) {
        for (std::size_t at = 0; at <= 33; ++at) values.emplace_back(std::string(40, 'a').replace(at, 1, piece));
    }
    for (const auto& value : values) {
        // An indent of -1 means compact, false leaves non-ASCII text unescaped, and the handler
        // replaces bad UTF-8 instead of throwing.
        const std::string want = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
        EXPECT_EQ(dump_compact(value), want);
        // Converting an already sorted value keeps its order, so the same expected text applies.
        EXPECT_EQ(dump_compact(OrderedJson(value)), want);
    }
    // Built unsorted from the start, to cover the order that the converted values cannot show.
    OrderedJson ordered = {{"z", 1}, {"a", {{"y", "\t"}, {"b", nullptr}}}};
    EXPECT_EQ(dump_compact(ordered), ordered.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace
}  // namespace halvorin::json
