/*
 * Drives the NFC request handler with hand-built requests and compares whole reply strings, then
 * tests the record checks, strict base64 and NDEF encoder beneath it. There is no reader on this
 * platform, so a valid request ends in the same "not available" reply, and getting that reply is
 * how a test knows that all argument checks passed. The faults come in a fixed order, which
 * several tests pin by sending two faults at once: shape, then records, total size, timeout and
 * message. Encoder tests compare exact bytes.
 */
#include "halvorin/core/nfc.hpp"

#include <gtest/gtest.h>

#include "halvorin/core/encoding.hpp"

namespace halvorin {
namespace {

using json::Json;

// The id "n1" and version 1 must match those used in fault and kNoReader, because replies are
// compared as whole strings. An args of nullopt means no arguments were sent, which differs from a
// JSON null.
AdmittedRequest nfc_request(std::string method, std::optional<Json> args, std::string cap = "nfc") {
    AdmittedRequest request;
    request.id = "n1";
    request.slug = "notes";
    request.method = std::move(method);
    request.args = std::move(args);
    request.capability = find_capability(cap);
    request.v = 1;
    request.needs_tap = true;
    return request;
}

// Builds the full reply for a refused argument, so a comparison checks the error code as well as
// the text.
std::string fault(std::string_view message) {
    return bridge_error_reply(1, "n1", BridgeErrorCode::invalid_argument, message);
}

// Stands for success in these tests: the request was valid and only the hardware is lacking.
const std::string kNoReader = bridge_error_reply(1, "n1", BridgeErrorCode::unsupported_platform,
                                                 "NFC is not available on computers");

Json text_record(std::string text = "hi") { return Json{{"type", "text"}, {"text", std::move(text)}}; }

// data_bytes counts the decoded bytes, which become the payload length; the base64 text is about a
// third longer. The type "a/b" adds 3 bytes to the encoded record.
Json mime_record(std::size_t data_bytes) {
    return Json{{"type", "mime"}, {"mime", "a/b"}, {"dataBase64", base64_encode(std::string(data_bytes, 'x'))}};
}

// extra carries the other arguments, such as timeoutMs. A "records" key in it would be
// overwritten.
std::string write_reply(Json records, Json extra = Json::object()) {
    Json args = extra;
    args["records"] = std::move(records);
    return handle_nfc_request(nfc_request("write", args));
}

// Takes ints so that hex values and character literals can be mixed in one list without narrowing
// errors.
NdefBytes bytes(std::initializer_list<int> values) {
    NdefBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A failed encoding is recorded as a test failure and gives empty bytes, so the caller's
// comparison still runs without dereferencing an error.
NdefBytes encode(std::vector<CheckedNfcRecord> records) {
    auto encoded = encode_ndef_message(records);
    EXPECT_TRUE(encoded);
    return encoded ? *encoded : NdefBytes{};
}

TEST(NfcRequest, OneTextRecordEncodesAndIsAnsweredNoReader) {
    EXPECT_EQ(write_reply(Json::array({text_record()})), kNoReader);
    auto checked = check_nfc_record(nfc_record::Text{"hi", std::nullopt});
    ASSERT_TRUE(checked);
    // 0xD1 is first record, last record, short length and TNF 1. Then come type length 1, payload
    // length 5, type 'T', a status byte giving a language length of 2, "en" and "hi". The "en" is
    // the default, since no language was given.
    EXPECT_EQ(encode({*checked}), bytes({0xD1, 0x01, 0x05, 0x54, 0x02, 0x65, 0x6E, 0x68, 0x69}));
}

TEST(NfcRequest, OtherCapabilitiesAndMethods) {
    // A request for another capability is answered with the failed code before its method matters;
    // an unknown method of nfc itself is an argument fault.
    EXPECT_EQ(handle_nfc_request(nfc_request("show", std::nullopt, "notify.local")),
              bridge_error_reply(1, "n1", BridgeErrorCode::failed, "not implemented in this build"));
    EXPECT_EQ(handle_nfc_request(nfc_request("scan", std::nullopt)), fault("unknown nfc method"));
}

TEST(NfcRequest, WriteArgumentFaults) {
    // Absent or null arguments get the shorter text, while arguments of the wrong shape get this
    // longer one.
    const std::string unreadable =
        fault("write takes { records, timeoutMs?, message? } with text, url and mime records");
    EXPECT_EQ(handle_nfc_request(nfc_request("write", std::nullopt)),
              fault("write takes { records, timeoutMs?, message? }"));
    EXPECT_EQ(handle_nfc_request(nfc_request("write", Json(nullptr))),
              fault("write takes { records, timeoutMs?, message? }"));
    // Unknown keys, wrong letter case, a missing field and a field of another record type are all
    // shape faults. So are fractional, negative or string timeouts, which get this text and not
    // the range fault. Arguments may also be a list by position, but then all three places must be
    // there: two or four entries are refused.
    const Json cases[] = {
        Json(3),
        Json::object(),
        Json{{"records", Json::array({text_record()})}, {"extra", 1}},
        Json{{"Records", Json::array({text_record()})}},
        Json{{"records", text_record()}},
        Json{{"records", Json::array({Json{{"text", "hi"}}})}},
        Json{{"records", Json::array({Json{{"type", "Text"}, {"text", "hi"}}})}},
        Json{{"records", Json::array({Json{{"type", "text"}, {"text", 5}}})}},
        Json{{"records", Json::array({Json{{"type", "text"}}})}},
        Json{{"records", Json::array({Json{{"type", "text"}, {"text", "hi"}, {"url", "x"}}})}},
        Json{{"records", Json::array({Json{{"type", "url"}, {"url", nullptr}}})}},
        Json{{"records", Json::array({Json{{"type", "mime"}, {"mime", "a/b"}}})}},
        Json{{"records", Json::array({text_record()})}, {"timeoutMs", 30000.5}},
        Json{{"records", Json::array({text_record()})}, {"timeoutMs", -1}},
        Json{{"records", Json::array({text_record()})}, {"timeoutMs", "30000"}},
        Json{{"records", Json::array({text_record()})}, {"message", 1}},
        Json::array({Json::array({text_record()}), nullptr}),
        Json::array({Json::array({text_record()}), nullptr, nullptr, nullptr}),
    };
    for (const auto& args : cases) {
        EXPECT_EQ(handle_nfc_request(nfc_request("write", args)), unreadable) << args.dump();
    }
    // With exactly three entries, null stands for an optional argument that was left out.
    EXPECT_EQ(handle_nfc_request(nfc_request("write", Json::array({Json::array({text_record()}), nullptr, nullptr}))),
              kNoReader);
    EXPECT_EQ(handle_nfc_request(nfc_request("write", Json::array({Json::array({text_record()}), 1000, "Hold"}))),
              kNoReader);
}

TEST(NfcRequest, RecordCount) {
    EXPECT_EQ(write_reply(Json::array()), fault("a message has 1 to 8 records"));
    // Tests both sides of the limit with the same array: eight records pass, and the ninth makes
    // it fail.
    Json eight = Json::array();
    for (int i = 0; i < 8; ++i) eight.push_back(text_record());
    EXPECT_EQ(write_reply(eight), kNoReader);
    eight.push_back(text_record());
    EXPECT_EQ(write_reply(eight), fault("a message has 1 to 8 records"));
}

TEST(NfcRequest, FirstBadRecordGivesItsFault) {
    // The second and third records are both bad. The reply names the URL, so records are checked
    // in order and the first fault ends the check.
    Json records = Json::array({text_record(), Json{{"type", "url"}, {"url", "ftp://x.example/"}},
                                Json{{"type", "text"}, {"text", ""}}});
    EXPECT_EQ(write_reply(records), fault("url is an http, https, tel or mailto address"));
}

TEST(NfcRequest, SizeIsCheckedBeforeTimeout) {
    // 8 records of 1021 payload bytes: 8 * (1 + 1 + 4 + 3 + 1021) = 8240 > 8192.
    Json records = Json::array();
    for (int i = 0; i < 8; ++i) {
        records.push_back(mime_record(1021));
    }
    // One mime record whose encoding is exactly 8193 bytes: 1 + 1 + 4 + 3 + 8184.
    Json exact = Json::array({mime_record(8184)});
    // A timeout of 5 is out of range too, yet the size is reported, which fixes the order of the
    // two checks.
    EXPECT_EQ(write_reply(exact, Json{{"timeoutMs", 5}}), fault("the message is 8193 bytes; the most is 8192"));
    // One byte less gives 1 + 1 + 4 + 3 + 8183 = 8192, the largest message that passes.
    Json fits = Json::array({mime_record(8183)});
    EXPECT_EQ(write_reply(fits), kNoReader);
    // Each record is far below the limit here, so the check must use the total of the whole
    // message.
    EXPECT_EQ(write_reply(records), fault("the message is 8240 bytes; the most is 8192"));
}

TEST(NfcRequest, TimeoutAndMessage) {
    const Json records = Json::array({text_record()});
    struct Case {
        Json extra;
        std::string reply;
    };
    const std::string bad_timeout = fault("timeoutMs is 1000 to 60000");
    const std::string bad_message = fault("message is plain text up to 120 characters");
    // Both ends of the timeout range are included, and null counts as left out. Messages refuse
    // control characters: line feed, 0x7F and also U+0085, which takes two bytes in UTF-8. The
    // last case has two faults and shows that the timeout is checked before the message.
    const Case cases[] = {
        {Json{{"timeoutMs", 999}}, bad_timeout},
        {Json{{"timeoutMs", 60001}}, bad_timeout},
        {Json{{"timeoutMs", 0}}, bad_timeout},
        {Json{{"timeoutMs", 1000}}, kNoReader},
        {Json{{"timeoutMs", 60000}}, kNoReader},
        {Json{{"timeoutMs", nullptr}}, kNoReader},
        {Json{{"message", std::string(120, 'm')}}, kNoReader},
        {Json{{"message", ""}}, kNoReader},
        {Json{{"message", nullptr}}, kNoReader},
        {Json{{"message", std::string(121, 'm')}}, bad_message},
        {Json{{"message", "hold\nnear"}}, bad_message},
        {Json{{"message", "a\xc2\x85"}}, bad_message},
        {Json{{"message", "a\x7f"}}, bad_message},
        {Json{{"timeoutMs", 1}, {"message", "a\nb"}}, bad_timeout},
    };
    for (const auto& c : cases) EXPECT_EQ(write_reply(records, c.extra), c.reply) << c.extra.dump();

    // 120 characters of two bytes each pass.
    std::string accented;
    // The text is 240 bytes long, so the limit of 120 counts characters and not bytes.
    for (int i = 0; i < 120; ++i) accented += "\xc3\xa9";
    EXPECT_EQ(write_reply(records, Json{{"message", accented}}), kNoReader);
}

TEST(NfcRequest, Read) {
    // Unlike write, read needs no arguments, so absent, null and an empty object all pass. By
    // position it takes exactly two entries, timeoutMs and message.
    const std::optional<Json> passing[] = {std::nullopt, Json(nullptr), Json::object(),
                                           Json{{"timeoutMs", 2000}, {"message", "Hold near"}},
                                           Json::array({nullptr, nullptr})};
    for (const auto& args : passing) {
        EXPECT_EQ(handle_nfc_request(nfc_request("read", args)), kNoReader);
    }
    const std::string unreadable = fault("read takes { timeoutMs?, message? }");
    // A records key is refused here because read has no such argument, and a list with one entry
    // is too short.
    for (const Json& args : {Json{{"records", Json::array()}}, Json(1), Json::array({nullptr}),
                             Json{{"timeoutMs", 1.5}}, Json{{"message", false}}}) {
        EXPECT_EQ(handle_nfc_request(nfc_request("read", args)), unreadable) << args.dump();
    }
    // A whole number outside the range has the right shape, so it gets the range fault instead.
    EXPECT_EQ(handle_nfc_request(nfc_request("read", Json{{"timeoutMs", 70000}})), fault("timeoutMs is 1000 to 60000"));
}

TEST(NfcRecords, TextAndLanguageTags) {
    EXPECT_EQ(check_nfc_record(nfc_record::Text{"", std::nullopt}).error(), "a text record is not empty");
    // Parts have up to 8 characters, and parts after the first may hold digits. The tag is kept as
    // given, so "pt-BR" does not change case.
    for (const char* lang : {"en", "pt-BR", "zh-Hant-TW", "x", "abcdefgh-12345678"}) {
        auto checked = check_nfc_record(nfc_record::Text{"hi", std::string(lang)});
        ASSERT_TRUE(checked) << lang;
        EXPECT_EQ(std::get<checked_nfc_record::Text>(*checked).lang, lang);
    }
    // Alternates "-" after odd lengths and "b" after even ones, giving a-b-b and so on: 18
    // one-letter parts, 35 characters, ending in a letter.
    std::string longest = "a";
    while (longest.size() < 35) longest += longest.size() % 2 ? "-" : "b";
    EXPECT_TRUE(check_nfc_record(nfc_record::Text{"hi", longest})) << longest;
    // Adding "c" to the longest tag just makes its last part "bc", so that case fails on its 36
    // characters alone. The others break the form: a leading digit, an empty part, a part of nine
    // letters, a space or a non-ASCII letter.
    const std::vector<std::string> bad = {"", "1en", "en-", "-en", "en--US", "en-abcdefghi", longest + "c", "en US",
                                          "\xc3\xa9"};
    for (const auto& lang : bad) {
        auto checked = check_nfc_record(nfc_record::Text{"hi", lang});
        ASSERT_FALSE(checked) << lang;
        EXPECT_EQ(checked.error(), "lang is a language tag such as en or pt-BR") << lang;
    }
}

TEST(NfcRecords, Urls) {
    // kept is the URL expected after the check; nullopt means the URL must be refused.
    struct Case {
        std::string url;
        std::optional<std::string> kept;
    };
    // Accepted web addresses come back normalised: scheme and host in lower case, and "/" for an
    // empty path. User names and passwords are refused, as are spaces and control characters,
    // Unicode ones such as U+00A0 and U+3000 included. The prefix is 20 characters, so 2028 more
    // reach the limit of 2048 and 2029 exceed it.
    const Case cases[] = {
        {"HTTPS://EXAMPLE.COM", "https://example.com/"},
        {"http://example.com:8080/a", "http://example.com:8080/a"},
        {"tel:+4412345", "tel:+4412345"},
        {"mailto:a@example.com", "mailto:a@example.com"},
        {"https://user@example.com/", std::nullopt},
        {"https://:pw@example.com/", std::nullopt},
        {"tel:", std::nullopt},
        {"mailto:", std::nullopt},
        {"ftp://example.com/", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"https://exa mple.com/", std::nullopt},
        {"https://example.com/\t", std::nullopt},
        {"https://example.com/\xc2\xa0", std::nullopt},
        {"https://example.com/\xe3\x80\x80", std::nullopt},
        {"https://example.com/\xc2\x9f", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
        {"/relative", std::nullopt},
        {"https://example.com/" + std::string(2028, 'a'), "https://example.com/" + std::string(2028, 'a')},
        {"https://example.com/" + std::string(2029, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        auto checked = check_nfc_record(nfc_record::Url{c.url});
        if (c.kept) {
            ASSERT_TRUE(checked) << c.url;
            EXPECT_EQ(std::get<checked_nfc_record::Url>(*checked).url, *c.kept);
        } else {
            ASSERT_FALSE(checked) << c.url;
            EXPECT_EQ(checked.error(), "url is an http, https, tel or mailto address") << c.url;
        }
    }
}

TEST(NfcRecords, MediaTypes) {
    const std::string data = base64_encode("{}");
    auto upper = check_nfc_record(nfc_record::Mime{"Application/JSON", data});
    ASSERT_TRUE(upper);
    // Types are stored in lower case, so the encoded record does not depend on how the caller
    // wrote them.
    EXPECT_EQ(std::get<checked_nfc_record::Mime>(*upper).mime, "application/json");
    EXPECT_TRUE(check_nfc_record(nfc_record::Mime{"a/b!#$&-^_.+", data}));
    // Each side of the slash may have up to 63 characters; the list below tries 64.
    EXPECT_TRUE(check_nfc_record(nfc_record::Mime{std::string(63, 'a') + "/" + std::string(63, 'b'), data}));
    // Parameters such as charset are refused, so the type is the bare name with exactly one slash.
    for (const auto& mime : {std::string("json"), std::string("/json"), std::string("application/"),
                                   std::string("application/json; charset=utf-8"), std::string("a/b/c"),
                                   std::string("a /b"), std::string(64, 'a') + "/" + std::string(63, 'b'),
                                   std::string("t\xc3\xa9xt/plain")}) {
        auto checked = check_nfc_record(nfc_record::Mime{mime, data});
        ASSERT_FALSE(checked) << mime;
        EXPECT_EQ(checked.error(), "mime is a type such as application/json") << mime;
    }
    // The type is valid here, so the fault comes from the data: three characters without their
    // padding.
    EXPECT_EQ(check_nfc_record(nfc_record::Mime{"a/b", "e30"}).error(), "dataBase64 is not valid base64");
}

TEST(Base64Strict, DecodesOnlyTheStandardForm) {
    EXPECT_EQ(decode_base64_strict(""), std::string());
    EXPECT_EQ(decode_base64_strict("aGk="), "hi");
    EXPECT_EQ(decode_base64_strict("aGl="), "hi");  // unused bits are ignored
    EXPECT_EQ(decode_base64_strict("aA=="), "h");
    // Of the 12 bits in "aP", the first 8 make 'h' and the last 4 are dropped, so "aA==" and
    // "aP==" decode alike.
    EXPECT_EQ(decode_base64_strict("aP=="), "h");
    EXPECT_EQ(decode_base64_strict("+/+/"), std::string("\xfb\xff\xbf"));
    // Covers missing or misplaced padding, padded groups joined together, white space and the
    // URL-safe alphabet.
    for (const char* bad : {"aGk", "a===", "aG=k", "aA==aA==", "aGk=\n", "aG k", "-_-_", "aGk*", "====", "=aGk"}) {
        EXPECT_FALSE(decode_base64_strict(bad)) << bad;
    }
}

TEST(Ndef, UrlCodesByLongestPrefix) {
    struct Case {
        std::string url;
        int code;
        std::string rest;
    };
    const Case cases[] = {
        {"https://www.example.com/", 0x02, "example.com/"},
        {"https://example.com/", 0x04, "example.com/"},
        {"http://www.example.com/", 0x01, "example.com/"},
        {"http://example.com/", 0x03, "example.com/"},
        {"tel:+1", 0x05, "+1"},
        {"mailto:a@b.c", 0x06, "a@b.c"},
    };
    for (const auto& c : cases) {
        auto checked = check_nfc_record(nfc_record::Url{c.url});
        ASSERT_TRUE(checked) << c.url;
        // The payload is the code byte plus the rest, hence the + 1. For "tel:+1" the rest is
        // "+1", so the length is 3.
        NdefBytes want = bytes({0xD1, 0x01, static_cast<int>(c.rest.size() + 1), 'U', c.code});
        want.insert(want.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(encode({*checked}), want) << c.url;
    }
}

TEST(Ndef, RecordFlagsAndLengthForms) {
    auto a = *check_nfc_record(nfc_record::Text{"a", std::nullopt});
    auto b = *check_nfc_record(nfc_record::Mime{"text/plain", "Yg=="});
    auto c = *check_nfc_record(nfc_record::Url{"tel:1"});
    // Only the first record carries the begin flag and only the last the end flag; the middle one
    // has neither. The text payload is 4 bytes: one status byte, "en" and "a".
    EXPECT_EQ(encode({a, b, c}),
              bytes({0x91, 0x01, 0x04, 'T', 0x02, 'e', 'n', 'a',                                 // MB, SR, TNF 1
                     0x12, 0x0A, 0x01, 't', 'e', 'x', 't', '/', 'p', 'l', 'a', 'i', 'n', 'b',  // SR, TNF 2
                     0x51, 0x01, 0x02, 'U', 0x05, '1'}));                                       // ME, SR, TNF 1

    NdefBytes out;
    // 255 is the largest payload that fits the one-byte length, so the short flag is still set in
    // 0xD2 and the header takes 3 bytes.
    ASSERT_TRUE(encode_ndef_record(out, true, true, 2, "x", std::string(255, 'p')));
    EXPECT_EQ(out[0], 0xD2);
    EXPECT_EQ(out[2], 255);
    EXPECT_EQ(out.size(), 3u + 1u + 255u);

    // The checks read from index 0, so the bytes of the previous record have to go first.
    out.clear();
    // One byte more clears the short flag and switches to a four-byte length, high byte first: 256
    // becomes 00 00 01 00, and the header grows to 6 bytes.
    ASSERT_TRUE(encode_ndef_record(out, false, false, 2, "x", std::string(256, 'p')));
    EXPECT_EQ(NdefBytes(out.begin(), out.begin() + 7), bytes({0x02, 0x01, 0x00, 0x00, 0x01, 0x00, 'x'}));
    EXPECT_EQ(out.size(), 6u + 1u + 256u);

    out.clear();
    // The type length has one byte in both forms, so a type of 256 bytes is an error while 255
    // still encodes.
    auto too_long = encode_ndef_record(out, true, true, 2, std::string(256, 't'), "");
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "record type too long");
    EXPECT_TRUE(encode_ndef_record(out, true, true, 2, std::string(255, 't'), ""));
}

// Empty data is allowed for a mime record, unlike empty text. The record keeps its type and has a
// payload length of 0.
TEST(Ndef, EmptyMimeDataIsAnEmptyPayload) {
    auto record = check_nfc_record(nfc_record::Mime{"a/b", ""});
    ASSERT_TRUE(record);
    EXPECT_EQ(encode({*record}), bytes({0xD2, 0x03, 0x00, 'a', '/', 'b'}));
}

TEST(NfcChecks, TimeoutDefaultsAndBounds) {
    // A timeout that was left out becomes 30000 ms, inside the allowed range.
    EXPECT_EQ(*check_nfc_timeout(std::nullopt), 30000u);
    EXPECT_EQ(*check_nfc_timeout(1000), 1000u);
    EXPECT_EQ(*check_nfc_timeout(60000), 60000u);
    EXPECT_EQ(check_nfc_timeout(999).error(), "timeoutMs is 1000 to 60000");
    EXPECT_FALSE(check_nfc_timeout(UINT64_MAX));
    // The outer result is a success that holds an empty optional: no message is valid, and no
    // default text replaces it.
    EXPECT_EQ(*check_nfc_message(std::nullopt), std::nullopt);
    EXPECT_EQ(*check_nfc_message(std::string("Hold")), std::optional<std::string>("Hold"));
}

}  // namespace
}  // namespace halvorin
