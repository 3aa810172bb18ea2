/*
 * Turns a downloaded app catalogue into a checked, compact text and keeps it with its etag and
 * lifetimes, in memory and in a file. apply_catalog_answer is the way in for server answers: a 200
 * goes through sanitize_catalog and replaces the cache, a 304 renews the times of the one held.
 * sanitize_catalog streams the JSON through CatalogFilter, which drops bad entries one by one,
 * while a fault in the outer document refuses the whole. The cache is written as one JSON record,
 * and reading it back runs the stored body through the same check.
 */
#include "halvorin/core/catalog_cache.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "halvorin/core/files.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin {

namespace {

constexpr std::size_t kMaxNameChars = 80;
constexpr std::array<std::string_view, 3> kInstallables = {"web", "browser", "standalone"};

// Takes exactly "#" and six digits: "#1a2b3c" passes, "#1A2B3C" and "#abc" do not.
bool is_lower_hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (char c : text.substr(1)) {
        if (!is_lower_hex_digit(c)) return false;
    }
    return true;
}

bool is_known_installable(std::string_view text) {
    for (auto known : kInstallables) {
        if (text == known) return true;
    }
    return false;
}

// The icon lies on the entry's own app origin, with a plain path after it.
bool is_icon_on_own_origin(std::string_view icon, std::string_view slug, std::string_view apps_domain) {
    const std::string origin = app_origin(apps_domain, slug);
    // Something must follow the origin, which also makes path.front() valid below.
    if (icon.size() <= origin.size() || !icon.starts_with(origin)) return false;
    std::string_view path = icon.substr(origin.size());
    if (path.front() != '/') return false;
    if (path.find_first_of("\\?#") != std::string_view::npos) return false;
    return !utf8::has_control(path);
}

// Trimming serves the blank test alone; the length limit counts the untrimmed name, and the entry
// keeps its spaces.
bool is_acceptable_name(std::string_view name) {
    if (utf8::trim(name).empty()) return false;
    return utf8::count_chars(name) <= kMaxNameChars && !utf8::has_control(name);
}

// The returned view points into buffer, so it holds only until the buffer is next changed.
std::string_view ascii_lower_into(std::string& buffer, std::string_view text) {
    buffer.assign(text);
    for (char& c : buffer) c = ascii_lower(c);
    return buffer;
}

// An unsigned decimal with an optional leading "+"; nothing for anything else.
std::optional<std::uint64_t> read_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for 64 bits lands here and gives nothing rather than a wrapped value.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A clock set before 1970 is stored as 0; a plain cast would turn -1 into 18446744073709551615.
std::uint64_t wall_ms_or_zero(std::int64_t now_ms) { return now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms); }

// For the kinds that carry no HTTP status; to_string prints the status for Status alone.
CatalogError catalog_error(CatalogErrorKind kind) { return CatalogError{kind, 0}; }

}  // namespace

std::string to_string(const CatalogError& error) {
    switch (error.kind) {
        case CatalogErrorKind::TooLarge: return "TooLarge";
        case CatalogErrorKind::NotJson: return "NotJson";
        case CatalogErrorKind::BadShape: return "BadShape";
        case CatalogErrorKind::NothingCached: return "NothingCached";
        case CatalogErrorKind::Status: return "Status(" + std::to_string(error.status) + ")";
    }
    return "BadShape";
}

// The views in the result borrow from entry, which must outlive them unchanged. A missing or
// non-string member gives nothing for the whole entry, while members not asked for are ignored.
std::optional<EntryCheck> read_entry_check(const json::Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto text_member = [&](const char* name) -> std::optional<std::string_view> {
        auto it = entry.find(name);
        if (it == entry.end() || !it->is_string()) return std::nullopt;
        return std::string_view(it->get_ref<const std::string&>());
    };
    auto slug = text_member("slug");
    auto name = text_member("name");
    auto icon = text_member("icon");
    auto theme = text_member("themeColor");
    auto installable = text_member("installable");
    if (!slug || !name || !icon || !theme || !installable) return std::nullopt;
    return EntryCheck{*slug, *name, *icon, *theme, *installable};
}

// Decides whether one entry is kept and, on success, records its slug in kept_slugs. Of several
// entries with the same slug the first that passes wins: a broken one does not block a good one
// after it, and a later good one is refused as a duplicate.
bool check_entry(const json::Json& entry, std::string_view apps_domain, SlugSet& kept_slugs) {
    auto fields = read_entry_check(entry);
    if (!fields) return false;
    if (!check_slug(fields->slug)) return false;
    if (!is_lower_hex_colour(fields->themeColor)) return false;
    if (!is_known_installable(fields->installable)) return false;
    // A "web" entry must leave its icon empty; the other two kinds must have one on their own
    // origin. The slug has already passed check_slug, so it can be used to build that origin.
    if (fields->installable == "web") {
        if (!fields->icon.empty()) return false;
    } else if (!is_icon_on_own_origin(fields->icon, fields->slug, apps_domain)) {
        return false;
    }
    if (!is_acceptable_name(fields->name)) return false;
    // Only entries that pass every other test claim their slug.
    return kept_slugs.emplace(fields->slug).second;
}

namespace {

// One pass over the parser's events under the strict reader's rules. The
// catalogue's outer level is built as usual, but each element of its "entries"
// array is built alone, checked, written out when kept and let go, so the whole
// document is never held nor walked twice.
class CatalogFilter {
public:
    using number_integer_t = json::Json::number_integer_t;
    using number_unsigned_t = json::Json::number_unsigned_t;
    using number_float_t = json::Json::number_float_t;
    using string_t = json::Json::string_t;
    using binary_t = json::Json::binary_t;

    // Keeps only a view of the domain, so the caller's text must outlive the filter. Reserving the
    // input's size spares most regrowth of the kept text.
    CatalogFilter(std::string_view apps_domain, std::size_t text_bytes) : apps_domain_(apps_domain) {
        kept_text_.reserve(text_bytes);
    }

    // This and the other value events follow one pattern: inside "entries" the event goes to the
    // entry builder, and entry_event looks for a finished element; elsewhere it goes to the outer
    // builder, and outer_value clears the entries flag.
    bool null() { return in_entry() ? entry_event(entry_builder_.null()) : outer_value(outer_builder_.null()); }
    bool boolean(bool value) {
        return in_entry() ? entry_event(entry_builder_.boolean(value)) : outer_value(outer_builder_.boolean(value));
    }
    bool number_integer(number_integer_t value) {
        return in_entry() ? entry_event(entry_builder_.number_integer(value))
                          : outer_value(outer_builder_.number_integer(value));
    }
    bool number_unsigned(number_unsigned_t value) {
        return in_entry() ? entry_event(entry_builder_.number_unsigned(value))
                          : outer_value(outer_builder_.number_unsigned(value));
    }
    bool number_float(number_float_t value, const string_t& token) {
        return in_entry() ? entry_event(entry_builder_.number_float(value, token))
                          : outer_value(outer_builder_.number_float(value, token));
    }
    bool string(string_t& value) {
        return in_entry() ? entry_event(entry_builder_.string(value)) : outer_value(outer_builder_.string(value));
    }
    // JSON text has no binary values, so this event is refused.
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t size) {
        return in_entry() ? entry_event(entry_builder_.start_object(size))
                          : outer_value(outer_builder_.start_object(size));
    }
    bool key(string_t& name) {
        // A key cannot complete an element, so it skips entry_event.
        if (in_entry()) return entry_builder_.key(name);
        // The depth test limits the match to the top-level object: in {"meta":{"entries":[]}} the
        // inner key arrives with two containers open and is treated as ordinary data.
        entries_next_ = outer_builder_.open_containers() == 1 && name == "entries";
        return outer_builder_.key(name);
    }
    bool end_object() { return in_entry() ? entry_event(entry_builder_.end_object()) : outer_builder_.end_object(); }
    bool start_array(std::size_t size) {
        if (in_entry()) return entry_event(entry_builder_.start_array(size));
        if (entries_next_) {
            entries_next_ = false;
            // Set for the events that follow; this opening bracket still belongs to the outer
            // builder. The outer catalogue therefore holds "entries" as an empty array, and
            // catalog_text puts the kept text in its place.
            in_entries_ = true;
            return outer_builder_.start_array(size);
        }
        return outer_value(outer_builder_.start_array(size));
    }
    bool end_array() {
        // With no container open in the entry builder, this bracket closes "entries" itself;
        // otherwise it closes an array within an element. For [[1],2] the first "]" ends the
        // element [1], and the second, after 2, ends the list.
        if (in_entries_ && entry_builder_.open_containers() == 0) {
            in_entries_ = false;
            return outer_builder_.end_array();
        }
        return in_entry() ? entry_event(entry_builder_.end_array()) : outer_builder_.end_array();
    }

    // Returning false ends the parse, which sanitize_catalog reports as NotJson.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    json::Json& catalog() { return catalog_; }
    std::size_t entry_count() const { return entry_count_; }
    std::size_t dropped() const { return dropped_; }
    std::string& kept_text() { return kept_text_; }

private:
    // Inside the "entries" array every event belongs to one of its elements.
    bool in_entry() const { return in_entries_; }

    // Any other value where "entries" stands is left to the shape check.
    bool outer_value(bool accepted) {
        entries_next_ = false;
        return accepted;
    }

    // After an event handed to the entry builder: a whole element is checked.
    bool entry_event(bool accepted) {
        if (!accepted) return false;
        // A scalar element opens no container and so is complete at once; an object or array is
        // complete when its last bracket brings the count back to 0.
        if (entry_builder_.open_containers() == 0) take_entry();
        return true;
    }

    // Writes a kept element straight to kept_text_ with all its members, including ones
    // check_entry did not look at. Elements that are not objects count as entries too and end up
    // in dropped_.
    void take_entry() {
        // Past the limit the catalogue is refused; the rest is only read through.
        if (++entry_count_ <= kMaxCatalogEntries) {
            if (check_entry(entry_, apps_domain_, kept_slugs_)) {
                if (!kept_text_.empty()) kept_text_ += ',';
                kept_text_ += json::dump_compact(entry_);
            } else {
                ++dropped_;
            }
        }
        // Frees the element before the next one is built into the same variable, so one entry at
        // most is held at a time.
        entry_ = nullptr;
    }

    std::string_view apps_domain_;
    json::Json catalog_;
    json::StrictBuilder<json::Json> outer_builder_{catalog_};
    // Elements of "entries" sit inside the catalogue object and the array.
    json::Json entry_;
    // entry_ is declared before the builder that is handed it, so it is constructed first and
    // destroyed last; keep that order. The same goes for catalog_ and outer_builder_.
    json::StrictBuilder<json::Json> entry_builder_{entry_, 2};
    bool entries_next_ = false;
    bool in_entries_ = false;
    std::size_t entry_count_ = 0;
    std::size_t dropped_ = 0;
    SlugSet kept_slugs_;
    std::string kept_text_;
};

// The strict reader's refusals before the parser runs: the library skips a
// leading byte order mark and stops at a NUL byte after a complete value.
bool read_events(std::string_view text, CatalogFilter& filter) {
    if (text.starts_with("\xEF\xBB\xBF") || json::holds_nul_byte(text)) return false;
    // An exception thrown while an event is handled, for instance when an entry is written out,
    // becomes a plain refusal as well.
    try {
        return json::Json::sax_parse(text.begin(), text.end(), &filter);
    } catch (const std::exception&) {
        return false;
    }
}

// The catalogue as the compact writer gives it (members sorted by name), with
// the kept entries' text standing as "entries".
std::string catalog_text(const json::Json& catalog, std::string_view kept_entries) {
    std::string text;
    text.reserve(kept_entries.size() + 64);
    text += '{';
    bool first = true;
    for (auto member = catalog.begin(); member != catalog.end(); ++member) {
        if (!first) text += ',';
        first = false;
        // The name goes through the JSON writer so that quotes and other special characters in it
        // are escaped.
        text += json::dump_compact(json::Json(member.key()));
        text += ':';
        // The outer value of "entries" is the empty array left by the filter. With kept text A,B
        // and a member "version" of 1, the result is {"entries":[A,B],"version":1}.
        if (member.key() == "entries") {
            text += '[';
            text += kept_entries;
            text += ']';
        } else {
            text += json::dump_compact(*member);
        }
    }
    text += '}';
    return text;
}

}  // namespace

// Bad entries are dropped and counted, but a fault in the document itself refuses it all: too many
// bytes, then text the strict reader rejects, then a wrong outer shape. The size is tested first
// so that an oversized text is never parsed. An empty "entries" array is accepted.
Result<SanitizedCatalog, CatalogError> sanitize_catalog(std::string_view text, std::string_view apps_domain) {
    if (text.size() > kMaxCatalogBytes) return err(catalog_error(CatalogErrorKind::TooLarge));
    CatalogFilter filter(apps_domain, text.size());
    if (!read_events(text, filter)) return err(catalog_error(CatalogErrorKind::NotJson));
    const json::Json& catalog = filter.catalog();
    if (!catalog.is_object()) return err(catalog_error(CatalogErrorKind::BadShape));
    auto entries = catalog.find("entries");
    // The count includes dropped entries, so a list over the limit is refused even if few of its
    // entries would be kept.
    if (entries == catalog.end() || !entries->is_array() || filter.entry_count() > kMaxCatalogEntries) {
        return err(catalog_error(CatalogErrorKind::BadShape));
    }

    SanitizedCatalog result{catalog_text(catalog, filter.kept_text()), filter.dropped()};
    // Numbers can come out longer than they went in ("1E9"); a kept catalogue
    // must pass this check again when the cache file is loaded.
    if (result.text.size() > kMaxCatalogBytes) return err(catalog_error(CatalogErrorKind::TooLarge));
    return result;
}

// Takes printable ASCII in double quotes, with an optional "W/" in front: both "abc" in quotes and
// W/ followed by it pass.
bool is_valid_etag(std::string_view tag) {
    if (tag.size() < kMinEtagBytes || tag.size() > kMaxEtagBytes) return false;
    for (char c : tag) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) return false;
    }
    std::string_view rest = tag.starts_with("W/") ? tag.substr(2) : tag;
    // The size test is needed because a lone quote would otherwise serve as both its front and its
    // back.
    return rest.size() >= 2 && rest.front() == '"' && rest.back() == '"';
}

// Names are matched without regard to case, and unknown directives are skipped. "max-age=60,
// stale-while-revalidate=30" gives 60 and 30 as long as the caps allow them. A later directive
// overrides an earlier one of the same name, even when its number cannot be read.
CacheLifetimes cache_lifetimes(std::optional<std::string_view> cache_control) {
    if (!cache_control) return CacheLifetimes{};
    std::optional<std::uint64_t> max_age;
    std::optional<std::uint64_t> swr;
    std::string lowered;
    std::string_view rest = *cache_control;
    while (true) {
        std::size_t comma = rest.find(',');
        std::string_view directive = ascii_lower_into(lowered, utf8::trim(rest.substr(0, comma)));
        // Wins wherever it stands in the list, whatever lifetimes were read before it.
        if (directive == "no-store" || directive == "no-cache") return CacheLifetimes{0, 0};
        constexpr std::string_view kMaxAge = "max-age=";
        constexpr std::string_view kSwr = "stale-while-revalidate=";
        if (directive.starts_with(kMaxAge)) {
            max_age = read_unsigned(directive.substr(kMaxAge.size()));
        } else if (directive.starts_with(kSwr)) {
            swr = read_unsigned(directive.substr(kSwr.size()));
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // A missing or unreadable max-age falls back to the default, a missing or unreadable
    // stale-while-revalidate to 0. The caps apply to values the server sent.
    return CacheLifetimes{max_age ? std::min(*max_age, kMaxAgeCapS) : kDefaultMaxAgeS,
                          swr ? std::min(*swr, kSwrCapS) : 0};
}

// Changes the cache only on success: a refused body, a 304 with nothing held or any other status
// leaves it as it was. The flag in the result is true when the body was replaced and false when
// only its times were renewed.
Result<CatalogApplied, CatalogError> apply_catalog_answer(const CatalogAnswer& answer,
                                                          std::optional<CatalogCache>& cache,
                                                          std::string_view apps_domain, std::int64_t now_ms) {
    if (answer.status == 200) {
        auto sanitized = sanitize_catalog(answer.body, apps_domain);
        if (!sanitized) return err(sanitized.error());
        auto lifetimes = cache_lifetimes(answer.cacheControl);
        std::optional<std::string> etag;
        // A malformed etag is left out rather than failing the answer, so the catalogue is still
        // cached, just without a tag.
        if (answer.etag && is_valid_etag(*answer.etag)) etag = answer.etag;
        cache = CatalogCache{std::move(sanitized->text), std::move(etag), wall_ms_or_zero(now_ms),
                             lifetimes.max_age_s, lifetimes.swr_s};
        return CatalogApplied{true, sanitized->dropped};
    }
    if (answer.status == 304) {
        if (!cache) return err(catalog_error(CatalogErrorKind::NothingCached));
        // The lifetimes come from this answer alone: a 304 without the header does not keep the
        // earlier ones. Body and etag stay.
        auto lifetimes = cache_lifetimes(answer.cacheControl);
        cache->fetched_at_ms = wall_ms_or_zero(now_ms);
        cache->max_age_s = lifetimes.max_age_s;
        cache->swr_s = lifetimes.swr_s;
        return CatalogApplied{false, 0};
    }
    return err(CatalogError{CatalogErrorKind::Status, answer.status});
}

// Writes the five members that read_catalog_cache asks for; an absent etag becomes null instead of
// being left out.
std::string catalog_cache_json(const CatalogCache& cache) {
    json::OrderedJson record = json::OrderedJson::object();
    record["body"] = cache.body;
    record["etag"] = cache.etag ? json::OrderedJson(*cache.etag) : json::OrderedJson(nullptr);
    record["fetched_at_ms"] = cache.fetched_at_ms;
    record["max_age_s"] = cache.max_age_s;
    record["swr_s"] = cache.swr_s;
    return json::dump_compact(record);
}

// All or nothing: one member that is absent, of the wrong type or invalid discards the whole
// record. Unlike a server answer, a bad etag is fatal here, since apply_catalog_answer never
// stores one.
std::optional<CatalogCache> read_catalog_cache(std::string_view file_text, std::string_view apps_domain) {
    auto parsed = json::parse_strict(file_text);
    if (!parsed) return std::nullopt;
    // The indexes into f below follow the order of this list, f[0] being the body and f[4] swr_s.
    auto fields = json::record_fields(*parsed, {"body", "etag", "fetched_at_ms", "max_age_s", "swr_s"});
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    auto body = json::as_text(*f[0]);
    auto fetched_at = json::as_u64(*f[2]);
    auto max_age = json::as_u64(*f[3]);
    auto swr = json::as_u64(*f[4]);
    if (!body || !fetched_at || !max_age || !swr) return std::nullopt;
    std::optional<std::string> etag;
    if (!f[1]->is_null()) {
        auto tag = json::as_text(*f[1]);
        if (!tag || !is_valid_etag(*tag)) return std::nullopt;
        etag = std::string(*tag);
    }
    // The stored body stays as stored; the check only tells whether it still passes.
    if (!sanitize_catalog(*body, apps_domain)) return std::nullopt;
    // The caps are applied again because the file's numbers need not come from cache_lifetimes.
    return CatalogCache{std::string(*body), std::move(etag), *fetched_at, std::min(*max_age, kMaxAgeCapS),
                        std::min(*swr, kSwrCapS)};
}

// A file that cannot be read and one that fails the checks look the same to the caller: nothing
// cached.
std::optional<CatalogCache> load_catalog_cache(const std::filesystem::path& path, std::string_view apps_domain) {
    auto text = read_small_file(path.parent_path(), path.filename().string(), kMaxCatalogFileBytes);
    if (!text) return std::nullopt;
    return read_catalog_cache(*text, apps_domain);
}

// Writes the cache as given, without checking it; the checks run when the file is loaded.
Result<void, std::string> write_catalog_cache(const std::filesystem::path& path, const CatalogCache& cache) {
    return write_state_file(path, catalog_cache_json(cache));
}

}  // namespace halvorin
