/*
 * Turns text into a Url made of separate parts, writes those parts back as one normalized string,
 * and reads and writes form-encoded query pairs. Url::parse and Url::join share UrlParser::run, a
 * loop over code points that fills a Parts value; join passes its own parts as the base. Host text
 * goes through parse_host, which chooses between IPv6, IPv4, domain and opaque host. The setters
 * change parts_ and then call refresh(), which must follow each change because path() is a view
 * into the rebuilt string.
 */
#include "halvorin/core/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/url/ipv6_address.hpp>
#include <unicode/uidna.h>

#include "halvorin/core/crash.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

// The parser follows the WHATWG URL Standard's state machine, so that the
// shell sees URLs exactly as the web view does. Boost.URL's RFC 3986 grammar
// refuses many inputs the web accepts (a bare "%", a backslash, "|", raw non-ASCII),
// reads others differently ("https:x" has no host there, "%2e%2e" is no dot
// segment, IPv4 numbers like 0x7f.1 stay names) and accepts some the web
// refuses (ports above 65535, "%20" inside a host), so it only parses IPv6
// literals here. International host names go through ICU's UTS #46 processing,
// the one the web view uses.

namespace halvorin {

namespace {

// Marks the end of the input. It lies above the last code point, 0x10FFFF, so no decoded character
// equals it, and the ASCII tests below are false for it. in_set is true for it, so the states test
// for the end before they encode.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char32_t c) { return is_alpha(c) || is_digit(c); }
char32_t lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Needs is_hex(c) to hold; other characters give a meaningless number. 'F' is lowered to 'f', five
// past 'a', which gives 15.
int hex_digit_value(char32_t c) {
    if (is_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(lower(c) - 'a') + 10;
}

// One element per character lets the parser look ahead and step back by index without landing
// inside a multi-byte sequence.
std::u32string decode_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    utf8::for_each_char(bytes, [&](char32_t c) { out.push_back(c); });
    return out;
}

// Compares exactly, so the scheme must already be in lower case, as the parser stores it. "file"
// has no port here, which is why is_special_scheme names it separately and why origin() gives
// "null" for it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// In a special scheme a backslash reads as a slash and the host is a domain or IP address. The
// answer changes during a parse as soon as the scheme is stored.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

// Which characters get escaped depends on where the text will stand. The sets do not simply nest:
// fragment escapes a backquote and query does not, while query escapes '#' and fragment does not.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo, component, form };

bool in_set(char32_t c, EncodeSet set) {
    // Controls, 0x7F and everything beyond ASCII are escaped in every set. Returning here also
    // keeps the narrowing to char below lossless.
    if (c < 0x20 || c > 0x7E) return true;
    auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::c0: return false;
        case EncodeSet::fragment: return any(" \"<>`");
        case EncodeSet::query: return any(" \"#<>");
        case EncodeSet::special_query: return any(" \"#<>'");
        case EncodeSet::path: return any(" \"#<>?^`{}");
        // '%' is absent from this set, as from the query, fragment and userinfo sets, so an escape
        // already in the input passes unchanged: "%20" does not grow into "%2520" when a written
        // URL is parsed again.
        case EncodeSet::userinfo: return any(" \"#<>?^`{}/:;=@[\\]|");
        case EncodeSet::component: return any(" \"#<>?^`{}/:;=@[\\]|$%&+,");
        // Leaves only letters, digits and "*-._" as they are. '%', '+', '&' and '=' have a meaning
        // in form text, so literal ones must be escaped to survive form_decode.
        case EncodeSet::form: return any(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

void append_escaped_byte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

// Escapes the UTF-8 bytes of a character, not its code point: U+00E9 is the bytes C3 A9 and comes
// out as "%C3%A9".
void encode_into(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    utf8::append(bytes, c);
    for (unsigned char b : bytes) append_escaped_byte(out, b);
}

std::string encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) encode_into(out, c, set);
    return out;
}

// WHATWG percent-decode: a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    // Decodes once and never looks at its own output: "%2541" gives "%41", not "A". In "%41%4" the
    // second '%' has only one digit after it, so the result is "A%4". The result is raw bytes and
    // need not be valid UTF-8.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size() &&
                            is_hex(static_cast<unsigned char>(text[i + 1])) &&
                            is_hex(static_cast<unsigned char>(text[i + 2]));
        if (escape) {
            out += static_cast<char>(hex_digit_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hex_digit_value(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// --- hosts -------------------------------------------------------------------

bool is_forbidden_host_char(char32_t c) {
    // '%' is not listed, so a host under a non-special scheme may carry escapes as written.
    switch (c) {
        case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Applied after percent-decoding, so a '%' still present was either an escaped percent sign or no
// valid escape; both refuse the host.
bool is_forbidden_domain_char(char32_t c) {
    return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Expects the text between the brackets and returns the shortest form with the brackets put back,
// so that different spellings of one address give the same host.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
    std::string ascii;
    for (char32_t c : input) {
        // Refusing these characters first keeps the cast below from folding a wide character into
        // an ASCII one.
        if (c > 0x7E) return std::nullopt;
        ascii += static_cast<char>(c);
    }
    auto parsed = boost::urls::parse_ipv6_address(ascii);
    if (!parsed) return std::nullopt;
    auto bytes = parsed->to_bytes();
    std::array<unsigned, 8> pieces{};
    // The address bytes are in network order, high byte first: 0x20 and 0x01 make the piece
    // 0x2001.
    for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
    // Compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        // The strict comparison keeps the first of two equal runs, and best_len starting at 1
        // means a lone zero is never compressed. 2001:db8:0:0:1:0:0:1 has two runs of two; the one
        // at index 2 wins and the result is 2001:db8::1:0:0:1.
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        // Skips the rest of the compressed run. The first non-zero piece ends the skipping, so
        // later zeros are written out.
        if (ignore0 && pieces[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // The piece before the run has already written its own ':', so one more completes
            // "::". Only a run at index 0 has to write both.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = pieces[i];
        // The body runs at least once, so a zero piece gives "0"; other pieces get no leading
        // zeros, as 0x0DB8 gives "db8".
        do { piece.insert(piece.begin(), kHex[v & 0xF]); v >>= 4; } while (v != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// One dotted part of an IPv4 address in decimal, octal ("0…") or hex ("0x…").
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    // An empty part is no number, so "1..2" is refused by parse_ipv4 instead of having a zero
    // filled in.
    if (text.empty()) return std::nullopt;
    unsigned radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        radix = 16;
    } else if (text.size() >= 2 && text[0] == '0') {
        text.remove_prefix(1);
        radix = 8;
    }
    // Only the prefix was there: "0x" counts as zero. A single "0" never loses its digit, because
    // both prefixes need at least two characters.
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        unsigned digit;
        // The digit must fit the radix chosen by the prefix, so "09" is refused: its leading zero
        // makes it octal.
        if (radix == 16 && is_hex(c)) digit = static_cast<unsigned>(hex_digit_value(c));
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        // Saturate: any value this large fails the range checks anyway.
        value = value > (std::uint64_t{1} << 40) ? value : value * radix + digit;
    }
    return value;
}

// Decides whether a host must be an IPv4 address, by its last label alone and after dropping one
// trailing dot. "a.1" qualifies and is then refused by parse_ipv4 because of "a", while "1.a"
// stays a name.
bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return parse_ipv4_number(last).has_value();
}

// Takes one to four parts. Each part but the last is one byte, and the last fills all the bytes
// that remain.
std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool is_ascii_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A label that claims to be punycode has to be verified by the full UTS #46 processing, so one
// such label takes an otherwise plain ASCII name off the quick path in domain_to_ascii.
bool has_ace_label(std::string_view domain) {
    for (auto label : split(domain, '.')) {
        if (label.size() >= 4 && equals_ascii_ci(label.substr(0, 4), "xn--")) return true;
    }
    return false;
}

// UTS #46 processing as the web asks for it: non-transitional, with the bidi
// and joiner rules, without the STD3 rules. ICU's instance can be shared by
// every thread; it is opened once and kept for the life of the process.
const UIDNA* web_idna() {
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                        &status);
        if (U_FAILURE(status) || !opened) HALVORIN_PANIC("the IDNA data cannot be opened");
        return opened;
    }();
    return idna;
}

// The web checks neither DNS lengths nor hyphen positions: these errors do not
// refuse a host.
constexpr std::uint32_t kErrorsTheWebIgnores = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    // ICU takes lengths as 32-bit signed integers. This bound keeps both the name and the buffer,
    // with its 64 spare bytes, inside that range.
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
    const auto length = static_cast<std::int32_t>(domain.size());
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t written = uidna_nameToASCII_UTF8(web_idna(), domain.data(), length, out.data(),
                                                            static_cast<std::int32_t>(out.size()), &info, &status);
        // On overflow ICU reports the length it needs, so the second attempt has a buffer of that
        // size. A second overflow would end the loop and refuse the host.
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(written), '\0');
            continue;
        }
        // There are two separate kinds of failure: status tells whether the call worked,
        // info.errors what is wrong with the name. Only the bits outside the ignored mask refuse
        // the host.
        if (U_FAILURE(status) || (info.errors & ~kErrorsTheWebIgnores) != 0) return std::nullopt;
        out.resize(static_cast<std::size_t>(written));
        return out;
    }
    return std::nullopt;
}

// Domain to ASCII (not strict). A plain ASCII name with no punycode label only
// needs lower-casing, which is what the full processing would give.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (is_ascii_text(domain) && !has_ace_label(domain)) {
        std::string lower(domain);
        for (char& ch : lower) ch = ascii_lower(ch);
        return lower;
    }
    return uts46_to_ascii(domain);
}

// Gives the normalized host, or nothing if it is refused. The caller must know the scheme by now,
// since the same text is read differently for special schemes. Brackets are tested first because
// an IPv6 literal is read alike for both.
std::optional<std::string> parse_host(std::u32string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char32_t c : input) {
            if (is_forbidden_host_char(c)) return std::nullopt;
        }
        // A non-special host is neither decoded nor lower-cased; only controls and non-ASCII
        // characters are escaped. An empty input gives an empty host, which is allowed here.
        return encode(input, EncodeSet::c0);
    }
    std::string bytes;
    for (char32_t c : input) utf8::append(bytes, c);
    // Decoding comes before the domain mapping, so "%41bc.example" becomes "abc.example". It also
    // comes before the number test, so escaped digits still count as digits.
    auto domain = domain_to_ascii(percent_decode(bytes));
    if (!domain || domain->empty()) return std::nullopt;
    // Checked on the mapped name, not the input, because the mapping can itself produce
    // delimiters: the full-width solidus U+FF0F turns into '/'.
    for (char ch : *domain) {
        auto c = static_cast<unsigned char>(ch);
        if (c > 0x7F || is_forbidden_domain_char(c)) return std::nullopt;
    }
    if (ends_in_number(*domain)) return parse_ipv4(*domain);
    return *domain;
}

// Normalized means "C:" alone; otherwise the older spelling "C|" matches too. Stored paths are
// tested with normalized set, text still being read without it.
bool is_windows_drive_letter(std::string_view s, bool normalized) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The letter must be a whole segment: "C|/x", "C:" and "C:?q" match, "C:x" does not. p may equal
// in.size() at the end of the input, which gives false.
bool starts_with_windows_drive_letter(std::u32string_view in, std::size_t p) {
    if (p > in.size() || in.size() - p < 2) return false;
    if (!is_alpha(in[p]) || (in[p + 1] != ':' && in[p + 1] != '|')) return false;
    if (in.size() - p == 2) return true;
    char32_t c = in[p + 2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ascii_ci(s, "%2e"); }

// Escaped dots count as dots, in either letter case, so "%2E%2e" climbs one level just as ".."
// does.
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ascii_ci(s, ".%2e") || equals_ascii_ci(s, "%2e.") || equals_ascii_ci(s, "%2e%2e");
}

// Removes leading and trailing C0 controls and spaces, and every tab and newline.
std::u32string preprocess(std::u32string_view in, bool trim) {
    // Only whole URLs are trimmed. The path setter keeps spaces at the edges, which the path set
    // then escapes as "%20". Tabs and newlines go in both cases, even from the middle of a word.
    if (trim) {
        while (!in.empty() && in.front() <= 0x20) in.remove_prefix(1);
        while (!in.empty() && in.back() <= 0x20) in.remove_suffix(1);
    }
    std::u32string out;
    out.reserve(in.size());
    for (char32_t c : in) {
        if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
    }
    return out;
}

}  // namespace

// --- the state machine ---------------------------------------------------------

class UrlParser {
public:
    using Parts = Url::Parts;
    // Each state says how the next character is to be read. A state that finds the character
    // belongs to another one sets the new state and steps p back, so that the loop's increment
    // lands on the same character again.
    enum class State {
        scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
        relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
        port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
    };

    static std::optional<Url> parse(std::string_view text, const Parts* base) {
        auto input = preprocess(decode_lossy(text), true);
        Parts parts;
        // The parts are filled in a local value and become a Url only on success, so a refused
        // text never shows half-read parts.
        if (!run(input, base, parts, State::scheme_start, false)) return std::nullopt;
        return Url(std::move(parts));
    }

    // The pathname setter: the path alone, '?' and '#' taken as path characters.
    static void reparse_path(std::string_view text, Parts& parts) {
        auto input = preprocess(decode_lossy(text), false);
        // run() appends segments, so the old path has to go first. The scheme and host stay,
        // because they decide how slashes and an empty path are read. The result can be ignored:
        // the path states reached from here never refuse.
        parts.path.clear();
        run(input, nullptr, parts, State::path_start, true);
    }

    static void shorten_path(Parts& url) {
        if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
        if (!url.path.empty()) url.path.pop_back();
    }

    // Returns false when the text is refused, and url may then be partly filled. base may be null:
    // the states that read it without a test are entered only after one. path_only reads the input
    // as a path and never starts a query or fragment.
    static bool run(std::u32string_view in, const Parts* base, Parts& url, State state, bool path_only) {
        std::u32string buffer;  // scheme, authority, host and port text
        std::string segment;    // the path segment being read, already encoded
        // These flags last across characters: whether an '@' was passed, whether the host is
        // inside an IPv6 literal, whose colons do not start a port, and whether user info has
        // reached the password.
        bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
        // Signed, because p drops to -1 when a state steps back from, or restarts at, the first
        // character.
        const auto n = static_cast<std::ptrdiff_t>(in.size());
        auto special = [&url] { return is_special_scheme(url.scheme); };
        for (std::ptrdiff_t p = 0;; ++p) {
            const char32_t c = p < n ? in[static_cast<std::size_t>(p)] : kEof;
            const char32_t next = p + 1 < n ? in[static_cast<std::size_t>(p + 1)] : kEof;
            // Worked out anew for each character, because whether a backslash ends the authority
            // depends on the scheme stored so far.
            const bool ends_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
            switch (state) {
                case State::scheme_start:
                    if (is_alpha(c)) {
                        buffer += lower(c);
                        state = State::scheme;
                    } else {
                        state = State::no_scheme;
                        --p;
                    }
                    break;
                case State::scheme:
                    if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
                        buffer += lower(c);
                    } else if (c == ':') {
                        url.scheme.assign(buffer.begin(), buffer.end());
                        buffer.clear();
                        if (url.scheme == "file") {
                            state = State::file;
                        } else if (special() && base && base->scheme == url.scheme) {
                            state = State::special_relative_or_authority;
                        } else if (special()) {
                            state = State::special_authority_slashes;
                        } else if (next == '/') {
                            state = State::path_or_authority;
                            // Passes the '/' already seen through next, so path_or_authority reads
                            // the character after it: a second '/' begins an authority, anything
                            // else begins the path.
                            ++p;
                        } else {
                            url.opaque_path = true;
                            // An opaque path is kept whole as the only segment. The opaque_path
                            // state and refresh() both rely on path[0] being there.
                            url.path = {std::string()};
                            state = State::opaque_path;
                        }
                    } else {
                        buffer.clear();
                        url.scheme.clear();
                        state = State::no_scheme;
                        // The text had no scheme after all, as with "a/b", where the '/' shows it.
                        // Reading starts again at the first character; -1 allows for the loop's
                        // increment.
                        p = -1;
                    }
                    break;
                case State::no_scheme:
                    // Relative text needs a base, and a base with an opaque path, such as
                    // "mailto:x", can only be given a new fragment.
                    if (!base || (base->opaque_path && c != '#')) return false;
                    if (base->opaque_path) {
                        url.scheme = base->scheme;
                        url.opaque_path = true;
                        url.path = base->path;
                        url.query = base->query;
                        url.fragment = std::string();
                        state = State::fragment;
                    } else {
                        state = base->scheme == "file" ? State::file : State::relative;
                        --p;
                    }
                    break;
                case State::special_relative_or_authority:
                    if (c == '/' && next == '/') {
                        state = State::special_authority_ignore_slashes;
                        ++p;
                    } else {
                        state = State::relative;
                        --p;
                    }
                    break;
                case State::path_or_authority:
                    if (c == '/') {
                        state = State::authority;
                    } else {
                        state = State::path;
                        --p;
                    }
                    break;
                case State::relative:
                    // Stored before the test below, because special() reads url.scheme to decide
                    // whether a backslash counts as a slash.
                    url.scheme = base->scheme;
                    if (c == '/' || (special() && c == '\\')) {
                        state = State::relative_slash;
                    } else {
                        copy_authority(*base, url);
                        url.path = base->path;
                        url.query = base->query;
                        // Empty text keeps the base's path and query, '?' replaces the query, and
                        // '#' keeps both. Anything else drops the query and the last segment: "c"
                        // against "/a/b?q" gives "/a/c". The base's fragment is never taken over.
                        if (!begin_query_or_fragment(c, url, state) && c != kEof) {
                            url.query.reset();
                            shorten_path(url);
                            state = State::path;
                            --p;
                        }
                    }
                    break;
                case State::relative_slash:
                    if (special() && (c == '/' || c == '\\')) {
                        state = State::special_authority_ignore_slashes;
                    } else if (c == '/') {
                        state = State::authority;
                    } else {
                        // A single leading slash keeps the base's authority but not its path,
                        // which is still empty here and is built from the text.
                        copy_authority(*base, url);
                        state = State::path;
                        --p;
                    }
                    break;
                case State::special_authority_slashes:
                    state = State::special_authority_ignore_slashes;
                    if (c == '/' && next == '/') ++p;
                    else --p;
                    break;
                case State::special_authority_ignore_slashes:
                    if (c != '/' && c != '\\') {
                        state = State::authority;
                        --p;
                    }
                    break;
                case State::authority:
                    if (c == '@') {
                        // Only the last '@' separates user info from the host. In "a@b@h" the
                        // second one shows that the first belonged to the user name, which becomes
                        // "a%40b".
                        if (at_sign_seen) buffer.insert(0, U"%40");
                        at_sign_seen = true;
                        for (char32_t b : buffer) {
                            // The first colon splits name from password and is not stored. Later
                            // ones are part of the password and get escaped: "u:p:q@h" gives the
                            // user "u" and the password "p%3Aq".
                            if (b == ':' && !password_token_seen) {
                                password_token_seen = true;
                                continue;
                            }
                            encode_into(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
                        }
                        buffer.clear();
                    } else if (ends_authority) {
                        if (at_sign_seen && buffer.empty()) return false;
                        // What was read since the last '@' is the host and port after all, so the
                        // parser goes back to its first character. The buffer holds one element
                        // per character, so its size is the distance; the extra one offsets the
                        // loop's increment.
                        p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                        buffer.clear();
                        state = State::host;
                    } else {
                        buffer += c;
                    }
                    break;
                case State::host:
                    if (c == ':' && !inside_brackets) {
                        if (buffer.empty()) return false;
                        url.host = parse_host(buffer, special());
                        if (!url.host) return false;
                        buffer.clear();
                        state = State::port;
                    } else if (ends_authority) {
                        --p;
                        if (special() && buffer.empty()) return false;
                        url.host = parse_host(buffer, special());
                        if (!url.host) return false;
                        buffer.clear();
                        state = State::path_start;
                    } else {
                        if (c == '[') inside_brackets = true;
                        if (c == ']') inside_brackets = false;
                        buffer += c;
                    }
                    break;
                case State::port:
                    if (is_digit(c)) {
                        buffer += c;
                    } else if (ends_authority) {
                        if (!buffer.empty()) {
                            std::uint32_t value = 0;
                            for (char32_t d : buffer) {
                                value = value * 10 + (d - '0');
                                // Tested after each digit, so value never gets past 655359 and
                                // cannot overflow however long the text is. Leading zeros do no
                                // harm: "0080" is 80.
                                if (value > 65535) return false;
                            }
                            auto port = static_cast<std::uint16_t>(value);
                            if (default_port(url.scheme) == port) url.port.reset();
                            else url.port = port;
                            buffer.clear();
                        }
                        state = State::path_start;
                        --p;
                    } else {
                        return false;
                    }
                    break;
                case State::file:
                    url.scheme = "file";
                    url.host = std::string();
                    if (c == '/' || c == '\\') {
                        state = State::file_slash;
                    } else if (base && base->scheme == "file") {
                        url.host = base->host;
                        url.path = base->path;
                        url.query = base->query;
                        if (!begin_query_or_fragment(c, url, state) && c != kEof) {
                            url.query.reset();
                            if (!starts_with_windows_drive_letter(in, static_cast<std::size_t>(p))) shorten_path(url);
                            else url.path.clear();
                            state = State::path;
                            --p;
                        }
                    } else {
                        state = State::path;
                        --p;
                    }
                    break;
                case State::file_slash:
                    if (c == '/' || c == '\\') {
                        state = State::file_host;
                    } else {
                        if (base && base->scheme == "file") {
                            url.host = base->host;
                            if (!starts_with_windows_drive_letter(in, static_cast<std::size_t>(p)) &&
                                !base->path.empty() && is_windows_drive_letter(base->path[0], true)) {
                                url.path.push_back(base->path[0]);
                            }
                        }
                        state = State::path;
                        --p;
                    }
                    break;
                case State::file_host:
                    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                        --p;
                        std::string ascii;
                        for (char32_t b : buffer) ascii += b < 0x80 ? static_cast<char>(b) : '\x80';
                        if (is_windows_drive_letter(ascii, false)) {
                            segment = ascii;  // the drive letter begins the path
                            state = State::path;
                        } else if (buffer.empty()) {
                            url.host = std::string();
                            state = State::path_start;
                        } else {
                            url.host = parse_host(buffer, true);
                            if (!url.host) return false;
                            if (*url.host == "localhost") url.host = std::string();
                            buffer.clear();
                            state = State::path_start;
                        }
                    } else {
                        buffer += c;
                    }
                    break;
                case State::path_start:
                    if (special()) {
                        state = State::path;
                        if (c != '/' && c != '\\') --p;
                    } else if (path_only || !begin_query_or_fragment(c, url, state)) {
                        if (c != kEof) {
                            state = State::path;
                            if (c != '/') --p;
                        } else if (path_only && !url.host) {
                            url.path.emplace_back();
                        }
                    }
                    break;
                case State::path: {
                    const bool slash = c == '/' || (special() && c == '\\');
                    if (c == kEof || slash || (!path_only && (c == '?' || c == '#'))) {
                        // Dot segments are resolved as they end. At the end of the path they leave
                        // an empty segment to keep the closing slash: "/a/.." gives "/", while in
                        // "/a/../b" the slash follows and only "b" is stored.
                        if (is_double_dot(segment)) {
                            shorten_path(url);
                            if (!slash) url.path.emplace_back();
                        } else if (is_single_dot(segment)) {
                            if (!slash) url.path.emplace_back();
                        } else {
                            // Only the first segment of a file path can be a drive, and it is
                            // stored as "C:" so that the normalized tests in shorten_path and
                            // file_slash recognize it.
                            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment, false)) {
                                segment[1] = ':';
                            }
                            url.path.push_back(segment);
                        }
                        segment.clear();
                        begin_query_or_fragment(c, url, state);
                    } else {
                        encode_into(segment, c, EncodeSet::path);
                    }
                    break;
                }
                case State::opaque_path:
                    if (begin_query_or_fragment(c, url, state)) break;
                    if (c == ' ') {
                        // Only a space directly before '?' or '#' is escaped: "web:a  ?q" gives
                        // "web:a %20?q".
                        url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
                    } else if (c != kEof) {
                        encode_into(url.path[0], c, EncodeSet::c0);
                    }
                    break;
                case State::query:
                    // The query is encoded when it ends, with the set its scheme calls for: in a
                    // special URL an apostrophe becomes "%27", in others it stays.
                    if (c == '#' || c == kEof) {
                        *url.query += encode(buffer, special() ? EncodeSet::special_query : EncodeSet::query);
                        buffer.clear();
                        begin_query_or_fragment(c, url, state);
                    } else {
                        buffer += c;
                    }
                    break;
                case State::fragment:
                    if (c != kEof) encode_into(*url.fragment, c, EncodeSet::fragment);
                    break;
            }
            if (p >= n) break;
        }
        return true;
    }

private:
    // At '?' or '#' the query or the fragment begins, empty; false for any other character.
    static bool begin_query_or_fragment(char32_t c, Parts& url, State& state) {
        if (c == '?') {
            url.query = std::string();
            state = State::query;
        } else if (c == '#') {
            url.fragment = std::string();
            state = State::fragment;
        } else {
            return false;
        }
        return true;
    }

    // Takes the authority alone. The path and query are left to the calling state, since the
    // relative states treat them differently.
    static void copy_authority(const Parts& from, Parts& to) {
        to.username = from.username;
        to.password = from.password;
        to.host = from.host;
        to.port = from.port;
    }
};

// --- Url -----------------------------------------------------------------------

Url::Url(Parts parts) : parts_(std::move(parts)) { refresh(); }

// Rebuilds href_ and the position of the path within it from parts_. Views returned earlier by
// path() must not be used afterwards, because the string they point into is replaced.
void Url::refresh() {
    std::string out = parts_.scheme + ":";
    if (parts_.host) {
        out += "//";
        if (!parts_.username.empty() || !parts_.password.empty()) {
            out += parts_.username;
            if (!parts_.password.empty()) out += ":" + parts_.password;
            out += '@';
        }
        out += *parts_.host;
        if (parts_.port) out += ":" + std::to_string(*parts_.port);
    } else if (!parts_.opaque_path && parts_.path.size() > 1 && parts_.path[0].empty()) {
        out += "/.";  // keeps "//" at the start of the path from reading as a host
    }
    // Taken after the "/." marker, so path() leaves the marker out: the segments "" and "b"
    // without a host are written "web:/.//b", and path() is "//b".
    path_pos_ = out.size();
    if (parts_.opaque_path) {
        out += parts_.path.empty() ? std::string() : parts_.path[0];
    } else {
        // Each segment brings its own slash, so one empty segment gives "/" and no segments give
        // an empty path.
        for (const auto& segment : parts_.path) out += "/" + segment;
    }
    path_len_ = out.size() - path_pos_;
    if (parts_.query) out += "?" + *parts_.query;
    if (parts_.fragment) out += "#" + *parts_.fragment;
    href_ = std::move(out);
}

std::optional<Url> Url::parse(std::string_view text) { return UrlParser::parse(text, nullptr); }

std::optional<Url> Url::join(std::string_view relative) const { return UrlParser::parse(relative, &parts_); }

std::string_view Url::scheme() const { return parts_.scheme; }
std::string_view Url::username() const { return parts_.username; }

std::optional<std::string_view> Url::password() const {
    if (parts_.password.empty()) return std::nullopt;
    return std::string_view(parts_.password);
}

std::optional<std::string_view> Url::host() const {
    if (!parts_.host) return std::nullopt;
    return std::string_view(*parts_.host);
}

std::optional<std::uint16_t> Url::port() const { return parts_.port; }

// Points into href_, so the view lasts only until the next setter call or the end of the Url.
std::string_view Url::path() const { return std::string_view(href_).substr(path_pos_, path_len_); }

std::optional<std::string_view> Url::query() const {
    if (!parts_.query) return std::nullopt;
    return std::string_view(*parts_.query);
}

std::optional<std::string_view> Url::fragment() const {
    if (!parts_.fragment) return std::nullopt;
    return std::string_view(*parts_.fragment);
}

bool Url::is_special() const { return is_special_scheme(parts_.scheme); }

QueryPairs Url::query_pairs() const {
    if (!parts_.query) return {};
    return form_decode(*parts_.query);
}

void Url::set_query_pairs(const QueryPairs& pairs) {
    auto text = form_encode(pairs);
    // No pairs removes the query along with its '?', whereas set_query("") keeps a bare '?'.
    if (text.empty()) parts_.query.reset();
    else parts_.query = std::move(text);
    refresh();
}

void Url::set_query(std::optional<std::string_view> query) {
    // Expects the text without its leading '?', since a '?' given here becomes part of the query.
    // A '#' is escaped to "%23" and so cannot start a fragment.
    if (!query) parts_.query.reset();
    else parts_.query = encode(decode_lossy(*query), is_special() ? EncodeSet::special_query : EncodeSet::query);
    refresh();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
    // No value removes the '#' too; an empty one leaves a bare '#' at the end.
    if (!fragment) parts_.fragment.reset();
    else parts_.fragment = encode(decode_lossy(*fragment), EncodeSet::fragment);
    refresh();
}

void Url::set_path(std::string_view path) {
    // An opaque path has no segments to replace, so the call leaves the URL unchanged.
    if (parts_.opaque_path) return;
    UrlParser::reparse_path(path, parts_);
    refresh();
}

std::string Url::origin() const {
    if (parts_.scheme == "blob") {
        auto inner = Url::parse(path());
        if (inner && (inner->scheme() == "https" || inner->scheme() == "http")) return inner->origin();
        return "null";
    }
    // Schemes without a default port, "file" among them, have no origin to compare and give
    // "null". A default port never appears below, as the parser does not store it.
    if (!default_port(parts_.scheme) || !parts_.host) return "null";
    std::string out = parts_.scheme + "://" + *parts_.host;
    if (parts_.port) out += ":" + std::to_string(*parts_.port);
    return out;
}

// --- application/x-www-form-urlencoded ------------------------------------------

QueryPairs form_decode(std::string_view text) {
    QueryPairs pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto amp = text.find('&', start);
        auto piece = text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        start = amp == std::string_view::npos ? text.size() + 1 : amp + 1;
        // Pieces left empty by "&&", by an '&' at either end or by empty text give no pair. A lone
        // "=" is not empty and gives a pair of two empty strings.
        if (piece.empty()) continue;
        // Only the first '=' splits: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty
        // value.
        auto eq = piece.find('=');
        std::string name(piece.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        // Plus signs must become spaces before the escapes are decoded; otherwise an escaped plus
        // would be lost as well. "a+b%2Bc" gives "a b+c".
        for (char& ch : name) ch = ch == '+' ? ' ' : ch;
        for (char& ch : value) ch = ch == '+' ? ' ' : ch;
        // Escapes can decode to bytes that are not UTF-8, such as "%FF", so the lossy conversion
        // has to come after the decoding.
        pairs.emplace_back(utf8::lossy(percent_decode(name)), utf8::lossy(percent_decode(value)));
    }
    return pairs;
}

std::string form_encode_component(std::string_view text) {
    std::string out;
    utf8::for_each_char(text, [&out](char32_t c) {
        // A space is written as '+', and a real plus as "%2B" through the form set, so form_decode
        // can tell them apart.
        if (c == ' ') out += '+';
        else encode_into(out, c, EncodeSet::form);
    });
    return out;
}

std::string form_encode(const QueryPairs& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Each pair writes at least its '=', so out is empty only before the first one, and even a
        // pair of empty strings is separated from the next.
        if (!out.empty()) out += '&';
        out += form_encode_component(name);
        out += '=';
        out += form_encode_component(value);
    }
    return out;
}

}  // namespace halvorin
