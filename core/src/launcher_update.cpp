/*
 * Decides whether a signed set of launcher files may be used and keeps the record of it on disk. A
 * manifest passes size limits and the signature before it is parsed, then the rules on header,
 * shell range and file list. A separate check compares its sequence with the stored state, and a
 * file's path, size, digest and content are checked when it is loaded. State that cannot be read,
 * or belongs to other keys, is replaced by a fresh one. Stored names come from sequence and
 * digest, so pruning works on names alone.
 */
#include "halvorin/core/launcher_update.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"
#include "saturating.hpp"

namespace halvorin {
namespace lu = launcher_update;

namespace {

using Error = LauncherUpdateError;

using detail::saturating_add;

// Upper-case digits are refused because digests are compared as text with the lower-case output of
// sha256_hex.
bool is_sha256_text(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), is_lower_hex_digit);
}

// ---- Manifest reading (only after the signature verified) ----

// The members of an object when it has exactly these names; nothing otherwise.
// Duplicate names never reach here: the strict reader refuses them.
template <std::size_t N>
std::optional<std::array<const json::Json*, N>> exact_members(const json::Json& value,
                                                              const std::array<std::string_view, N>& names) {
    // Equal counts plus every listed name found means there is no extra member, as long as `names`
    // holds no name twice. The result follows the order of `names`, not that of the JSON text, and
    // its pointers are valid only while `value` lives.
    if (!value.is_object() || value.size() != N) return std::nullopt;
    std::array<const json::Json*, N> members{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto it = value.find(std::string(names[i]));
        if (it == value.end()) return std::nullopt;
        members[i] = &*it;
    }
    return members;
}

std::optional<std::string> read_text(const json::Json& value) {
    const auto text = json::as_text(value);
    if (!text) return std::nullopt;
    // Copied, because the view points into the parsed JSON, which ends with the reader that holds
    // it.
    return std::string(*text);
}

// Checks shape only; the rules on path, size and digest are in check_file_list. A size such as -1,
// 1.5 or "5" is not an unsigned integer and refuses the entry.
std::optional<FileEntry> read_file_entry(const json::Json& value) {
    static constexpr std::array<std::string_view, 3> kNames{"path", "size", "sha256"};
    const auto members = exact_members(value, kNames);
    if (!members) return std::nullopt;
    auto path = read_text(*(*members)[0]);
    const auto size = json::as_u64(*(*members)[1]);
    auto sha = read_text(*(*members)[2]);
    if (!path || !size || !sha) return std::nullopt;
    return FileEntry{std::move(*path), *size, std::move(*sha)};
}

// The bounds stay text here and are parsed in check_shell, which a revoking manifest does not
// reach.
std::optional<ShellRange> read_shell_range(const json::Json& value) {
    static constexpr std::array<std::string_view, 2> kNames{"min", "max"};
    const auto members = exact_members(value, kNames);
    if (!members) return std::nullopt;
    auto min = read_text(*(*members)[0]);
    auto max = read_text(*(*members)[1]);
    if (!min || !max) return std::nullopt;
    return ShellRange{std::move(*min), std::move(*max)};
}

std::optional<Manifest> read_manifest(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    // The indexes into `m` below follow this order, so a change here must be matched there.
    static constexpr std::array<std::string_view, 9> kNames{"kind",  "format", "sequence", "issued", "expires",
                                                            "shell", "stores", "revoke",   "files"};
    const auto members = exact_members(*parsed, kNames);
    if (!members) return std::nullopt;
    const auto& m = *members;

    Manifest manifest;
    auto kind = read_text(*m[0]);
    const auto format = json::as_u32(*m[1]);
    const auto sequence = json::as_u64(*m[2]);
    const auto issued = json::as_u64(*m[3]);
    const auto expires = json::as_u64(*m[4]);
    auto shell = read_shell_range(*m[5]);
    const auto revoke = json::as_bool(*m[7]);
    if (!kind || !format || !sequence || !issued || !expires || !shell || !revoke) return std::nullopt;
    // The loops below need this test: iterating a JSON object would silently walk its values as if
    // they were list items.
    if (!m[6]->is_array() || !m[8]->is_array()) return std::nullopt;

    for (const auto& store : *m[6]) {
        auto text = read_text(store);
        if (!text) return std::nullopt;
        manifest.stores.push_back(std::move(*text));
    }
    for (const auto& item : *m[8]) {
        auto entry = read_file_entry(item);
        // One bad entry refuses the whole manifest rather than being left out.
        if (!entry) return std::nullopt;
        manifest.files.push_back(std::move(*entry));
    }
    manifest.kind = std::move(*kind);
    manifest.format = *format;
    manifest.sequence = *sequence;
    manifest.issued = *issued;
    manifest.expires = *expires;
    manifest.shell = std::move(*shell);
    manifest.revoke = *revoke;
    return manifest;
}

// Steps after the signature: each rule in order, the first failing one answers.
Result<void, Error> check_header(const UpdateContext& context, const Manifest& manifest) {
    if (manifest.kind != lu::kKind) return err(Error::Manifest);
    if (manifest.format != lu::kFormat) return err(Error::Manifest);
    if (manifest.sequence == 0 || manifest.sequence > lu::kMaxSequence) return err(Error::Manifest);
    // The order comparison comes first so that the unsigned subtraction cannot wrap.
    if (manifest.issued >= manifest.expires || manifest.expires - manifest.issued > lu::kMaxValidity) {
        return err(Error::Manifest);
    }
    // The end is exclusive: at `now` equal to `expires` the manifest has expired. An issue time
    // ahead of the local clock is accepted up to kMaxClockSkew, and the saturating sum keeps a
    // huge `now` from wrapping to a small one.
    if (context.now >= manifest.expires || manifest.issued > saturating_add(context.now, lu::kMaxClockSkew)) {
        return err(Error::Expired);
    }
    if (std::find(manifest.stores.begin(), manifest.stores.end(), lu::kStore) == manifest.stores.end()) {
        return err(Error::Store);
    }
    return Ok{};
}

// Both ends are inclusive. A bound that does not parse is a Manifest error, while a version
// outside the range is a Shell error; a range with min above max therefore admits no version.
Result<void, Error> check_shell(const UpdateContext& context, const ShellRange& range) {
    const auto min = parse_version(range.min);
    const auto max = parse_version(range.max);
    if (!min || !max) return err(Error::Manifest);
    if (context.version < *min || context.version > *max) return err(Error::Shell);
    return Ok{};
}

// The first failing entry decides the error, so the order of the list and of the tests matters to
// what the caller sees.
Result<void, Error> check_file_list(const std::vector<FileEntry>& files) {
    if (files.empty() || files.size() > lu::kMaxFiles) return err(Error::Manifest);
    std::unordered_set<std::string> seen;
    std::uint64_t total = 0;
    bool has_page = false;
    for (const auto& entry : files) {
        if (!launcher_file_kind(entry.path)) return err(Error::Path);
        // Paths that differ only in ASCII case count as duplicates: "App.js" and "app.js" cannot
        // both be listed.
        auto lower = ascii_lower(entry.path);
        if (!seen.insert(lower).second) return err(Error::Path);
        if (!is_sha256_text(entry.sha256)) return err(Error::Manifest);
        if (entry.size == 0 || entry.size > lu::kMaxFileBytes) return err(Error::TooBig);
        // Saturates instead of wrapping, so a sum that is too large cannot come back under the
        // limit.
        total = saturating_add(total, entry.size);
        if (total > lu::kMaxTotalBytes) return err(Error::TooBig);
        // launcher_file_kind accepts html only under the exact path "index.html", so lower-casing
        // lets no other spelling through here.
        has_page = has_page || lower == "index.html";
    }
    if (!has_page) return err(Error::Manifest);
    return Ok{};
}

// ---- State ----

std::optional<State> read_state(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& object = *parsed;
    const bool has_current = object.contains("current");
    static constexpr std::array<std::string_view, 4> kRequired{"keys", "highest", "boots", "failed"};
    for (const auto name : kRequired) {
        if (!object.contains(std::string(name))) return std::nullopt;
    }
    // The required names are known to be present, so a larger count means an unknown member: 4 are
    // expected without "current" and 5 with it.
    if (object.size() != kRequired.size() + (has_current ? 1 : 0)) return std::nullopt;

    State state;
    auto keys = read_text(object.at("keys"));
    const auto highest = json::as_u64(object.at("highest"));
    const auto boots = json::as_u32(object.at("boots"));
    if (!keys || !highest || !boots) return std::nullopt;
    // An absent "current" and a null one both leave the state without a current sequence.
    if (has_current && !object.at("current").is_null()) {
        const auto current = json::as_u64(object.at("current"));
        if (!current) return std::nullopt;
        state.current = *current;
    }
    const auto& failed = object.at("failed");
    if (!failed.is_array()) return std::nullopt;
    for (const auto& item : failed) {
        const auto sequence = json::as_u64(item);
        if (!sequence) return std::nullopt;
        state.failed.push_back(*sequence);
    }
    state.keys = std::move(*keys);
    state.highest = *highest;
    state.boots = *boots;
    return state;
}

// ---- File checks ----

bool segment_passes(std::string_view segment) {
    if (segment.empty()) return false;
    const char first = segment.front();
    if (!is_ascii_alnum(first) && first != '_') return false;
    if (segment.back() == '.') return false;
    if (segment.find("..") != std::string_view::npos) return false;
    return std::all_of(segment.begin(), segment.end(),
                       [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

bool text_passes(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) return false;
    // Blanks are skipped first, so markup stored under a script, style or JSON name is refused
    // even behind white space or a byte order mark.
    return !trim_start_blank(bytes).starts_with('<');
}

// Every "http-equiv" must name the content-security policy.
bool http_equiv_passes(std::string_view page) {
    static constexpr std::string_view kNeedle = "http-equiv";
    for (auto pos = page.find(kNeedle); pos != std::string_view::npos; pos = page.find(kNeedle, pos + 1)) {
        auto rest = page.substr(pos + kNeedle.size());
        // Steps over what may stand between name and value: for
        // http-equiv="content-security-policy" that is the two characters =". A tab or line break
        // there is not skipped and makes the page fail.
        const auto value = rest.find_first_not_of(" =\"'");
        rest.remove_prefix(value == std::string_view::npos ? rest.size() : value);
        if (!rest.starts_with("content-security-policy")) return false;
    }
    return true;
}

// Every script element loads a file and has no body: "<script … src=…></script>".
// All "<script" openings before one ">" share that tag end, and the last of them
// has the shortest tag text, so checking it covers the others (linear time).
bool scripts_pass(std::string_view page) {
    static constexpr std::string_view kOpen = "<script";
    // Stays false when there is no script at all, and such a page is refused.
    bool any = false;
    for (auto pos = page.find(kOpen); pos != std::string_view::npos; pos = page.find(kOpen, pos)) {
        any = true;
        const auto close = page.find('>', pos);
        if (close == std::string_view::npos) return false;
        // The search always succeeds, because the searched part itself begins with an opening at
        // `pos`.
        const auto last_open = pos + page.substr(pos, close - pos).rfind(kOpen);
        // The leading space matters: "data-src=" alone does not count as a source.
        if (page.substr(last_open, close - last_open).find(" src=") == std::string_view::npos) return false;
        // The end tag must follow at once; even a space between the tags is refused.
        if (!page.substr(close + 1).starts_with("</script>")) return false;
        pos = close + 1;
    }
    return any;
}

bool page_passes(std::string_view bytes) {
    if (!utf8::is_valid(bytes)) return false;
    // The tests below use lower-case needles on a lower-cased copy, so "<IFRAME" is found as well.
    // http_equiv_passes and scripts_pass rely on getting this copy.
    const std::string page = ascii_lower(bytes);
    // A NUL is valid UTF-8, so the test above does not catch it.
    if (page.find('\0') != std::string::npos) return false;
    static const std::string framework_prefix = ascii_lower(kFrameworkGlobalPrefix);
    // Plain substring tests, which also match in visible text and in longer names: "<baseline" is
    // refused because of "<base".
    static constexpr std::array<std::string_view, 8> kForbidden{"nonce",   "<style", "<base", "<iframe",
                                                               "<object", "<embed", "<svg",  "<math"};
    if (page.find(framework_prefix) != std::string::npos) return false;
    for (const auto needle : kForbidden) {
        if (page.find(needle) != std::string::npos) return false;
    }
    return http_equiv_passes(page) && scripts_pass(page);
}

// The kind comes from the path, so this makes the bytes agree with the extension. Images and fonts
// are judged by their leading signature only.
bool content_passes(LauncherFileKind kind, std::string_view bytes) {
    switch (kind) {
        case LauncherFileKind::Page: return page_passes(bytes);
        case LauncherFileKind::Text: return text_passes(bytes);
        case LauncherFileKind::Png: return bytes.starts_with("\x89PNG\r\n\x1a\n");
        case LauncherFileKind::Jpeg: return bytes.starts_with("\xff\xd8\xff");
        case LauncherFileKind::Webp:
            // In a RIFF file bytes 4 to 7 hold a length, so the format name sits at offset 8. The
            // size test must come first, as substr(8) throws on a shorter text.
            return bytes.size() >= 13 && bytes.starts_with("RIFF") && bytes.substr(8).starts_with("WEBP");
        case LauncherFileKind::Woff2: return bytes.starts_with("wOF2");
    }
    return false;
}

}  // namespace

// ---- Names and texts ----

namespace launcher_update {
// Sequence 7 is stored as "m-7.json" and "m-7.sig". prune_launcher_files rebuilds these names to
// know what to keep, so writers must use the same functions.
std::string manifest_file_name(std::uint64_t sequence) { return "m-" + std::to_string(sequence) + ".json"; }
std::string signature_file_name(std::uint64_t sequence) { return "m-" + std::to_string(sequence) + ".sig"; }
// Named by digest, so entries with equal content share one stored file.
std::string launcher_file_name(std::string_view sha256) { return "f-" + std::string(sha256); }
}  // namespace launcher_update

std::string_view launcher_update_error_text(LauncherUpdateError error) {
    switch (error) {
        case Error::Off: return "Off";
        case Error::TooBig: return "TooBig";
        case Error::Signature: return "Signature";
        case Error::Manifest: return "Manifest";
        case Error::Expired: return "Expired";
        case Error::Shell: return "Shell";
        case Error::Store: return "Store";
        case Error::NotNewer: return "NotNewer";
        case Error::EmbeddedNewer: return "EmbeddedNewer";
        case Error::Path: return "Path";
        case Error::Content: return "Content";
        case Error::Hash: return "Hash";
        case Error::Missing: return "Missing";
        case Error::Disk: return "Disk";
    }
    return "Off";
}

State fresh_update_state(std::string keys_text) {
    // Only the keys are set; the other members keep the defaults of State.
    State state;
    state.keys = std::move(keys_text);
    return state;
}

bool is_active(const UpdateContext* context) {
    // The null test must stay first, since the other two read through the pointer. Without keys,
    // or in another store channel, both manifest and sequence checks answer Off.
    return context != nullptr && !context->keys.empty() && context->store == StoreChannel::direct;
}

// ---- Manifest verification ----

Result<Manifest, LauncherUpdateError> verify_manifest(const UpdateContext* context, std::string_view manifest_bytes,
                                                      std::string_view signature_bytes) {
    if (!is_active(context)) return err(Error::Off);
    // The size limits come before the signature work, so oversized input costs no hashing or
    // parsing.
    if (manifest_bytes.size() > lu::kMaxManifestBytes) return err(Error::TooBig);
    if (signature_bytes.size() > lu::kMaxSignatureBytes) return err(Error::Signature);
    const auto signature = minisign::parse_signature(signature_bytes);
    if (!signature) return err(Error::Signature);
    // The signature covers the bytes exactly as received, so they must not be reformatted before
    // this call.
    if (!minisign::first_verifying_key(context->keys, *signature, manifest_bytes)) return err(Error::Signature);

    // Only signed bytes are parsed.
    auto manifest = read_manifest(manifest_bytes);
    if (!manifest) return err(Error::Manifest);
    if (auto header = check_header(*context, *manifest); !header) return err(header.error());
    // A revoking manifest must list no files, and it returns before check_file_list, which refuses
    // an empty list. It also skips the shell range and so applies to every shell version.
    if (manifest->revoke) {
        if (!manifest->files.empty()) return err(Error::Manifest);
        return std::move(*manifest);
    }
    if (auto shell = check_shell(*context, manifest->shell); !shell) return err(shell.error());
    if (auto files = check_file_list(manifest->files); !files) return err(files.error());
    return std::move(*manifest);
}

Result<void, LauncherUpdateError> check_update_sequence(const UpdateContext* context, const State& state,
                                                        std::uint64_t sequence, bool force) {
    if (!is_active(context)) return err(Error::Off);
    // An equal sequence is not newer. Neither this test nor the one on failed sequences is lifted
    // by `force`.
    if (sequence <= state.highest) return err(Error::NotNewer);
    if (std::find(state.failed.begin(), state.failed.end(), sequence) != state.failed.end()) {
        return err(Error::NotNewer);
    }
    // With highest 3 and embedded 5, sequence 4 gives EmbeddedNewer without `force` and passes
    // with it; sequence 6 passes either way, and sequence 3 has already been refused above.
    if (context->embedded_sequence < sequence || force) return Ok{};
    return err(Error::EmbeddedNewer);
}

// ---- State file ----

State read_update_state(const std::filesystem::path& folder, std::string_view keys_text) {
    const auto text = read_small_file(folder, lu::kStateFile, lu::kMaxStateBytes);
    // A missing, unreadable or oversized file is treated like a first start, not as an error.
    if (!text) return fresh_update_state(std::string(keys_text));
    auto state = read_state(*text);
    // The record counts only for the keys it was written under. When they change, the highest
    // sequence and the failed list start over too.
    if (!state || state->keys != keys_text) return fresh_update_state(std::string(keys_text));
    return std::move(*state);
}

// The names must match what read_state expects: a member added only here would make the next read
// refuse the file and drop the whole record. The ordered object keeps the members in the order
// they are set.
std::string update_state_text(const State& state) {
    json::OrderedJson object = json::OrderedJson::object();
    object["keys"] = state.keys;
    object["highest"] = state.highest;
    object["current"] = state.current ? json::OrderedJson(*state.current) : json::OrderedJson(nullptr);
    object["boots"] = state.boots;
    object["failed"] = state.failed;
    return json::dump_compact(object);
}

Result<void, LauncherUpdateError> write_update_state(const std::filesystem::path& folder, const State& state) {
    const auto text = update_state_text(state);
    // A larger text would be refused by the size limit when read back, losing the record, so the
    // old file is left in place instead.
    if (text.size() > lu::kMaxStateBytes) return err(Error::Disk);
    if (!replace_file(folder, lu::kStateFile, text)) return err(Error::Disk);
    return Ok{};
}

// Works on its own copy of the state; callers see the change only by reading the file again.
void mark_update_failed(const std::filesystem::path& folder, State state, std::uint64_t sequence) {
    if (std::find(state.failed.begin(), state.failed.end(), sequence) == state.failed.end()) {
        state.failed.push_back(sequence);
    }
    // Raising `highest` keeps this sequence refused even after it has dropped off the limited
    // failed list.
    state.highest = std::max(state.highest, sequence);
    if (state.failed.size() > lu::kMaxFailed) {
        // New entries go to the end, so the oldest are dropped from the front: with 10 entries and
        // a limit of 8, the first two go.
        state.failed.erase(state.failed.begin(),
                           state.failed.begin() + static_cast<std::ptrdiff_t>(state.failed.size() - lu::kMaxFailed));
    }
    state.current.reset();
    state.boots = 0;
    // Stored files stay until a state that forgets them is on disk.
    if (write_update_state(folder, state)) prune_launcher_files(folder, nullptr);
}

// Without `keep` only the state file survives. Whatever else the folder lists is removed,
// including a temporary file left by replace_file, so files of a manifest not passed here are
// lost.
void prune_launcher_files(const std::filesystem::path& folder, const Manifest* keep) {
    std::set<std::string, std::less<>> kept{std::string(lu::kStateFile)};
    if (keep != nullptr) {
        kept.insert(lu::manifest_file_name(keep->sequence));
        kept.insert(lu::signature_file_name(keep->sequence));
        for (const auto& entry : keep->files) kept.insert(lu::launcher_file_name(entry.sha256));
    }
    // The names are collected before the first removal, so the folder is not changed while it is
    // being read. Failed removals are ignored.
    for (const auto& name : list_file_names(folder)) {
        if (!kept.contains(name)) remove_file_quietly(folder, name);
    }
}

// ---- Launcher file checks ----

std::optional<LauncherFileKind> launcher_file_kind(std::string_view path) {
    // Judges the path alone, without file contents: the limit is in bytes, with at most four
    // segments, so "a/b/c/d.js" is the deepest form.
    if (path.size() > lu::kMaxPathBytes) return std::nullopt;
    const auto segments = split(path, '/');
    if (segments.size() > 4 || !std::all_of(segments.begin(), segments.end(), segment_passes)) return std::nullopt;
    const std::string_view name = segments.back();

    const auto lower_name = ascii_lower(name);
    // Service worker names are refused in any folder and any ASCII case.
    if (lower_name == "service-worker.js" || lower_name == "sw.js") return std::nullopt;

    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // Only the part after the last dot counts, compared with its case: "app.min.js" is Text, while
    // "app.JS" and "photo.jpeg" have no kind.
    const auto extension = name.substr(dot + 1);
    if (extension == "js" || extension == "css" || extension == "json") return LauncherFileKind::Text;
    if (extension == "png") return LauncherFileKind::Png;
    if (extension == "jpg") return LauncherFileKind::Jpeg;
    if (extension == "webp") return LauncherFileKind::Webp;
    if (extension == "woff2") return LauncherFileKind::Woff2;
    // Compares the whole path, so "sub/index.html" is refused.
    if (extension == "html" && path == "index.html") return LauncherFileKind::Page;
    return std::nullopt;
}

Result<void, LauncherUpdateError> check_launcher_file(const FileEntry& entry, std::string_view bytes) {
    const auto kind = launcher_file_kind(entry.path);
    if (!kind) return err(Error::Path);
    // The cheap size comparison saves hashing bytes that cannot match; both failures give the same
    // error.
    if (bytes.size() != entry.size) return err(Error::Hash);
    if (sha256_hex(bytes) != entry.sha256) return err(Error::Hash);
    if (!content_passes(*kind, bytes)) return err(Error::Content);
    return Ok{};
}

Result<std::string, LauncherUpdateError> load_launcher_file(const std::filesystem::path& folder,
                                                            const SmallFileReader& reader, const FileEntry& entry) {
    // A digest text that is not 64 hex digits names no stored file (and must not
    // reach the file system as a name).
    if (!is_sha256_text(entry.sha256)) return err(Error::Missing);
    // The listed size is the read limit. With read_small_file a longer file yields nothing and is
    // reported as Missing, while a shorter one is read and fails the size check as Hash.
    auto bytes = reader(folder, lu::launcher_file_name(entry.sha256), static_cast<std::size_t>(entry.size));
    if (!bytes) return err(Error::Missing);
    // Checked on every load, so a stored file that has changed since it was written is not
    // returned.
    if (auto checked = check_launcher_file(entry, *bytes); !checked) return err(checked.error());
    return std::move(*bytes);
}

Result<std::string, LauncherUpdateError> load_launcher_file(const std::filesystem::path& folder,
                                                            const FileEntry& entry) {
    return load_launcher_file(folder, SmallFileReader(read_small_file), entry);
}

std::string_view trim_start_blank(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        // Works on a copy of the position, so the character that ends the loop stays whole in the
        // result. An invalid byte ends it as well.
        const auto c = utf8::next(text, next);
        if (!c || !(utf8::is_white_space(*c) || utf8::is_control(*c) || *c == U'\uFEFF')) break;
        pos = next;
    }
    // The result is a view into `text` and is valid only as long as that is; blank input gives an
    // empty view.
    return text.substr(pos);
}

}  // namespace halvorin
