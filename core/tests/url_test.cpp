/*
 * Checks URL parsing, reference resolution, component getters, setters and form encoding against
 * literal expected strings. Two tables drive the parameterised tests: a row goes through
 * Url::parse, or through parse and then join, and either the href matches the row's text or the
 * call gives nothing. The plain tests look at what href alone does not show, such as absent versus
 * empty components, and at a run of setters on one Url. The form tests call the encoder and
 * decoder directly.
 */
#include "halvorin/core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvorin {
namespace {

struct ParseCase {
    std::string input;
    std::optional<std::string> href;  // nothing: the parser refuses it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// ParseCase. Without it a failing row would be shown as a dump of the object's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.input; }

class UrlParseTest : public ::testing::TestWithParam<ParseCase> {};

// Runs once per table row. After the comparison with the row, the output is parsed again and must
// not change, which catches output that reads back differently, such as a path whose escaping is
// not stable.
TEST_P(UrlParseTest, SerialisesAsTheWebDoes) {
    const auto& c = GetParam();
    auto url = Url::parse(c.input);
    if (!c.href) {
        // The streamed message is evaluated only when the expectation fails, which is when url
        // holds a value, so the dereference never touches an empty optional.
        EXPECT_FALSE(url.has_value()) << c.input << " gave " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->href(), *c.href) << c.input;
    // The serialised form parses to itself.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href());
}

const ParseCase kParseCases[] = {
    // Case, default ports and empty paths of special schemes.
    {"HTTPS://EXAMPLE.COM", "https://example.com/"},
    {"https://h:443/a/../b", "https://h/b"},
    {"http://example.com:80/", "http://example.com/"},
    {"https://example.com:8443", "https://example.com:8443/"},
    {"https://h:/", "https://h/"},
    {"https://h:0443/", "https://h/"},
    {"https://h:65535/", "https://h:65535/"},
    {"https://h:65536/", std::nullopt},
    {"https://h:99999999999999999999/", std::nullopt},
    {"https://h:8x/", std::nullopt},
    {"https://h:-1/", std::nullopt},
    // Slashes after a special scheme are optional and may be backslashes.
    {"https:x", "https://x/"},
    {"https:/x/y", "https://x/y"},
    {"https:///x", "https://x/"},
    {"https:\\\\x\\a\\b", "https://x/a/b"},
    {"https://h/a\\b", "https://h/a/b"},
    {"https:", std::nullopt},
    {"https://", std::nullopt},
    {"https:///", std::nullopt},
    // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere.
    {"  https://h/x \x01", "https://h/x"},
    {"ht\ttps://h\n/x\r", "https://h/x"},
    // Dot segments, also percent-encoded.
    {"https://h/a/./b/../c", "https://h/a/c"},
    {"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
    {"https://h/a/.%2E", "https://h/"},
    {"https://h/a/..", "https://h/"},
    {"https://h/../../x", "https://h/x"},
    {"https://h/a/...", "https://h/a/..."},
    {"https://h/a/%2e%2e?x", "https://h/?x"},
    // Percent-encoding of path, query and fragment.
    {"https://h/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://h/%C3%A9?%C3%A9#%C3%A9"},
    {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
    {"https://h/a\"<>`{}^", "https://h/a%22%3C%3E%60%7B%7D%5E"},
    {"https://h/?a'b\"c", "https://h/?a%27b%22c"},
    {"https://h/#a'b`c", "https://h/#a'b%60c"},
    {"https://h/a%zz%4", "https://h/a%zz%4"},
    {"https://h/%41", "https://h/%41"},
    {"https://h/\xFF", "https://h/%EF%BF%BD"},
    {"https://h/list?", "https://h/list?"},
    {"https://h/list#", "https://h/list#"},
    // User information is kept.
    {"https://user:pass@h/", "https://user:pass@h/"},
    {"https://u:@h/", "https://u@h/"},
    {"https://@h/", "https://h/"},
    {"https://u@h@x/", "https://u%40h@x/"},
    {"https://u:p:q@h/", "https://u:p%3Aq@h/"},
    {"https://u@/", std::nullopt},
    {"https://u@:443/", std::nullopt},
    // Hosts.
    {"https://ex%41mple.com/", "https://example.com/"},
    {"https://exa mple.com/", std::nullopt},
    {"https://exa%20mple.com/", std::nullopt},
    {"https://a<b/", std::nullopt},
    {"https://a^b/", std::nullopt},
    {"https://a|b/", std::nullopt},
    {"https://a%25b/", std::nullopt},
    {"https://a%00b/", std::nullopt},
    {"https://a%7Fb/", std::nullopt},
    {"https://h\x01/", std::nullopt},
    {"https://%/", std::nullopt},
    // International host names: UTS #46 non-transitional mapping, then punycode.
    {"https://caf\xC3\xA9.example/", "https://xn--caf-dma.example/"},
    {"https://\xE4\xBE\x8B\xE3\x81\x88.jp/\xC3\xA9", "https://xn--r8jz45g.jp/%C3%A9"},
    {"https://fa\xC3\x9F.ExAmPlE/", "https://xn--fa-hia.example/"},       // non-transitional: ß kept
    {"https://\xC3\x89" "COLE.fr/", "https://xn--cole-9oa.fr/"},              // upper-case non-ASCII
    {"http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD/", "http://xn--6qqa088eba/"},
    {"http://www.foo\xE3\x80\x82" "bar.com/", "http://www.foo.bar.com/"},  // ideographic full stop
    {"http://a\xEF\xBC\x8E" "b\xEF\xBD\xA1" "c/", "http://a.b.c/"},        // full-width, half-width stops
    {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com/", "http://go.com/"},          // full-width letters
    {"http://ex\xC2\xAD" "ample.com/", "http://example.com/"},             // a soft hyphen maps away
    {"http://ex%C2%AD" "ample.com/", "http://example.com/"},                 // also percent-encoded
    {"http://\xC2\xAD/", std::nullopt},                                    // nothing left
    {"http://\xEF\xB7\x90zyx.com/", std::nullopt},                         // a non-character
    {"http://a\xE2\x80\x8C" "b/", std::nullopt},                           // a joiner out of context
    {"http://\xE3\x80\x80x.com/", std::nullopt},                           // ideographic space maps to a space
    {"http://%EF%BC%85%EF%BC%94%EF%BC%91.com/", std::nullopt},               // full-width "%41"
    {"http://\xEF\xBF\xBD.com/", std::nullopt},
    {"http://%C3%28.com/", std::nullopt},                                    // not UTF-8
    {"http://a.b.c.xn--pokxncvks/", std::nullopt},                           // decodes to nothing valid
    {"http://a.b.c.XN--pokxncvks/", std::nullopt},
    {"http://10.0.0.xn--pokxncvks/", std::nullopt},
    {"https://a-.example/", "https://a-.example/"},                          // ASCII hyphens are the web's
    // Neither hyphen positions nor DNS lengths are checked, as on the web.
    {"https://%e2%98%83", "https://xn--n3h/"},                                  // an emoji, percent-encoded
    {"https://\xF0\x9F\x92\xA9.example/", "https://xn--ls8h.example/"},
    {"https://xn--ls8h/", "https://xn--ls8h/"},
    {"https://a\xE2\x80\xA0--/", "https://xn--a---kp0a/"},
    {"https://-\xE2\x80\xA0/", "https://xn----xhn/"},
    {"https://-x.\xC3\x9F/", "https://-x.xn--zca/"},
    {"https://x-.\xC3\x9F/", "https://x-.xn--zca/"},
    {"https://x..\xC3\x9F/", "https://x..xn--zca/"},
    {"https://ab--c.\xC3\x9F/", "https://ab--c.xn--zca/"},
    {"https://x01234567890123456789012345678901234567890123456789012345678901\xE2\x80\xA0/",
     "https://xn--x01234567890123456789012345678901234567890123456789012345678901-6963b/"},
    {"https://\xE2\x89\xA0/", "https://xn--1ch/"},                          // no STD3 rules
    {"https://\xE0\xB7\x81\xE0\xB7\x8A\xE2\x80\x8D\xE0\xB6\xBB\xE0\xB7\x93/", "https://xn--10cl1a0b660p/"},  // a joiner in context
    {"https://\xD9\x8A./", "https://xn--mhb./"},
    // The bidi and joiner rules hold.
    {"https://\xD9\x8A" "a/", std::nullopt},
    {"https://\xD9\x8A.1/", std::nullopt},
    {"https://xn--a-yoc/", std::nullopt},
    {"https://\xE2\x80\x8D.example/", std::nullopt},
    {"https://xn--1ug.example/", std::nullopt},
    // Punycode that does not decode, or decodes to something refused.
    {"https://xn--a.\xC3\x9F/", std::nullopt},
    {"https://xn--te\xC5\xA1la/", std::nullopt},
    {"https://xn--zn7c.com/", std::nullopt},
    {"https://XN--CAF-DMA.example/", "https://xn--caf-dma.example/"},
    {"https://xn--mnchen-3ya.example/", "https://xn--mnchen-3ya.example/"},
    {"https://xn--abc-.example/", std::nullopt},
    {"https://xn--.example/", std::nullopt},
    {"https://xn--ab!c.example/", std::nullopt},
    {"https://xn--zzzzzzzzzzzzzzz.example/", std::nullopt},
    {"https://h./", "https://h./"},
    {"https://0x7f.1/", "https://127.0.0.1/"},
    {"https://2130706433/", "https://127.0.0.1/"},
    {"https://0177.0.0.1./", "https://127.0.0.1/"},
    {"https://1.2.3.256/", std::nullopt},
    {"https://1.2.3.4.5/", std::nullopt},
    {"https://foo.09/", std::nullopt},
    {"https://foo.1/", std::nullopt},
    {"https://foo.0x/", std::nullopt},
    {"https://1.2.3.4.example/", "https://1.2.3.4.example/"},
    {"https://[::1]/", "https://[::1]/"},
    {"https://[0:0:0:0:0:0:0:1]:443/", "https://[::1]/"},
    {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
    {"https://[1:0::]/", "https://[1::]/"},
    {"https://[1:2:0:3:4:5:6:7]/", "https://[1:2:0:3:4:5:6:7]/"},
    {"https://[::ffff:1.2.3.4]/", "https://[::ffff:102:304]/"},
    {"https://[ABCD::]/", "https://[abcd::]/"},
    {"https://[::1/", std::nullopt},
    {"https://[g::1]/", std::nullopt},
    {"https://[::1%25eth0]/", std::nullopt},
    {"https://[1::2::3]/", std::nullopt},
    // Non-special schemes: host keeps its case, opaque paths.
    {"halvorin://open/maps", "halvorin://open/maps"},
    {"HALVORIN://Open/Maps?x#y", "halvorin://Open/Maps?x#y"},
    {"halvorin://h/a/../b", "halvorin://h/b"},
    {"halvorin://h/?a'b", "halvorin://h/?a'b"},
    {"halvorin://h:80/", "halvorin://h:80/"},
    {"halvorin://h a/", std::nullopt},
    {"halvorin://h%20a/", "halvorin://h%20a/"},
    {"halvorin://h\xC3\xA9/", "halvorin://h%C3%A9/"},
    {"halvorin://open", "halvorin://open"},
    {"halvorin://", "halvorin://"},
    {"halvorin:foo bar", "halvorin:foo bar"},
    {"halvorin:a ?c", "halvorin:a%20?c"},
    {"halvorin:a #c", "halvorin:a%20#c"},
    {"halvorin:/a/../b", "halvorin:/b"},
    {"other:/.//p", "other:/.//p"},
    {"mailto:x@y", "mailto:x@y"},
    {"file:///tmp/x", "file:///tmp/x"},
    {"file://localhost/x", "file:///x"},
    // Not absolute.
    {"", std::nullopt},
    {"foo", std::nullopt},
    {"//h/", std::nullopt},
    {"1https://x/", std::nullopt},
    {"two words", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Whatwg, UrlParseTest, ::testing::ValuesIn(kParseCases));

struct JoinCase {
    std::string base;
    std::string input;
    std::optional<std::string> href;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.base << " + " << c.input; }

class UrlJoinTest : public ::testing::TestWithParam<JoinCase> {};

// A base that does not parse is a mistake in the table, so it ends the test before join is called
// on an empty optional.
TEST_P(UrlJoinTest, ResolvesRelativeReferences) {
    const auto& c = GetParam();
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base.has_value()) << c.base;
    auto joined = base->join(c.input);
    if (!c.href) {
        EXPECT_FALSE(joined.has_value()) << c.input << " gave " << joined->href();
        return;
    }
    ASSERT_TRUE(joined.has_value()) << c.input;
    EXPECT_EQ(joined->href(), *c.href) << c.input;
}

// With path /a/b in the base, the last segment is dropped before the reference is added: c gives
// /a/c, and ../c climbs from /a/ to /c. Climbing past the root stops there. An empty reference
// keeps path and query but loses the fragment. https:c shares the base's scheme and is read as
// relative, while http:c names another special scheme, so its c becomes the host. An opaque base
// has no segments to resolve x against, but it can take a new fragment.
const JoinCase kJoinCases[] = {
    {"https://h/a/b?q#f", "c", "https://h/a/c"},
    {"https://h/a/b?q#f", "../c", "https://h/c"},
    {"https://h/a/b?q#f", "../../../c", "https://h/c"},
    {"https://h/a/b?q#f", "/c", "https://h/c"},
    {"https://h/a/b?q#f", "?x", "https://h/a/b?x"},
    {"https://h/a/b?q#f", "#y", "https://h/a/b?q#y"},
    {"https://h/a/b?q#f", "", "https://h/a/b?q"},
    {"https://h/a/b?q#f", ".", "https://h/a/"},
    {"https://h/a/b?q#f", "//o/p", "https://o/p"},
    {"https://h/a/b?q#f", "\\\\o\\p", "https://o/p"},
    {"https://h/a/b?q#f", "https:c", "https://h/a/c"},
    {"https://h/a/b?q#f", "http:c", "http://c/"},
    {"https://h/a/b?q#f", "halvorin://open/x", "halvorin://open/x"},
    {"https://h/a/b?q#f", "//o:99999/", std::nullopt},
    {"https://u:p@h:8443/a", "b", "https://u:p@h:8443/b"},
    {"halvorin://open/a/b", "../c", "halvorin://open/c"},
    {"halvorin:opaque", "#x", "halvorin:opaque#x"},
    {"halvorin:opaque", "x", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Whatwg, UrlJoinTest, ::testing::ValuesIn(kJoinCases));

TEST(UrlTest, ComponentsOfAFullUrl) {
    auto url = Url::parse("HTTPS://u:p@H.Example:8443/p/q?a=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "u");
    EXPECT_EQ(url->password(), std::optional<std::string_view>("p"));
    EXPECT_EQ(url->host(), std::optional<std::string_view>("h.example"));
    EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
    EXPECT_EQ(url->path(), "/p/q");
    EXPECT_EQ(url->query(), std::optional<std::string_view>("a=1"));
    EXPECT_EQ(url->fragment(), std::optional<std::string_view>("f"));
    EXPECT_TRUE(url->is_special());
    EXPECT_EQ(url->origin(), "https://h.example:8443");
}

// An absent component is an empty optional, a present but empty one holds an empty string. The
// difference has to survive because href writes a bare ? or # for the second kind.
TEST(UrlTest, AbsentAndEmptyComponentsDiffer) {
    auto bare = Url::parse("https://h/list");
    auto empty = Url::parse("https://h/list?#");
    ASSERT_TRUE(bare && empty);
    EXPECT_FALSE(bare->query());
    EXPECT_FALSE(bare->fragment());
    EXPECT_FALSE(bare->password());
    EXPECT_FALSE(bare->port());
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
    EXPECT_TRUE(empty->query_pairs().empty());
    EXPECT_TRUE(bare->query_pairs().empty());

    auto opaque = Url::parse("halvorin:x");
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(opaque->host());
    EXPECT_EQ(opaque->path(), "x");
    EXPECT_FALSE(opaque->is_special());
    // Three slashes give a host that is present and empty, which a non-special scheme allows; the
    // same form with https takes x as the host.
    auto empty_host = Url::parse("halvorin:///x");
    ASSERT_TRUE(empty_host);
    EXPECT_EQ(empty_host->host(), std::optional<std::string_view>(""));
    // The /. in the text is not part of the path. It is there so that a hostless URL whose path
    // starts with two slashes is not read back with p as its host.
    auto no_host = Url::parse("other:/.//p");
    ASSERT_TRUE(no_host);
    EXPECT_EQ(no_host->path(), "//p");
}

TEST(UrlTest, LongInternationalHostsAreWrittenWhole) {
    // Punycode is longer than the UTF-8 it comes from.
    std::string host;
    // Each turn adds 3 bytes to the input and 8 to the expected host, so with the closing label
    // 607 bytes grow to 1607. A result cut to the input's size, or a limit on DNS name length,
    // would fail here.
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        host += "\xC3\xA9.";
        expected += "xn--9ca.";
    }
    auto url = Url::parse("https://" + host + "example/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), std::optional<std::string_view>(expected + "example"));
}

// Default ports are dropped from an origin and others kept. The halvorin and file schemes give the
// text null. A blob URL takes the origin of the URL held in its path, so an inner halvorin one
// gives null again.
TEST(UrlTest, Origins) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/x", "https://h"},
        {"https://h:443/x", "https://h"},
        {"http://h:8080/", "http://h:8080"},
        {"wss://h/", "wss://h"},
        {"halvorin://open/maps", "null"},
        {"halvorin:x", "null"},
        {"file:///tmp", "null"},
        {"blob:https://h:1/uuid", "https://h:1"},
        {"blob:halvorin://h/uuid", "null"},
    };
    for (const auto& [text, origin] : cases) {
        auto url = Url::parse(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->origin(), origin) << text;
    }
}

TEST(UrlTest, QueryPairsAreFormDecoded) {
    // Pieces split at &, and the empty piece between two in a row is skipped. A piece without =
    // gets an empty value, and =f an empty name. %zz is not an escape and stays; %FF decodes to a
    // byte that is not UTF-8 and becomes U+FFFD. The repeated name is kept as a second pair, in
    // order.
    auto url = Url::parse("https://h/?a+b=c%20d&&e&=f&g=%zz&h=%FF&a+b=2");
    ASSERT_TRUE(url);
    QueryPairs expected{{"a b", "c d"}, {"e", ""}, {"", "f"}, {"g", "%zz"}, {"h", "\xEF\xBF\xBD"}, {"a b", "2"}};
    EXPECT_EQ(url->query_pairs(), expected);
}

// The steps run on one Url and each starts from what the last left behind, so their order matters.
// The fragment f stays through the query changes until set_fragment replaces it.
TEST(UrlTest, SettersReencode) {
    auto url = Url::parse("https://h/p?a=1#f");
    ASSERT_TRUE(url);
    // Pairs are form-encoded, so a space becomes +, whereas set_query below writes it as %20. An
    // empty value still gets its =.
    url->set_query_pairs({{"from", "shell"}, {"y", "a b"}, {"k", ""}});
    EXPECT_EQ(url->href(), "https://h/p?from=shell&y=a+b&k=#f");
    // No pairs means no query: the ? goes too, unlike set_query with an empty string, which leaves
    // it.
    url->set_query_pairs({});
    EXPECT_EQ(url->href(), "https://h/p#f");
    // The # is escaped so that it cannot start a fragment. The quote is escaped because https is
    // special; the parse table shows a halvorin query keeping it.
    url->set_query("a b#c'");
    EXPECT_EQ(url->href(), "https://h/p?a%20b%23c%27#f");
    url->set_query("");
    EXPECT_EQ(url->href(), "https://h/p?#f");
    url->set_query(std::nullopt);
    url->set_fragment("x y");
    EXPECT_EQ(url->href(), "https://h/p#x%20y");
    url->set_fragment(std::nullopt);
    // Dot segments are resolved as in parsing, but ? and # are data here and get escaped, so the
    // path does not spill into the query or fragment.
    url->set_path("/a/../b c?d#e");
    EXPECT_EQ(url->href(), "https://h/b%20c%3Fd%23e");
    EXPECT_EQ(url->path(), "/b%20c%3Fd%23e");
    url->set_path("");
    EXPECT_EQ(url->href(), "https://h/");

    auto opaque = Url::parse("halvorin:x");
    ASSERT_TRUE(opaque);
    // An opaque path is not replaced: the call leaves the URL as it was.
    opaque->set_path("/y");
    EXPECT_EQ(opaque->href(), "halvorin:x");
}

TEST(FormTest, DecodeTable) {
    // A piece splits at its first =, so a==b has the value =b. In %2B+%2b only the bare + turns
    // into a space; decoding the escapes before replacing + would turn all three into spaces. A
    // cut escape such as %2 is kept as text, and a lone C3 byte, raw or escaped, becomes U+FFFD.
    const std::pair<const char*, QueryPairs> cases[] = {
        {"", {}},
        {"&&", {}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"a==b", {{"a", "=b"}}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"%2B+%2b=%25", {{"+ +", "%"}}},
        {"a=%2", {{"a", "%2"}}},
        {"a=%C3%A9", {{"a", "\xC3\xA9"}}},
        {"a=%C3", {{"a", "\xEF\xBF\xBD"}}},
        {"a=\xC3", {{"a", "\xEF\xBF\xBD"}}},
    };
    for (const auto& [text, pairs] : cases) EXPECT_EQ(form_decode(text), pairs) << text;
}

TEST(FormTest, EncodeLeavesOnlyAlphanumericsAndFourMarks) {
    // The four marks are * - . and _. Other characters are written as upper-case escapes, one per
    // UTF-8 byte, except the space, which becomes +.
    EXPECT_EQ(form_encode({{"a b", "c&d=e"}, {"\xC3\xA9", "*-._~!'()+/"}}),
              "a+b=c%26d%3De&%C3%A9=*-._%7E%21%27%28%29%2B%2F");
    EXPECT_EQ(form_encode({}), "");
    EXPECT_EQ(form_encode({{"", ""}}), "=");
    EXPECT_EQ(form_encode_component("AZaz09"), "AZaz09");
    // Invalid UTF-8 is replaced before it is escaped, so decoding cannot bring the original byte
    // back.
    EXPECT_EQ(form_encode_component("\xFF"), "%EF%BF%BD");
    // What is encoded decodes to the same pairs.
    QueryPairs pairs{{"k y", "v&=%+\xE2\x82\xAC"}};
    // The value holds &, =, % and +, the characters the decoder acts on, plus a three-byte
    // character; leaving & or + unescaped would change the pairs.
    EXPECT_EQ(form_decode(form_encode(pairs)), pairs);
}

}  // namespace
}  // namespace halvorin
