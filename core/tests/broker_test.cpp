/*
 * Exercises the sign-in broker rules from an authorize URL to the app's callback URL. The request
 * tests build a query from one good request by appending or replacing parts, and a local helper
 * feeds it to the authorize reader, which gives either a request or the first problem found. The
 * same good request then goes into a table of pending sign-ins, where a sequence number decides
 * who may take an entry. The last tests check callback URLs and how they are built from a request
 * and a code. Smaller rules, such as character sets, account ids and hashing, are checked alone
 * with literal values.
 */
#include "halvorin/core/broker.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include "halvorin/core/encoding.hpp"

namespace halvorin {
namespace {

// Both domains matter to the expected results: an app's redirect lives on its label placed before
// apps_domain, as in notes.apps.halvorin.example, while the authorize page must be on
// service_domain itself.
AppHostConfig test_config() {
    AppHostConfig config;
    config.apps_domain = "apps.halvorin.example";
    config.service_domain = "halvorin.example";
    return config;
}

const std::string kAuthorize = "https://halvorin.example/api/auth/oauth2/authorize";
// Already percent-encoded, because it is pasted straight into query text. kGoodQuery below reads
// this string while it is itself being initialised, so it has to stay defined after this one.
const std::string kRedirect = "https%3A%2F%2Fnotes.apps.halvorin.example%2Fauth%2Fcallback";
const std::string kGoodQuery = "response_type=code&client_id=notes&redirect_uri=" + kRedirect +
                               "&scope=openid&state=s1&code_challenge=abc&code_challenge_method=S256";

// ADD_FAILURE records the failure without returning, which a helper with a return value needs; an
// ASSERT macro would not compile here. The fallback address is parsed on every call, even when the
// text is good, so it must itself be a valid URL.
Url parse_url(const std::string& text) {
    auto url = Url::parse(text);
    if (!url) ADD_FAILURE() << "does not parse: " << text;
    return url.value_or(*Url::parse("https://invalid.example/"));
}

// The question mark is added even for an empty query, so the "no query" case below reads a URL
// that ends in "?".
Result<AuthorizeRequest, AuthorizeError> read(const std::string& query, const std::string& base = kAuthorize,
                                              std::string_view label = "notes") {
    return read_authorize_request(test_config(), label, parse_url(base + "?" + query));
}

TEST(CharSets, FindBytesOutsideEachSet) {
    // These finders report an offending character, so a false result means none was found. Empty
    // text therefore passes, and a caller that needs a non-empty value has to check that
    // separately.
    EXPECT_FALSE(find_char_outside_code_alphabet(""));
    EXPECT_FALSE(find_char_outside_code_alphabet("23456789bcdfghjkmnpqrstvwxyz"));
    // The code alphabet is 28 characters: digits 2 to 9 and the lower-case consonants without l.
    // Vowels, 0, 1, upper case and the dash are all outside it.
    for (std::string bad : {"a", "e", "i", "l", "o", "u", "0", "1", "B", "-"}) {
        EXPECT_TRUE(find_char_outside_code_alphabet(bad)) << bad;
    }
    // The equals sign is accepted in the middle of the text, so this checks membership in the set
    // and not where a character stands.
    EXPECT_FALSE(find_char_outside_token68("AZaz09+-./=_~"));
    EXPECT_TRUE(find_char_outside_token68("a b"));
    EXPECT_TRUE(find_char_outside_token68("a,b"));
    EXPECT_FALSE(find_char_outside_id_charset("Az09_-"));
    EXPECT_TRUE(find_char_outside_id_charset("a.b"));
    // The two escaped bytes are the UTF-8 form of an accented e; non-ASCII bytes fall outside the
    // id set.
    EXPECT_TRUE(find_char_outside_id_charset("caf\xc3\xa9"));
}

TEST(GeneratedUserSlug, Rules) {
    struct Case {
        std::string slug;
        bool ok;
    };
    // The accepted shape is "u-", eight characters, a dash, then twelve characters, both groups
    // from the code alphabet. The rejected rows change one thing at a time: a letter or digit
    // outside the alphabet, a group one short (seven or eleven), an extra part, a trailing dash or
    // another prefix.
    const Case cases[] = {
        {"u-23456789-bcdfghjkmnpq", true}, {"u-2345678a-bcdfghjkmnpq", false}, {"u-2345678l-bcdfghjkmnpq", false},
        {"u-23456780-bcdfghjkmnpq", false}, {"u-23456781-bcdfghjkmnpq", false}, {"u-2345678-bcdfghjkmnpq", false},
        {"u-23456789-bcdfghjkmnp", false}, {"u-23456789-bcdfghjkmnpq-x", false}, {"u-23456789-bcdfghjkmnpq-", false},
        {"x-23456789-bcdfghjkmnpq", false}, {"u-23456789", false}, {"", false}, {"u", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_generated_user_slug(c.slug), c.ok) << c.slug;
}

TEST(AccountId, Rules) {
    // An absent id is a success that holds no value, unlike the empty string below, which is an
    // error.
    EXPECT_EQ(check_account_id(std::nullopt).value(), std::nullopt);
    EXPECT_EQ(check_account_id("Ab-9_z").value(), std::optional<std::string>("Ab-9_z"));
    EXPECT_EQ(check_account_id(std::string(128, 'a')).value(), std::optional<std::string>(std::string(128, 'a')));
    // The length limit is 128 inclusive, so 129 is the first length refused. A single dash is
    // refused although the character is allowed, while two dashes pass further down.
    for (std::string bad : {std::string("-"), std::string(), std::string(129, 'a'), std::string("a b"),
                            std::string("a.b")}) {
        EXPECT_FALSE(check_account_id(bad).ok()) << bad;
    }
    EXPECT_TRUE(check_account_id("--").ok());
}

TEST(ScopedAccountId, HashesContextIdAndSlug) {
    EXPECT_EQ(scoped_account_id(std::nullopt, "notes"), std::nullopt);
    auto value = scoped_account_id("user1", "notes");
    ASSERT_TRUE(value);
    // A SHA-256 digest is 32 bytes, which gives 64 lower-case hex digits.
    ASSERT_EQ(value->size(), 64u);
    EXPECT_EQ(value->find_first_not_of("0123456789abcdef"), std::string::npos);

    // Rebuilds the hash input by hand: the context prefix, the account id, a colon, then the slug.
    // Changing the order or the separator would change every scoped id, and this comparison would
    // catch it.
    std::string input = std::string(kScopedAccountContext) + "user1:notes";
    unsigned char digest[crypto_hash_sha256_BYTES];
    // sodium_init returns 0 on the first call and 1 if the library was already set up, so only a
    // negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EXPECT_EQ(*value, hex_lower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));

    EXPECT_NE(scoped_account_id("user1", "maps"), value);
    EXPECT_NE(scoped_account_id("user2", "notes"), value);
}

TEST(OptionalTextEqual, BothAbsentOrSameBytes) {
    EXPECT_TRUE(optional_text_equal(std::nullopt, std::nullopt));
    EXPECT_TRUE(optional_text_equal(std::string("a"), std::string("a")));
    // An empty string is a value and does not equal an absent one.
    EXPECT_FALSE(optional_text_equal(std::string(""), std::nullopt));
    EXPECT_FALSE(optional_text_equal(std::string("a"), std::string("b")));
}

TEST(AuthorizeError, PrintedForms) {
    EXPECT_EQ(to_string(AuthorizeError::not_authorize()), "NotAuthorize");
    EXPECT_EQ(to_string(AuthorizeError::missing("state")), "Missing(\"state\")");
    EXPECT_EQ(to_string(AuthorizeError::repeated("state")), "Repeated(\"state\")");
    EXPECT_EQ(to_string(AuthorizeError::bad_value("code")), "BadValue(\"code\")");
    EXPECT_EQ(to_string(AuthorizeError::wrong_client()), "WrongClient");
    EXPECT_EQ(to_string(AuthorizeError::wrong_redirect()), "WrongRedirect");
}

TEST(AuthorizeKeys, TableOrderRequiredFirst) {
    // Slots and keys are parallel, so index 4 means "state" in both. Indexes 0 to 6 are the
    // required keys and 7 and 8 the optional ones; reordering the table would also change which
    // missing key is reported first.
    const auto& keys = collect_authorize_keys();
    EXPECT_EQ(keys[0], "response_type");
    EXPECT_EQ(keys[6], "code_challenge_method");
    EXPECT_EQ(keys[7], "resource");
    EXPECT_EQ(keys[8], "dpop_jkt");
    AuthorizeSlots slots;
    // A slot that was filled with an empty value is still reported as missing when a required key
    // is taken.
    slots[4] = "";
    EXPECT_EQ(take_authorize_value(slots, keys, 4).error(), AuthorizeError::missing("state"));
    slots[4] = "x";
    EXPECT_EQ(take_authorize_value(slots, keys, 4).value(), "x");
}

TEST(ReadAuthorizeRequest, ReadsAGoodRequest) {
    // An empty optional value reads back as absent, so "resource=" gives no resource. Keys outside
    // the table, here prompt and extra, do not make the request fail.
    auto request = read(kGoodQuery + "&resource=&dpop_jkt=thumb&prompt=none&extra=1");
    ASSERT_TRUE(request.ok()) << to_string(request.error());
    EXPECT_EQ(request->response_type, "code");
    EXPECT_EQ(request->client_id, "notes");
    EXPECT_EQ(request->redirect_uri, "https://notes.apps.halvorin.example/auth/callback");
    EXPECT_EQ(request->scope, "openid");
    EXPECT_EQ(request->state, "s1");
    EXPECT_EQ(request->code_challenge, "abc");
    EXPECT_EQ(request->code_challenge_method, "S256");
    EXPECT_EQ(request->resource, std::nullopt);
    EXPECT_EQ(request->dpop_jkt, "thumb");
}

TEST(ReadAuthorizeRequest, FirstProblemIsTheError) {
    // Exactly the longest accepted value; the cases add one more "v" to go past the limit.
    const std::string two_k(2048, 'v');
    struct Case {
        const char* what;
        std::string base;
        std::string query;
        // No error means the request must be accepted.
        std::optional<AuthorizeError> error;
    };
    // Several rows hold more than one problem to pin the order of checks. Repeated keys come
    // before missing ones: "state=&state=x" lacks response_type too, yet reports the repeat.
    // Missing keys come before wrong values, so an absent state wins over response_type=token. The
    // length limit applies to known keys, since a 2049-byte value under "other" passes. The URL
    // rows need an exact match of scheme, host, port and path.
    const Case cases[] = {
        {"client_id twice before a missing state", kAuthorize,
         "client_id=notes&client_id=notes&response_type=code", AuthorizeError::repeated("client_id")},
        {"an empty value counts as given", kAuthorize, kGoodQuery + "&state=", AuthorizeError::repeated("state")},
        {"state=&state=x", kAuthorize, "state=&state=x", AuthorizeError::repeated("state")},
        {"optional key twice", kAuthorize, kGoodQuery + "&resource=a&resource=b", AuthorizeError::repeated("resource")},
        {"2049-byte value", kAuthorize, kGoodQuery + "&dpop_jkt=" + two_k + "v", AuthorizeError::bad_value("dpop_jkt")},
        {"2048-byte value", kAuthorize, kGoodQuery + "&dpop_jkt=" + two_k, std::nullopt},
        {"long value of an unknown key", kAuthorize, kGoodQuery + "&other=" + two_k + "v", std::nullopt},
        {"empty scope", kAuthorize,
         "response_type=code&client_id=notes&redirect_uri=" + kRedirect +
             "&scope=&state=s&code_challenge=c&code_challenge_method=S256",
         AuthorizeError::missing("scope")},
        {"missing state before a wrong response_type", kAuthorize,
         "response_type=token&client_id=notes&redirect_uri=" + kRedirect +
             "&scope=s&code_challenge=c&code_challenge_method=S256",
         AuthorizeError::missing("state")},
        {"no query", kAuthorize, "", AuthorizeError::missing("response_type")},
        {"token response", kAuthorize,
         "response_type=token&client_id=notes&redirect_uri=" + kRedirect +
             "&scope=s&state=s&code_challenge=c&code_challenge_method=S256",
         AuthorizeError::bad_value("response_type")},
        {"plain challenge", kAuthorize,
         "response_type=code&client_id=notes&redirect_uri=" + kRedirect +
             "&scope=s&state=s&code_challenge=c&code_challenge_method=plain",
         AuthorizeError::bad_value("code_challenge_method")},
        {"other client", kAuthorize,
         "response_type=code&client_id=maps&redirect_uri=" + kRedirect +
             "&scope=s&state=s&code_challenge=c&code_challenge_method=S256",
         AuthorizeError::wrong_client()},
        {"other redirect", kAuthorize,
         "response_type=code&client_id=notes&redirect_uri=https%3A%2F%2Fnotes.apps.halvorin.example%2Fauth%2Fcallback%2F"
         "&scope=s&state=s&code_challenge=c&code_challenge_method=S256",
         AuthorizeError::wrong_redirect()},
        {"port", "https://halvorin.example:8443/api/auth/oauth2/authorize", kGoodQuery, AuthorizeError::not_authorize()},
        {"trailing slash", kAuthorize + "/", kGoodQuery, AuthorizeError::not_authorize()},
        {"http", "http://halvorin.example/api/auth/oauth2/authorize", kGoodQuery, AuthorizeError::not_authorize()},
        {"other host", "https://evil.example/api/auth/oauth2/authorize", kGoodQuery, AuthorizeError::not_authorize()},
        {"sub-domain", "https://x.halvorin.example/api/auth/oauth2/authorize", kGoodQuery,
         AuthorizeError::not_authorize()},
    };
    for (const auto& c : cases) {
        auto result = read(c.query, c.base);
        if (c.error) {
            // ASSERT rather than EXPECT, because the next line reads the error, which exists only
            // when the read failed.
            ASSERT_FALSE(result.ok()) << c.what;
            EXPECT_EQ(result.error(), *c.error) << c.what << ": " << to_string(result.error());
        } else {
            // The text after the macro is evaluated only when the check fails, so error() is not
            // called on a good result.
            EXPECT_TRUE(result.ok()) << c.what << ": " << to_string(result.error());
        }
    }
}

TEST(ReadAuthorizeRequest, ValuesAreFormDecoded) {
    // Decoding happens after the query is split into pairs: the plus becomes a space, and %26
    // becomes an ampersand inside the value instead of starting a new key.
    auto request = read(kGoodQuery + "&resource=a+b%26c");
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->resource, "a b&c");
    // The window label is compared byte for byte.
    EXPECT_EQ(read(kGoodQuery, kAuthorize, "maps").error(), AuthorizeError::wrong_client());
}

// GoogleTest builds a new fixture object for each test, so the table starts empty and the first
// sequence number is 1.
class PendingSignInsTest : public ::testing::Test {
protected:
    // Changes the state in the request alone; the url member still carries s1. A test that passes
    // "s2" therefore shows that the request's fields, not the URL text, tell two sign-ins apart.
    AuthorizeRequest request(const std::string& state = "s1") {
        auto r = read(kGoodQuery);
        EXPECT_TRUE(r.ok());
        AuthorizeRequest out = r.value_or(AuthorizeRequest{});
        out.state = state;
        return out;
    }
    Url url = parse_url(kAuthorize + "?" + kGoodQuery);
    PendingSignIns sign_ins;
};

TEST_F(PendingSignInsTest, SameRequestFromTheSameWindowIsADuplicate) {
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", request(), url, 7), 1u);
    // A duplicate returns no sequence number and changes nothing: the entry, its place in the
    // order and the serial all stay as they were.
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", request(), url, 7), std::nullopt);
    EXPECT_EQ(sign_ins.entries.size(), 1u);
    EXPECT_EQ(sign_ins.order.size(), 1u);
    EXPECT_EQ(sign_ins.serial, 1u);
    // Taken by the launcher, it is still a duplicate.
    sign_ins.entries.at("notes").taken = true;
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", request(), url, 7), std::nullopt);
}

TEST_F(PendingSignInsTest, ANewWindowOrAnotherStateReplacesTheEntry) {
    // The table keeps one entry per label, while the serial counts across labels. The replacements
    // of "notes" come from a new window (7 to 9), then a new state, then a new dpop_jkt, each
    // giving the next number.
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", request(), url, 7), 1u);
    EXPECT_EQ(add_pending_sign_in(sign_ins, "maps", request(), url, 8), 2u);
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", request(), url, 9), 3u);
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", request("s2"), url, 9), 4u);
    auto other = request("s2");
    other.dpop_jkt = "k";
    EXPECT_EQ(add_pending_sign_in(sign_ins, "notes", other, url, 9), 5u);
    EXPECT_EQ(sign_ins.entries.size(), 2u);
    // Replacing an entry moves its label to the back: the order goes from notes, maps to maps,
    // notes.
    EXPECT_EQ(sign_ins.order, (std::deque<std::string>{"maps", "notes"}));
    const auto& entry = sign_ins.entries.at("notes");
    EXPECT_EQ(entry.sequence, 5u);
    EXPECT_EQ(entry.instance, 9u);
    EXPECT_EQ(entry.request.state, "s2");
    EXPECT_FALSE(entry.taken);
    EXPECT_FALSE(entry.silent);
}

TEST_F(PendingSignInsTest, SilentComesFromPromptNone) {
    // The request passed in is the same in both halves, so the silent flag can only come from the
    // prompt value in the URL.
    Url silent = parse_url(kAuthorize + "?" + kGoodQuery + "&prompt=none");
    add_pending_sign_in(sign_ins, "notes", request(), silent, 1);
    EXPECT_TRUE(sign_ins.entries.at("notes").silent);
    Url login = parse_url(kAuthorize + "?" + kGoodQuery + "&prompt=login");
    add_pending_sign_in(sign_ins, "maps", request(), login, 1);
    EXPECT_FALSE(sign_ins.entries.at("maps").silent);
}

TEST_F(PendingSignInsTest, TakeNeedsTheCurrentSequence) {
    auto first = add_pending_sign_in(sign_ins, "notes", request(), url, 1);
    auto second = add_pending_sign_in(sign_ins, "notes", request("s2"), url, 1);
    ASSERT_TRUE(first && second);
    // The entry now has sequence 2, so the stale number 1 is refused and the entry stays for the
    // holder of the current number.
    EXPECT_FALSE(take_pending_sign_in(sign_ins, "notes", *first));
    EXPECT_EQ(sign_ins.entries.size(), 1u);
    EXPECT_EQ(sign_ins.order.size(), 1u);
    auto taken = take_pending_sign_in(sign_ins, "notes", *second);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->request.state, "s2");
    // Taking removes the label from both the map and the order queue; the two must stay in step. A
    // second take with the same number then finds nothing.
    EXPECT_TRUE(sign_ins.entries.empty());
    EXPECT_TRUE(sign_ins.order.empty());
    EXPECT_FALSE(take_pending_sign_in(sign_ins, "notes", *second));
    // The serial is not wound back when the table empties, so a number already handed out cannot
    // match a later entry.
    EXPECT_EQ(sign_ins.serial, 2u);
}

TEST(AppAuthCallback, RedirectUriAndCallbackRule) {
    const std::string domain = "apps.halvorin.example";
    EXPECT_EQ(app_auth_redirect_uri(domain, "notes"), "https://notes.apps.halvorin.example/auth/callback");
    struct Case {
        std::string url;
        bool ok;
    };
    // The question mark is required but what follows may be empty, so "callback?" passes and
    // "callback" does not. A slash after the path, a fragment, another app's label, an explicit
    // non-default port or plain http each make the URL fail.
    const Case cases[] = {
        {"https://notes.apps.halvorin.example/auth/callback?code=a&state=b", true},
        {"https://notes.apps.halvorin.example/auth/callback?", true},
        {"https://notes.apps.halvorin.example/auth/callback", false},
        {"https://notes.apps.halvorin.example/auth/callback/?code=a", false},
        {"https://notes.apps.halvorin.example/auth/callback?code=a#x", false},
        {"https://maps.apps.halvorin.example/auth/callback?code=a", false},
        {"https://notes.apps.halvorin.example:444/auth/callback?code=a", false},
        {"http://notes.apps.halvorin.example/auth/callback?code=a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_auth_callback(domain, "notes", parse_url(c.url)), c.ok) << c.url;
}

TEST(QueryValue, GoesOnFromWhereItStopped) {
    // The reader only moves forward, and each query_value call consumes pairs up to its match. The
    // first call stops after code=1, the second skips state and returns 2, and the third runs to
    // the end. This lets a caller detect a repeated key by asking again.
    QueryPairReader reader(parse_url("https://a.example/?code=1&state=s&code=2&x=y+z"));
    EXPECT_EQ(query_value(reader, "code"), "1");
    EXPECT_EQ(query_value(reader, "code"), "2");
    EXPECT_EQ(query_value(reader, "code"), std::nullopt);
    QueryPairReader again(parse_url("https://a.example/?code=1&state=s&code=2&x=y+z"));
    EXPECT_EQ(query_value(again, "x"), "y z");
    EXPECT_EQ(query_value(again, "state"), std::nullopt);  // already passed
}

TEST(ReadAuthCallback, BuildsTheAppsCallback) {
    const std::string domain = "apps.halvorin.example";
    // Just the client and the state are filled in, so the expected URL rests on the domain, the
    // slug, these two fields and the code.
    AuthorizeRequest request;
    request.client_id = "notes";
    request.state = "a b&c";
    auto url = read_auth_callback(domain, "notes", request, "Az09-._~");
    ASSERT_TRUE(url.ok());
    // Values are form-encoded: the tilde becomes %7E, the space a plus and the ampersand %26,
    // while the dash, dot and underscore stay as they are.
    EXPECT_EQ(url->href(), "https://notes.apps.halvorin.example/auth/callback?code=Az09-._%7E&state=a+b%26c");

    struct Case {
        std::string slug;
        std::string code;
        AuthorizeError error;
    };
    // The last row has both a wrong client and a bad code and expects the client error, so the
    // client is checked first. Plus and slash are refused in a code although the token68 set above
    // allows them. 513 bytes is one over the limit, and the check after the loop accepts 512.
    const Case cases[] = {
        {"maps", "abc", AuthorizeError::wrong_client()},
        {"notes", "", AuthorizeError::bad_value("code")},
        {"notes", "a+b", AuthorizeError::bad_value("code")},
        {"notes", "a/b", AuthorizeError::bad_value("code")},
        {"notes", std::string(513, 'a'), AuthorizeError::bad_value("code")},
        {"maps", "a+b", AuthorizeError::wrong_client()},
    };
    for (const auto& c : cases) EXPECT_EQ(read_auth_callback(domain, c.slug, request, c.code).error(), c.error) << c.code;
    EXPECT_TRUE(read_auth_callback(domain, "notes", request, std::string(512, 'a')).ok());
}

}  // namespace
}  // namespace halvorin
