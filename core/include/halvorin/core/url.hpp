#pragma once
// URLs with WHATWG results for the schemes the shell uses (https, http and the
// shell's own non-special schemes). Boost.URL parses IPv6 literals; the rest
// follows the WHATWG parsing steps, which RFC 3986 parsers do not give.
//
// Parsing normalises as WHATWG does: scheme lower-cased; for special schemes the
// host is lower-cased, the default port dropped, an empty path becomes "/";
// dot segments (also written %2e) are removed; non-ASCII in path, query and
// fragment is percent-encoded. An empty query ("?") is kept as present-and-empty
// and has no pairs. International host names are mapped to their punycode
// form as the web does (UTS #46, non-transitional).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvorin {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class Url {
public:
    // Parses an absolute URL; nothing when it does not parse.
    static std::optional<Url> parse(std::string_view text);
    // Resolves `relative` against this URL (WHATWG join).
    std::optional<Url> join(std::string_view relative) const;

    const std::string& href() const { return href_; }       // serialised form
    std::string_view scheme() const;                        // "https" (no ':')
    std::string_view username() const;                      // "" when none
    std::optional<std::string_view> password() const;       // none when empty
    std::optional<std::string_view> host() const;           // serialised host
    std::optional<std::uint16_t> port() const;              // none when default/absent
    std::string_view path() const;                          // serialised path
    std::optional<std::string_view> query() const;          // without '?', may be ""
    std::optional<std::string_view> fragment() const;       // without '#', may be ""
    bool is_special() const;                                // http, https, ws, wss, ftp, file

    // Query pairs, form-decoded ("+" is a space). No query or "?" gives none.
    QueryPairs query_pairs() const;
    // Replaces the query with the form-encoded pairs; no pairs removes the query
    // (as URLSearchParams does).
    void set_query_pairs(const QueryPairs& pairs);
    // The text (without '?') is percent-encoded as the parser would; nothing
    // removes the query, "" leaves a bare "?".
    void set_query(std::optional<std::string_view> query);
    // The text (without '#') is percent-encoded as the parser would; nothing
    // removes the fragment.
    void set_fragment(std::optional<std::string_view> fragment);
    // Parses the text as a path (dot segments removed, '?' and '#' encoded);
    // no change to a URL with an opaque path.
    void set_path(std::string_view path);

    // WHATWG origin serialisation: "scheme://host[:port]" for http(s), ws(s) and
    // ftp (and a blob: of those), "null" otherwise.
    std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend class UrlParser;

    // The URL record as the WHATWG parser builds it; every text already encoded.
    struct Parts {
        std::string scheme;
        std::string username;
        std::string password;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
        bool opaque_path = false;
        std::vector<std::string> path;  // segments, or the single opaque path
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };

    explicit Url(Parts parts);
    void refresh();  // serialises parts_ into href_

    Parts parts_;
    std::string href_;
    std::size_t path_pos_ = 0;  // the path inside href_
    std::size_t path_len_ = 0;
};

// application/x-www-form-urlencoded as WHATWG defines it.
QueryPairs form_decode(std::string_view text);
std::string form_encode(const QueryPairs& pairs);
std::string form_encode_component(std::string_view text);

}  // namespace halvorin
