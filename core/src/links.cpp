/*
 * Turns link text into an app slug plus an in-app path, builds page URLs the other way round, and
 * sorts navigations into classes. Text passes a size and character gate first, is then parsed, and
 * the host is compared both as written and as parsed, so a host that the parser reads differently
 * from its spelling does not match. resolve_link picks a branch by scheme and host, and
 * check_in_app_path is the shared gate for paths. The functions keep no state between calls and
 * report a failed check as nullopt, false or Refused.
 */
#include "halvorin/core/links.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "halvorin/core/broker.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin {

namespace {

// The text up to (not including) the first of the given characters.
std::string_view up_to_first(std::string_view text, std::string_view stops) {
    // With no stop character present, find_first_of gives npos and substr keeps the whole text.
    return text.substr(0, text.find_first_of(stops));
}

bool is_link_sized(std::string_view text) { return text.size() <= kMaxLinkBytes && passes_link_chars(text); }

// A password that is present but empty still counts, since only its presence is tested.
bool has_credentials_or_port(const Url& url) {
    return !url.username().empty() || url.password().has_value() || url.port().has_value();
}

// The slug of a path of the form "/slug" or "/slug/": nothing for any other shape.
std::optional<std::string> sole_slug_segment(const Url& url) {
    std::string_view path = url.path();
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    auto slash = path.find('/');
    // A slash may only be the last character: "/notes/" yields "notes", while "/notes/a" and
    // "/notes//" are refused.
    if (slash != std::string_view::npos && slash + 1 != path.size()) return std::nullopt;
    return check_slug(path.substr(0, slash));
}

// The path with "?" and the query as serialised, when the URL has a query.
std::string path_and_query(const Url& url) {
    std::string out(url.path());
    // A query that is present but empty still adds the "?".
    if (auto query = url.query()) {
        out += '?';
        out += *query;
    }
    return out;
}

bool is_token_part(std::string_view part) {
    if (part.size() < 8 || part.size() > 64) return false;
    return std::all_of(part.begin(), part.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

// "." or ".." once every "%2e" (already lower-cased) is read as ".".
bool is_dot_piece(std::string_view piece) {
    // Counts dots, whichever way they are written: ".%2e" counts two and matches, "..." counts
    // three and does not, and an empty piece counts none.
    std::size_t dots = 0;
    for (std::size_t i = 0; i < piece.size(); ++dots) {
        if (piece[i] == '.') i += 1;
        else if (piece.substr(i, 3) == "%2e") i += 3;
        else return false;
    }
    return dots == 1 || dots == 2;
}

// Accepts the shapes "en" and "pt-br", in lower case only. The size tests come first so that the
// indexing stays in range.
bool is_language_segment(std::string_view s) {
    auto lower_pair = [s](std::size_t at) { return is_ascii_lower(s[at]) && is_ascii_lower(s[at + 1]); };
    if (s.size() == 2) return lower_pair(0);
    return s.size() == 5 && lower_pair(0) && s[2] == '-' && lower_pair(3);
}

std::optional<AppLink> resolve_deep_link(const Url& url) {
    if (url.host() != std::optional<std::string_view>("open")) return std::nullopt;
    auto slug = sole_slug_segment(url);
    if (!slug) return std::nullopt;
    std::optional<std::string> path;
    for (auto& [key, value] : url.query_pairs()) {
        if (key != "path") continue;
        // A second "path" key refuses the link, so the result never depends on which of the two is
        // picked. Other keys are ignored.
        if (path) return std::nullopt;
        path = std::move(value);
    }
    // A missing path opens the app at "/", but a path that is given and fails its check refuses
    // the whole link.
    if (!path) return AppLink{std::move(*slug), "/"};
    auto checked = check_in_app_path(*path);
    if (!checked) return std::nullopt;
    return AppLink{std::move(*slug), std::move(*checked)};
}

std::optional<AppLink> resolve_site_link(const AppHostConfig& config, std::string_view link, const Url& url) {
    if (link.size() < 8) return std::nullopt;
    // Compares the authority byte for byte as written, so a port, user info or different letter
    // case in the link makes it fail.
    if (up_to_first(link.substr(8), "/?#") != config.service_domain) return std::nullopt;
    if (url.host() != std::optional<std::string_view>(config.service_domain)) return std::nullopt;
    auto slug = sole_slug_segment(url);
    if (!slug) return std::nullopt;
    // Dereferencing is sound because site_link_path returns a value on both of its branches.
    return AppLink{std::move(*slug), *site_link_path(url.query())};
}

}  // namespace

// WHATWG URL parsing reads "\" as "/" in https URLs and drops tabs and line feeds, so text with
// these characters could parse into something other than what it shows.
bool is_refused_link_char(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || utf8::is_white_space(c) || c == U'\\';
}

// Text that is not UTF-8 cannot be read as characters and is refused with them.
bool passes_link_chars(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = utf8::next(text, pos);
        if (!c || is_refused_link_char(*c)) return false;
    }
    return true;
}

// Returns the text unchanged when it passes; the lower-cased copy serves only the checks.
std::optional<std::string> check_in_app_path(std::string_view text) {
    if (text.empty() || text.size() > kMaxInAppPathBytes) return std::nullopt;
    // "//name" at the start would be read as a host rather than a path, and browsers treat "/\"
    // the same way.
    if (text[0] != '/' || text.starts_with("//") || text.starts_with("/\\")) return std::nullopt;
    if (!passes_link_chars(text)) return std::nullopt;
    // Dot pieces matter only in the path, so the query and fragment are cut off: "/a?x=/../b"
    // passes, while "/a/%2E%2e/b" is refused.
    const std::string path = ascii_lower(up_to_first(up_to_first(text, "?"), "#"));
    for (std::string_view piece : split(path, '/')) {
        // An encoded separator would slip through the split at "/" and turn into a real one if
        // decoded later.
        for (auto bad : {"%2f", "%5c", "%00"}) {
            if (piece.find(bad) != std::string_view::npos) return std::nullopt;
        }
        if (is_dot_piece(piece)) return std::nullopt;
    }
    return std::string(text);
}

// The scheme matches in any letter case, but the authority comes back exactly as written, with any
// user info and port. The view points into url_text, which must outlive it.
std::optional<std::string_view> https_authority(std::string_view url_text) {
    if (url_text.size() < 8 || ascii_lower(url_text.substr(0, 8)) != "https://") return std::nullopt;
    return up_to_first(url_text.substr(8), "/?#");
}

std::optional<std::string> app_slug_of_host(std::string_view apps_domain, std::string_view host) {
    // A host no longer than the domain is refused first, which keeps the subtraction below from
    // wrapping around.
    if (host.size() <= apps_domain.size() || !host.ends_with(apps_domain)) return std::nullopt;
    // Index of the character just before the domain. For "notes.apps.test" under "apps.test" it is
    // 15 - 9 - 1 = 5, a dot, which leaves "notes"; in "notesapps.test" index 4 is "s", so the host
    // is refused.
    auto label_end = host.size() - apps_domain.size() - 1;
    if (host[label_end] != '.') return std::nullopt;
    return check_slug(host.substr(0, label_end));
}

std::optional<std::string> app_slug_of_origin(std::string_view apps_domain, std::string_view url_text) {
    if (!is_link_sized(url_text)) return std::nullopt;
    auto authority = https_authority(url_text);
    if (!authority) return std::nullopt;
    auto slug = app_slug_of_host(apps_domain, *authority);
    if (!slug) return std::nullopt;
    auto url = Url::parse(url_text);
    if (!url || url->scheme() != "https" || has_credentials_or_port(*url)) return std::nullopt;
    // The parsed host must equal the authority as written, so any rewriting by the parser, such as
    // lower-casing, refuses the URL.
    if (url->host() != authority) return std::nullopt;
    return slug;
}

// Accepts the service domain itself and names of any depth below the apps domain, but not the bare
// apps domain. Only the host is lower-cased, so the configured domains must already be lower case
// to match.
bool host_is_within(const AppHostConfig& config, std::string_view host) {
    std::string lowered = ascii_lower(host);
    if (lowered == config.service_domain) return true;
    const auto& apps = config.apps_domain;
    return lowered.size() > apps.size() + 1 && lowered.ends_with(apps) &&
           lowered[lowered.size() - apps.size() - 1] == '.';
}

bool is_service_auth_link(const AppHostConfig& config, const Url& url) {
    auto host = url.host();
    if (!host || !host_is_within(config, *host)) return false;
    // The path rules apply to app hosts only; on the service domain just the "from=signin" pair
    // counts.
    if (ascii_lower(*host) != config.service_domain) {
        std::string path = ascii_lower(url.path());
        // Testing the exact path and the form with a trailing slash keeps "/authors" from
        // matching.
        if (path == "/auth" || path.starts_with("/auth/") || path == "/share-target" ||
            path.starts_with("/share-target/")) {
            return true;
        }
    }
    for (const auto& [key, value] : url.query_pairs()) {
        if (key == "from" && value == "signin") return true;
    }
    return false;
}

std::optional<AppLink> resolve_link(const AppHostConfig& config, std::string_view link) {
    if (!is_link_sized(link)) return std::nullopt;
    auto url = Url::parse(link);
    if (!url || has_credentials_or_port(*url)) return std::nullopt;
    if (url->scheme() == "halvorin") return resolve_deep_link(*url);
    if (url->scheme() != "https") return std::nullopt;
    // App hosts are tried before the service domain. Once a slug is found, a bad path refuses the
    // link instead of falling through to the site branch. Any fragment is dropped, because
    // path_and_query leaves it out.
    if (auto slug = app_slug_of_origin(config.apps_domain, link)) {
        auto path = check_in_app_path(path_and_query(*url));
        if (!path) return std::nullopt;
        return AppLink{std::move(*slug), std::move(*path)};
    }
    return resolve_site_link(config, link, *url);
}

// Never returns nullopt: query "a=1" gives "/?a=1", and a query that is absent or fails the path
// check gives "/".
std::optional<std::string> site_link_path(std::optional<std::string_view> query) {
    if (query) {
        std::string path = "/?";
        path += *query;
        if (check_in_app_path(path)) return path;
    }
    return std::string("/");
}

std::string app_origin(std::string_view apps_domain, std::string_view slug) {
    std::string origin = "https://";
    origin.append(slug).append(".").append(apps_domain);
    return origin;
}

std::optional<Url> app_page_url(std::string_view apps_domain, std::string_view slug,
                                std::optional<std::string_view> path) {
    std::string in_app = "/";
    if (path) {
        auto checked = check_in_app_path(*path);
        if (!checked) return std::nullopt;
        in_app = std::move(*checked);
    }
    auto url = Url::parse(app_origin(apps_domain, slug) + in_app);
    if (!url) return std::nullopt;
    // Puts "from=shell" first and drops any "from" pair in the path, so "/a?x=1&from=signin" ends
    // up with from=shell and x=1.
    QueryPairs pairs{{"from", "shell"}};
    for (auto& pair : url->query_pairs()) {
        if (pair.first != "from") pairs.push_back(std::move(pair));
    }
    url->set_query_pairs(pairs);
    // Checks the finished URL again, since the slug was joined in unchecked and the new query may
    // have pushed the link past its size limit.
    auto origin_slug = app_slug_of_origin(apps_domain, url->href());
    if (!origin_slug || *origin_slug != slug) return std::nullopt;
    return url;
}

// The text is appended unescaped after the slash, so a leading "/" in it would be doubled.
std::string service_page_url(const AppHostConfig& config, std::string_view text) {
    std::string out = "https://";
    out += config.service_domain;
    out += '/';
    out += text;
    return out;
}

namespace {

// The parsed URL when it is a page of the service (see is_service_url).
std::optional<Url> parse_service_url(std::string_view host, bool development, std::string_view url_text) {
    auto url = Url::parse(url_text);
    if (!url || !url->username().empty() || url->password()) return std::nullopt;
    if (url->scheme() == "https" && url->host() == host && !url->port()) return url;
    // Outside development only the https form above counts. In development, http on a local host
    // with port 3000 is accepted as well.
    if (!development || url->scheme() != "http") return std::nullopt;
    auto url_host = url->host();
    bool local = url_host == std::optional<std::string_view>("localhost") ||
                 url_host == std::optional<std::string_view>("127.0.0.1");
    if (local && url->port() == std::optional<std::uint16_t>(3000)) return url;
    return std::nullopt;
}

}  // namespace

bool is_service_url(std::string_view host, bool development, std::string_view url_text) {
    return parse_service_url(host, development, url_text).has_value();
}

bool is_pricing_or_account_page(std::string_view host, bool development, std::string_view url_text) {
    auto url = parse_service_url(host, development, url_text);
    if (!url) return false;
    // This fragment is enough on any service page, whatever the path.
    if (url->fragment() == std::optional<std::string_view>("topup")) return true;
    std::vector<std::string_view> segments = split(url->path(), '/');
    // Leading, trailing and doubled slashes leave empty pieces. Once they are gone, "/en/pricing/"
    // is "en", "pricing", and skipping the language makes "pricing" the segment to test.
    std::erase(segments, std::string_view());
    std::size_t at = !segments.empty() && is_language_segment(segments[0]) ? 1 : 0;
    if (at >= segments.size()) return false;
    auto segment = segments[at];
    return segment == "checkout" || segment == "pricing" || segment == "account";
}

// The label must match whole, at any position: "a.halvorin.test" has it, "my-halvorin.test" does
// not.
bool has_reserved_label(std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    const auto labels = split(host, '.');
    return std::find(labels.begin(), labels.end(), "halvorin") != labels.end();
}

NavigationClass classify_navigation(const AppHostConfig& config, std::string_view window_slug,
                                    std::string_view url_text) {
    if (!is_link_sized(url_text)) return navigation::Refused{};
    auto url = Url::parse(url_text);
    if (!url || url->scheme() != "https") return navigation::Refused{};
    auto authority = https_authority(url_text);
    // Looks for "@" in the raw text too, because empty user info may leave no trace in the parsed
    // URL.
    if (!authority || authority->find('@') != std::string_view::npos) return navigation::Refused{};
    if (!url->username().empty() || url->password() || !url->host()) return navigation::Refused{};
    auto host = *url->host();
    // Hosts without the reserved label leave here, so the port and spelling rules below bind only
    // hosts that carry it.
    if (!has_reserved_label(host)) return navigation::OtherPage{*url};
    // WHATWG parsing drops a default port, so a written ":443" shows up only in the raw authority.
    if (url->port() || authority->find(':') != std::string_view::npos) return navigation::Refused{};
    if (*authority != host) return navigation::Refused{};
    std::string own = std::string(window_slug) + "." + config.apps_domain;
    if (*authority == own) return navigation::OwnOrigin{};
    if (*authority == config.service_domain) {
        if (url->path() == kAuthorizePath) return navigation::Authorize{*url};
        return navigation::OtherPage{*url};
    }
    if (app_slug_of_host(config.apps_domain, *authority)) return navigation::OtherPage{*url};
    // A host with the reserved label that is neither the service nor an app is refused by default.
    return navigation::Refused{};
}

std::optional<HandoffToken> parse_handoff_token(std::string_view text) {
    std::array<std::string_view, 4> parts;
    std::size_t count = 0, start = 0;
    while (true) {
        auto dot = text.find('.', start);
        // Stops a fifth part before it would be written past the end of the array.
        if (count == parts.size()) return std::nullopt;
        parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // The form is "v1", two token parts and a final "0" or "1", joined by dots.
    if (count != 4 || parts[0] != "v1" || !is_token_part(parts[1]) || !is_token_part(parts[2])) return std::nullopt;
    if (parts[3] != "0" && parts[3] != "1") return std::nullopt;
    return HandoffToken{std::string(parts[1]), std::string(parts[2]), std::string(parts[3])};
}

// Keeps the token as its original text and passes the time through unchecked; the parse serves
// only as validation.
std::optional<HandoffValue> check_handoff_token(std::string_view text, std::int64_t stored_at_ms) {
    if (!parse_handoff_token(text)) return std::nullopt;
    return HandoffValue{std::string(text), stored_at_ms};
}

}  // namespace halvorin
