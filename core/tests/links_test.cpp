/*
 * Pins down which link texts the halvorin link functions accept and what they turn them into:
 * in-app paths, app slugs, page URLs, navigation classes and handoff tokens. The tests are mainly
 * tables that pair an input with its expected result, where std::nullopt or false means refusal,
 * and the input is streamed so that a failing row can be found. Low-level rules for characters,
 * paths and authorities come first, then the functions that deal with whole links. The tests share
 * only constants and small builders, so they can run in any order.
 */
#include "halvorin/core/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace halvorin {
namespace {

// The apps domain lies under the service domain, so a host such as maps.apps.halvorin.test ends in
// both. The tables rely on this overlap to show that the two are matched by different rules.
constexpr std::string_view kApps = "apps.halvorin.test";
constexpr std::string_view kService = "halvorin.test";

// Returns a fresh config by value, so no test can change what another one sees.
AppHostConfig links_config() {
    AppHostConfig config;
    config.apps_domain = std::string(kApps);
    config.service_domain = std::string(kService);
    return config;
}

// The parentheses matter: with braces the initializer-list constructor would be chosen, and the
// count would be taken as a character.
std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// "/" and then `n` letters.
std::string path_of(std::size_t n) {
    // The slash adds one byte to n. path_of(1023) is therefore 1024 bytes, the longest path the
    // table below accepts, and path_of(1024) is 1025 bytes and refused.
    std::string path(n + 1, 'a');
    path[0] = '/';
    return path;
}

TEST(LinkCharsTest, RefusesControlsWhiteSpaceAndBackslash) {
    // Several values sit on the edge of a refused range, such as U+001F, U+009F, U+2000 and
    // U+200A, so an off-by-one in a range check shows up here.
    for (char32_t c : {U'\0', U'\x1F', U'\x7F', U'\x85', U'\x9F', U'\t', U' ', U'\xA0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000', U'\\'}) {
        // The cast prints the code point as a number; since C++20 a char32_t can't be streamed to
        // a narrow stream at all.
        EXPECT_TRUE(is_refused_link_char(c)) << static_cast<unsigned>(c);
    }
    // U+00A1, U+200B and U+3001 come directly after the refused U+00A0, U+200A and U+3000, which
    // fixes the upper ends of those ranges.
    for (char32_t c : {U'a', U'/', U'%', U'~', U'\xA1', U'\u200B', U'\u3001', U'\U0001F600'}) {
        EXPECT_FALSE(is_refused_link_char(c)) << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(passes_link_chars("https://maps.apps.halvorin.test/\xC3\xA9"));
    // Empty text passes because it holds no refused character. A caller that needs some text has
    // to check for that itself, as check_in_app_path does when it refuses "".
    EXPECT_TRUE(passes_link_chars(""));
    EXPECT_FALSE(passes_link_chars("https://h/\xE3\x80\x80"));  // U+3000
    EXPECT_FALSE(passes_link_chars("https://h/\xC2\x85"));      // U+0085
    EXPECT_FALSE(passes_link_chars("https://h/\xFF"));          // not UTF-8
    EXPECT_FALSE(passes_link_chars("https://h/\xC3"));          // cut sequence
}

TEST(InAppPathTest, Table) {
    // Dot segments and encoded separators count only before the first ? or #, so "/a?x=../y" and
    // "/?x=%00" pass while "/a/../b" and "/a%00b" fail. A segment is compared with its encoded
    // dots decoded: "/a/.%2E" ends in ".." and is refused, but "/a%2e" is just the segment "a."
    // and passes, as does "...". A leading "//" is refused because a URL parser would read a host
    // after it.
    const std::pair<std::string, bool> cases[] = {
        {"/", true},
        {"/list?x=1", true},
        {"/a?x=../y", true},
        {"/?x=%00", true},
        {"/a#/../b", true},
        {"/a/...", true},
        {"/a%2e", true},
        {"/%C3%A9", true},
        {"/\xC3\xA9", true},
        {path_of(1023), true},
        {path_of(1024), false},
        {"", false},
        {"a", false},
        {"//x", false},
        {"/\\x", false},
        {"/a/../b", false},
        {"/a/./b", false},
        {"/a/..", false},
        {"/..", false},
        {"/a/%2E%2e/b", false},
        {"/a/.%2E", false},
        {"/%2e", false},
        {"/a%2fb", false},
        {"/a%2Fb", false},
        {"/a%5Cb", false},
        {"/a%00b", false},
        {"/a b", false},
        {"/a\tb", false},
        {"/a\\b", false},
        {"/a\xC2\xA0", false},
    };
    for (const auto& [path, ok] : cases) {
        auto checked = check_in_app_path(path);
        EXPECT_EQ(checked.has_value(), ok) << path;
        if (checked) {
            // An accepted path comes back byte for byte, with nothing decoded or normalised, so
            // "/a%2e" stays "/a%2e".
            EXPECT_EQ(*checked, path);
        }
    }
}

TEST(HttpsAuthorityTest, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://h.test/x", "h.test"},
        {"HTTPS://H.test?x", "H.test"},
        {"https://u@h:1#f", "u@h:1"},
        {"https://h", "h"},
        {"https://", ""},
        {"https:/h/", std::nullopt},
        {"http://h/", std::nullopt},
        {"https:", std::nullopt},
    };
    for (const auto& [text, authority] : cases) {
        auto got = https_authority(text);
        EXPECT_EQ(got.has_value(), authority.has_value()) << text;
        // EXPECT_EQ does not stop the test, so both optionals are checked again before they are
        // dereferenced.
        if (got && authority) {
            EXPECT_EQ(*got, *authority) << text;
        }
    }
}

TEST(AppHostTest, SlugOfHostAndOrigin) {
    // A slug is exactly one non-empty lower-case label in front of the apps domain. The dot
    // between them is required, so "mapsapps.halvorin.test" has no slug, and a label starting with
    // "xn--" is refused.
    EXPECT_EQ(app_slug_of_host(kApps, "maps.apps.halvorin.test"), "maps");
    EXPECT_FALSE(app_slug_of_host(kApps, "apps.halvorin.test"));
    EXPECT_FALSE(app_slug_of_host(kApps, ".apps.halvorin.test"));
    EXPECT_FALSE(app_slug_of_host(kApps, "a.maps.apps.halvorin.test"));
    EXPECT_FALSE(app_slug_of_host(kApps, "mapsapps.halvorin.test"));
    EXPECT_FALSE(app_slug_of_host(kApps, "Maps.apps.halvorin.test"));
    EXPECT_FALSE(app_slug_of_host(kApps, "xn--maps.apps.halvorin.test"));
    EXPECT_FALSE(app_slug_of_host(kApps, "maps.apps.halvorin.test."));

    // The host is judged as written, not as a URL parser would normalise it: an explicit :443, a
    // trailing dot, a capital letter or "%61" for "a" each lose the slug. Path and query don't
    // affect the slug, yet a space or backslash there still refuses the text, and so does excess
    // length: the long row is 32 + 2048 = 2080 bytes.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"https://maps.apps.halvorin.test", "maps"},
        {"https://maps.apps.halvorin.test/x?y#z", "maps"},
        {"HTTPS://maps.apps.halvorin.test/", "maps"},
        {"https://Maps.apps.halvorin.test/", std::nullopt},
        {"https://maps.apps.halvorin.test:443/", std::nullopt},
        {"https://maps.apps.halvorin.test./", std::nullopt},
        {"https://u@maps.apps.halvorin.test/", std::nullopt},
        {"https://maps.apps.halvorin.test/a b", std::nullopt},
        {"https://maps.apps.halvorin.test/a\\b", std::nullopt},
        {"https://m%61ps.apps.halvorin.test/", std::nullopt},
        {"http://maps.apps.halvorin.test/", std::nullopt},
        {"https://maps.apps.halvorin.test/" + repeat('a', 2048), std::nullopt},
        {"https://halvorin.test/maps", std::nullopt},
    };
    for (const auto& [text, slug] : cases) EXPECT_EQ(app_slug_of_origin(kApps, text), slug) << text;
}

TEST(HostWithinTest, ServiceAndAppHosts) {
    auto config = links_config();
    EXPECT_TRUE(host_is_within(config, "halvorin.test"));
    EXPECT_TRUE(host_is_within(config, "HALVORIN.test"));
    EXPECT_TRUE(host_is_within(config, "maps.apps.halvorin.test"));
    EXPECT_TRUE(host_is_within(config, "a.b.apps.halvorin.test"));
    EXPECT_TRUE(host_is_within(config, "Maps.APPS.halvorin.test"));
    EXPECT_FALSE(host_is_within(config, "apps.halvorin.test"));
    EXPECT_FALSE(host_is_within(config, ".apps.halvorin.test"));
    EXPECT_FALSE(host_is_within(config, "xapps.halvorin.test"));
    EXPECT_FALSE(host_is_within(config, "www.halvorin.test"));
    EXPECT_FALSE(host_is_within(config, "example.com"));
}

TEST(ServiceAuthLinkTest, Table) {
    auto config = links_config();
    // On the service host only the query pair from=signin counts, so "/auth/x" there is not an
    // auth link. App hosts also match by first path segment, "auth" in any case or "share-target",
    // and the whole segment must match: "/authx" and "/share-targets" fail. The query name is
    // case-sensitive, and the value is compared after form decoding, where "sign+in" becomes "sign
    // in".
    const std::pair<const char*, bool> cases[] = {
        {"https://halvorin.test/auth/x", false},
        {"https://halvorin.test/x?from=signin", true},
        {"https://halvorin.test/x?a=1&from=signin", true},
        {"https://halvorin.test/x?from=signin2", false},
        {"https://halvorin.test/x?From=signin", false},
        {"https://halvorin.test/x?from=sign+in", false},
        {"https://maps.apps.halvorin.test/AUTH", true},
        {"https://maps.apps.halvorin.test/auth", true},
        {"https://maps.apps.halvorin.test/auth/", true},
        {"https://maps.apps.halvorin.test/auth/cb?x", true},
        {"https://maps.apps.halvorin.test/authx", false},
        {"https://maps.apps.halvorin.test/share-target/x", true},
        {"https://maps.apps.halvorin.test/share-target", true},
        {"https://maps.apps.halvorin.test/share-targets", false},
        {"https://maps.apps.halvorin.test/p?from=signin", true},
        {"https://maps.apps.halvorin.test/p", false},
        {"https://example.com/auth", false},
        {"https://example.com/?from=signin", false},
        {"halvorin:auth", false},
    };
    for (const auto& [text, expected] : cases) {
        auto url = Url::parse(text);
        // The URL is dereferenced on the next line, so a row that doesn't parse has to end the
        // test here.
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(is_service_auth_link(config, *url), expected) << text;
    }
}

// One row for resolve_link; an empty resolved means that the link must be refused.
struct LinkCase {
    std::string link;
    std::optional<AppLink> resolved;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. The cut at 80 characters keeps the rows of over 2000 bytes readable in test output.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.link.substr(0, 80); }

class ResolveLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ResolveLinkTest, Resolves) {
    const auto& c = GetParam();
    auto got = resolve_link(links_config(), c.link);
    // The streamed text is evaluated only when the comparison fails, and the conditional keeps an
    // empty result from being dereferenced.
    EXPECT_EQ(got, c.resolved) << c.link << " gave " << (got ? got->slug + " " + got->path : "nothing");
}

// As an in-app path this query would be "/?x=" plus 1030 letters, 1034 bytes and over the 1024
// limit. A site link then falls back to "/" and still opens the app, while an over-long path on an
// app origin is refused. This string must be defined before kLinkCases, which uses it during
// initialisation.
const std::string kLongQuery = "/maps?x=" + repeat('a', 1030);

// The three link forms follow different rules. A deep link's path parameter is decoded once and
// then checked: "/a%2Fb" becomes "/a/b" and passes, but "%2Fa%252Fb" becomes "/a%2Fb", which still
// holds an encoded slash and is refused. An empty or repeated path is refused, while unknown
// parameters, "Path" among them, are ignored. App origin links lose their fragment and have dot
// segments resolved, so "/a/%2e%2e/b" gives "/b". Site links take one segment as the slug and
// carry the query over to "/".
const LinkCase kLinkCases[] = {
    // Deep links.
    {"halvorin://open/maps", AppLink{"maps", "/"}},
    {"halvorin://open/maps/", AppLink{"maps", "/"}},
    {"HALVORIN://open/maps", AppLink{"maps", "/"}},
    {"halvorin://open/maps#frag", AppLink{"maps", "/"}},
    {"halvorin://open/maps/x", std::nullopt},
    {"halvorin://open/maps//", std::nullopt},
    {"halvorin://open/", std::nullopt},
    {"halvorin://open", std::nullopt},
    {"halvorin://Open/maps", std::nullopt},
    {"halvorin://open/Maps", std::nullopt},
    {"halvorin://open/m%61ps", std::nullopt},
    {"halvorin:open/maps", std::nullopt},
    {"halvorin://u@open/maps", std::nullopt},
    {"halvorin://open:1/maps", std::nullopt},
    {"halvorin://open/maps?path=/a%2Fb", AppLink{"maps", "/a/b"}},
    {"halvorin://open/maps?path=%2Fa%3Fx%3D1%23f", AppLink{"maps", "/a?x=1#f"}},
    {"halvorin://open/maps?path=%2Fa%252Fb", std::nullopt},
    {"halvorin://open/maps?path=/a&path=/b", std::nullopt},
    {"halvorin://open/maps?path=/a+b", std::nullopt},
    {"halvorin://open/maps?path=", std::nullopt},
    {"halvorin://open/maps?path", std::nullopt},
    {"halvorin://open/maps?path=//evil.example", std::nullopt},
    {"halvorin://open/maps?path=/a/../b", std::nullopt},
    {"halvorin://open/maps?x=1", AppLink{"maps", "/"}},
    {"halvorin://open/maps?Path=/a&x=1", AppLink{"maps", "/"}},
    {"halvorin://open/maps?x=1&path=/p", AppLink{"maps", "/p"}},
    {"halvorin://open/maps maps", std::nullopt},
    {"halvorin://open/maps\\", std::nullopt},
    // App origin links.
    {"https://maps.apps.halvorin.test/list?x=1#top", AppLink{"maps", "/list?x=1"}},
    {"https://maps.apps.halvorin.test/list?", AppLink{"maps", "/list?"}},
    {"https://maps.apps.halvorin.test", AppLink{"maps", "/"}},
    {"https://maps.apps.halvorin.test/a/%2e%2e/b", AppLink{"maps", "/b"}},
    {"https://maps.apps.halvorin.test/a%2fb", std::nullopt},
    {"https://maps.apps.halvorin.test/\xC3\xA9", AppLink{"maps", "/%C3%A9"}},
    {"https://Maps.apps.halvorin.test/", std::nullopt},
    {"https://maps.apps.halvorin.test:443/", std::nullopt},
    {"https://maps.apps.halvorin.test:8443/", std::nullopt},
    {"https://u:p@maps.apps.halvorin.test/", std::nullopt},
    {"http://maps.apps.halvorin.test/", std::nullopt},
    {"https://maps.apps.halvorin.test/" + repeat('a', 1030), std::nullopt},
    // Site links.
    {"https://halvorin.test/maps?x=1", AppLink{"maps", "/?x=1"}},
    {"https://halvorin.test/maps?", AppLink{"maps", "/?"}},
    {"https://halvorin.test/maps/", AppLink{"maps", "/"}},
    {"https://halvorin.test/maps#f", AppLink{"maps", "/"}},
    {"https://halvorin.test/maps?x=%00", AppLink{"maps", "/?x=%00"}},
    {"https://halvorin.test/maps/extra", std::nullopt},
    {"https://halvorin.test/", std::nullopt},
    {"https://halvorin.test", std::nullopt},
    {"https://halvorin.test/Maps", std::nullopt},
    {"https://HALVORIN.test/maps", std::nullopt},
    {"https://halvorin.test./maps", std::nullopt},
    {"https:halvorin.test/maps", std::nullopt},
    {"https:/halvorin.test/maps", std::nullopt},
    {"https://halvorin.test:443/maps", std::nullopt},
    {"https://other.test/maps", std::nullopt},
    {"https://halvorin.test" + kLongQuery, AppLink{"maps", "/"}},
    // Anything else.
    {"ftp://halvorin.test/maps", std::nullopt},
    {"mailto:maps", std::nullopt},
    {"two words", std::nullopt},
    {"", std::nullopt},
    {"halvorin://open/maps?x=" + repeat('a', 2048), std::nullopt},
};

// Turns the rows into separate tests, so one failing link doesn't hide the others. Test names end
// in the row index, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ResolveLinkTest, ::testing::ValuesIn(kLinkCases));

TEST(SiteLinkPathTest, NeverFails) {
    // The argument is the query without its question mark. No query gives "/", whereas a query
    // that is present but empty keeps its mark and gives "/?".
    EXPECT_EQ(site_link_path(std::nullopt), "/");
    EXPECT_EQ(site_link_path(""), "/?");
    EXPECT_EQ(site_link_path("a=1&b"), "/?a=1&b");
    EXPECT_EQ(site_link_path("a=%20b"), "/?a=%20b");
    // "/?" adds two bytes: 1022 letters make exactly 1024 and are kept, and 1023 make 1025, so the
    // query is dropped rather than cut.
    EXPECT_EQ(site_link_path(repeat('a', 1022)), "/?" + repeat('a', 1022));
    EXPECT_EQ(site_link_path(repeat('a', 1023)), "/");
}

TEST(AppOriginTest, IsTheSlugUnderTheAppsDomain) {
    EXPECT_EQ(app_origin(kApps, "maps"), "https://maps.apps.halvorin.test");
    // Round trip: the origin built for a slug must be one from which the same slug is read back.
    EXPECT_EQ(app_slug_of_origin(kApps, app_origin(kApps, "maps")), "maps");
}

TEST(AppPageUrlTest, Table) {
    // Columns are slug, path and expected URL; a missing path means "/". The query is rebuilt:
    // existing "from" pairs are dropped, from=shell goes first, and the rest follow in order,
    // form-encoded. So "from=x&y=a%20b" becomes "from=shell&y=a+b", "a" becomes "a=" and "~"
    // becomes "%7E". The slug must be a plain lower-case label, since a dot, colon or @ in it
    // would change the host. The last row is 4 + 1021 = 1025 bytes, one over the path limit.
    const std::tuple<std::string, std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"maps", "/p?from=x&y=a%20b#f", "https://maps.apps.halvorin.test/p?from=shell&y=a+b#f"},
        {"maps", std::nullopt, "https://maps.apps.halvorin.test/?from=shell"},
        {"maps", "/", "https://maps.apps.halvorin.test/?from=shell"},
        {"maps", "/p?", "https://maps.apps.halvorin.test/p?from=shell"},
        {"maps", "/p?a&from&b=", "https://maps.apps.halvorin.test/p?from=shell&a=&b="},
        {"maps", "/p?a=1&a=2", "https://maps.apps.halvorin.test/p?from=shell&a=1&a=2"},
        {"maps", "/p#?x", "https://maps.apps.halvorin.test/p?from=shell#?x"},
        {"maps", "/p?x=%C3%A9&y=~", "https://maps.apps.halvorin.test/p?from=shell&x=%C3%A9&y=%7E"},
        {"maps", "/\xC3\xA9", "https://maps.apps.halvorin.test/%C3%A9?from=shell"},
        {"maps", "/a/../b", std::nullopt},
        {"maps", "//evil.example/", std::nullopt},
        {"maps", "relative", std::nullopt},
        {"Maps", "/", std::nullopt},
        {"ma.ps", "/", std::nullopt},
        {"maps:1", "/", std::nullopt},
        {"", "/", std::nullopt},
        {"u@maps", "/", std::nullopt},
        {"maps", "/?x=" + repeat('a', 1021), std::nullopt},
    };
    for (const auto& [slug, path, expected] : cases) {
        auto url = app_page_url(kApps, slug, path);
        EXPECT_EQ(url.has_value(), expected.has_value()) << slug << " " << path.value_or("-");
        if (url && expected) {
            EXPECT_EQ(url->href(), *expected);
        }
    }
}

TEST(AppPageUrlTest, LongResultIsRefused) {
    // Percent-encoding grows the query past the link limit.
    std::string path = "/?x=" + repeat('~', 700);
    // The path is only 704 bytes, so the refusal below comes from the finished URL. Each "~" grows
    // to the three bytes "%7E", which with 46 bytes of prefix gives 2146; the accepted case with
    // 600 gives 1846.
    EXPECT_LE(path.size(), kMaxInAppPathBytes);
    EXPECT_FALSE(app_page_url(kApps, "maps", path));
    EXPECT_TRUE(app_page_url(kApps, "maps", "/?x=" + repeat('~', 600)));
}

TEST(ServicePageUrlTest, JoinsWithoutEscaping) {
    auto config = links_config();
    // The text is simply appended after the slash, so a "?" in it starts a query and a space stays
    // a space. Callers must escape the text beforehand where that matters.
    EXPECT_EQ(service_page_url(config, "maps"), "https://halvorin.test/maps");
    EXPECT_EQ(service_page_url(config, "a b?c"), "https://halvorin.test/a b?c");
    EXPECT_EQ(service_page_url(config, ""), "https://halvorin.test/");
}

TEST(ServiceUrlTest, Table) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"https://halvorin.test/x", false, true},
        {"https://HALVORIN.test/x", false, true},
        {"https://halvorin.test:443/x", false, true},
        {"https://halvorin.test:8443/x", true, false},
        {"https://u@halvorin.test/x", false, false},
        {"https://:p@halvorin.test/x", false, false},
        {"https://www.halvorin.test/x", false, false},
        {"http://halvorin.test/x", true, false},
        {"http://localhost:3000/x", false, false},
        {"http://localhost:3000/x", true, true},
        {"http://127.0.0.1:3000/", true, true},
        {"http://localhost/", true, false},
        {"http://localhost:3001/", true, false},
        {"https://localhost:3000/", true, false},
        {"not a url", true, false},
    };
    for (const auto& [text, development, expected] : cases) {
        EXPECT_EQ(is_service_url(kService, development, text), expected) << text << " " << development;
    }
}

TEST(PricingPageTest, Table) {
    // One leading locale segment such as "de" or "pt-br" is skipped, then the next segment must
    // match exactly. "deu" doesn't have the form of a locale, and a second locale is not skipped.
    // Empty segments don't count, so "//checkout" matches. The fragment "topup" is enough on any
    // path of the service, but only in lower case.
    const std::pair<const char*, bool> cases[] = {
        {"https://halvorin.test/pricing", true},
        {"https://halvorin.test/de/pricing", true},
        {"https://halvorin.test/pt-br/account/x", true},
        {"https://halvorin.test//checkout", true},
        {"https://halvorin.test/checkout/?x#y", true},
        {"https://halvorin.test/anything#topup", true},
        {"https://halvorin.test/#topup", true},
        {"https://halvorin.test/DE/pricing", false},
        {"https://halvorin.test/deu/pricing", false},
        {"https://halvorin.test/de", false},
        {"https://halvorin.test/de/", false},
        {"https://halvorin.test/de/fr/pricing", false},
        {"https://halvorin.test/Pricing", false},
        {"https://halvorin.test/pricings", false},
        {"https://halvorin.test/x/pricing", false},
        {"https://halvorin.test/#TOPUP", false},
        {"https://halvorin.test/", false},
        {"https://other.test/pricing", false},
        {"https://halvorin.test:8443/pricing", false},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(is_pricing_or_account_page(kService, false, text), expected) << text;
    }
    // The same address flips with the development flag, just as it does for is_service_url.
    EXPECT_TRUE(is_pricing_or_account_page(kService, true, "http://localhost:3000/en/pricing"));
    EXPECT_FALSE(is_pricing_or_account_page(kService, false, "http://localhost:3000/en/pricing"));
}

TEST(ReservedLabelTest, Table) {
    // Looks for a whole label equal to "halvorin" at any position, so "myhalvorin" and "halvorinx"
    // don't match. The comparison is case-sensitive: a host has to be in lower case already for
    // the label to be found.
    EXPECT_TRUE(has_reserved_label("halvorin"));
    EXPECT_TRUE(has_reserved_label("halvorin.test"));
    EXPECT_TRUE(has_reserved_label("a.halvorin.test.."));
    EXPECT_TRUE(has_reserved_label("maps.apps.halvorin.test"));
    EXPECT_FALSE(has_reserved_label("Halvorin.test"));
    EXPECT_FALSE(has_reserved_label("halvorinx.test"));
    EXPECT_FALSE(has_reserved_label("myhalvorin.test"));
    EXPECT_FALSE(has_reserved_label("example.com"));
    EXPECT_FALSE(has_reserved_label(""));
}

enum class Nav { own, authorize, other, refused };

Nav nav_kind(const NavigationClass& nav) {
    if (std::holds_alternative<navigation::OwnOrigin>(nav)) return Nav::own;
    if (std::holds_alternative<navigation::Authorize>(nav)) return Nav::authorize;
    if (std::holds_alternative<navigation::OtherPage>(nav)) return Nav::other;
    // Whatever is not matched above counts as refused, so a new alternative in NavigationClass
    // needs its own line here to be told apart.
    return Nav::refused;
}

TEST(ClassifyNavigationTest, Table) {
    auto config = links_config();
    // All rows are judged from inside the app "maps", so another app's origin is an other page.
    // The authorize path must match exactly, without a trailing slash. Hosts under the service
    // domain must be spelled canonically: a port, capital, trailing dot or extra label means
    // refusal, while a foreign host with a port or capitals is still an other page. User info,
    // plain http and missing slashes are refused for foreign and own hosts alike.
    const std::pair<std::string, Nav> cases[] = {
        {"https://maps.apps.halvorin.test/x", Nav::own},
        {"https://maps.apps.halvorin.test", Nav::own},
        {"HTTPS://maps.apps.halvorin.test/x", Nav::own},
        {"https://halvorin.test/api/auth/oauth2/authorize?x=1", Nav::authorize},
        {"https://halvorin.test/api/auth/oauth2/authorize/", Nav::other},
        {"https://halvorin.test/api/auth/oauth2/Authorize", Nav::other},
        {"https://halvorin.test/pricing", Nav::other},
        {"https://other.apps.halvorin.test/", Nav::other},
        {"https://example.com/", Nav::other},
        {"https://example.com:8443/", Nav::other},
        {"https://EXAMPLE.com/", Nav::other},
        {"https://halvorinx.test/", Nav::other},
        {"https://u@maps.apps.halvorin.test/", Nav::refused},
        {"https://u@example.com/", Nav::refused},
        {"https://:p@example.com/", Nav::refused},
        {"http://maps.apps.halvorin.test/", Nav::refused},
        {"halvorin://open/maps", Nav::refused},
        {"https:maps.apps.halvorin.test/", Nav::refused},
        {"https://www.halvorin.test/", Nav::refused},
        {"https://apps.halvorin.test/", Nav::refused},
        {"https://a.b.apps.halvorin.test/", Nav::refused},
        {"https://maps.apps.halvorin.test:443/", Nav::refused},
        {"https://maps.apps.halvorin.test:8443/", Nav::refused},
        {"https://halvorin.test:/x", Nav::refused},
        {"https://Maps.apps.halvorin.test/", Nav::refused},
        {"https://maps.apps.halvorin.test./", Nav::refused},
        {"https://m%61ps.apps.halvorin.test/", Nav::refused},
        {"https://maps.apps.halvorin.test/a b", Nav::refused},
        {"https://maps.apps.halvorin.test/" + repeat('a', 2048), Nav::refused},
        {"not a url", Nav::refused},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(nav_kind(classify_navigation(config, "maps", text)), expected) << text;
    }
    auto authorize = classify_navigation(config, "maps", "https://HALVORIN.test/api/auth/oauth2/authorize?x=1");
    EXPECT_EQ(nav_kind(authorize), Nav::refused);  // the authority must already be lower case
    auto page = classify_navigation(config, "maps", "https://halvorin.test/api/auth/oauth2/authorize?x=1");
    // std::get throws on the wrong alternative, so the kind is asserted before the URL is taken
    // out. That URL keeps its query.
    ASSERT_EQ(nav_kind(page), Nav::authorize);
    EXPECT_EQ(std::get<navigation::Authorize>(page).url.href(), "https://halvorin.test/api/auth/oauth2/authorize?x=1");
}

TEST(HandoffTokenTest, Table) {
    const std::string a8 = repeat('a', 8), b64 = repeat('B', 64);
    // A token is "v1", two parts of 8 to 64 characters and a final 0 or 1, joined by single dots.
    // The parts may hold letters, digits, "_" and "-". Rows with 7 and 65 characters step just
    // outside the length range, and ".10", a trailing dot or a fifth part show that nothing may
    // follow the flag.
    const std::pair<std::string, bool> cases[] = {
        {"v1." + a8 + "." + a8 + ".1", true},
        {"v1." + a8 + "." + b64 + ".0", true},
        {"v1.Az09_-Az." + a8 + ".1", true},
        {"v2." + a8 + "." + a8 + ".1", false},
        {"V1." + a8 + "." + a8 + ".1", false},
        {"v1." + repeat('a', 7) + "." + a8 + ".1", false},
        {"v1." + a8 + "." + repeat('a', 65) + ".1", false},
        {"v1." + a8 + "." + repeat('a', 7) + "+.1", false},
        {"v1." + a8 + "." + a8 + ".2", false},
        {"v1." + a8 + "." + a8 + ".10", false},
        {"v1." + a8 + "." + a8 + ".", false},
        {"v1." + a8 + "." + a8 + ".1.x", false},
        {"v1." + a8 + "." + a8 + ".1.", false},
        {"v1." + a8 + "." + a8, false},
        {"v1." + a8 + ".." + a8 + ".1", false},
        {"", false},
    };
    for (const auto& [text, ok] : cases) {
        EXPECT_EQ(parse_handoff_token(text).has_value(), ok) << text;
        // Both functions must agree on what is valid; the 7 is an arbitrary time that has no
        // bearing on the result.
        EXPECT_EQ(check_handoff_token(text, 7).has_value(), ok) << text;
    }
    // The two parts differ in length and letters, so mixing them up would be noticed.
    auto token = parse_handoff_token("v1.aaaaaaaa.bbbbbbbbb.1");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->a, "aaaaaaaa");
    EXPECT_EQ(token->b, "bbbbbbbbb");
    EXPECT_EQ(token->f, "1");
    // The checked value holds the complete token text, not its parts, and the time passed in by
    // the caller. That time needs more than 32 bits, so storing it in a narrower type would fail
    // here.
    auto value = check_handoff_token("v1.aaaaaaaa.bbbbbbbbb.0", 1700000000123);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->token, "v1.aaaaaaaa.bbbbbbbbb.0");
    EXPECT_EQ(value->stored_at_ms, 1700000000123);
}

}  // namespace
}  // namespace halvorin
