/*
 * Builds a signed launcher publication on disk for the requested release kind and later hands out
 * its files by name. Data goes from the built launcher to a stage folder, through the publishing
 * tool into a published folder, and from there to the caller as bytes. Each run clears the
 * published folder but keeps an existing launcher key pair. The release kind decides which step
 * departs from a normal update: the dates, the signing key, the page, or a file changed after
 * publishing.
 */
#include "launcher_release.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "halvorin/core/config.hpp"
#include "halvorin/core/encoding.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "publish.hpp"

namespace halvorin::sample {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kDay = 86'400;
constexpr std::string_view kNoteScript = "update-note.js";

// Nothing means the file could not be opened; an empty file gives an empty string, so callers must
// tell the two apart.
std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool write_whole(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A key pair without a password, as minisign makes it.
Result<void, std::string> make_key(const fs::path& secret, const fs::path& pub) {
    const std::string command =
        "minisign -G -f -W -p " + quoted(pub) + " -s " + quoted(secret) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return err(std::string("minisign could not make the launcher key"));
    return Ok{};
}

// The offset starts at 1, so a release with enum value 0 already exceeds the built launcher: built
// sequence 40 gives 41, and enum value 2 gives 43.
std::uint64_t offset_of(LauncherRelease release) { return static_cast<std::uint64_t>(release) + 1; }

// The page's one visible change: a line at the foot of the window.
std::string note_script(std::uint64_t sequence, bool confirms) {
    // The text goes into the script through the JSON writer, which supplies the quotes and escapes
    // of the JavaScript string.
    const std::string text = "Launcher update " + std::to_string(sequence) + (confirms ? "" : ", never confirmed");
    return "// The sample's launcher update.\n"
           "const note = document.createElement('p');\n"
           "note.id = 'launcher-update';\n"
           "note.textContent = " + json::dump_compact(json::Json(text)) + ";\n"
           "note.style.cssText = 'position:fixed;bottom:0;right:0;margin:0;padding:4px 8px;font:12px sans-serif;"
           "background:#2f5bff;color:#fff;z-index:9999';\n"
           "document.body.append(note);\n";
}

// A module script is deferred until the document is parsed, so `document.body` exists when the
// note is appended even though the tag sits in the head.
constexpr std::string_view kNoteTag = "<script type=\"module\" src=\"/update-note.js\"></script>\n";

// The launcher to publish, in `stage`: the built one with the line, or a page
// that shows only the line and never calls the shell.
Result<void, std::string> stage_launcher(const fs::path& built, const fs::path& stage, std::uint64_t sequence,
                                         bool confirms) {
    std::error_code ec;
    // Starting from an empty folder keeps files staged for an earlier release out of this one.
    fs::remove_all(stage, ec);
    fs::create_directories(stage, ec);
    if (ec) return err(stage.string() + ": " + ec.message());
    std::string page;
    if (confirms) {
        fs::copy(built, stage, fs::copy_options::recursive, ec);
        if (ec) return err("the built launcher could not be copied: " + ec.message());
        auto built_page = read_whole(stage / "index.html");
        // A missing index.html and a page without `</head>` both end up as npos, so one check
        // covers both.
        const auto head_end = built_page ? built_page->find("</head>") : std::string::npos;
        if (head_end == std::string::npos) return err(std::string("the built launcher has no page head"));
        page = built_page->insert(head_end, kNoteTag);
    } else {
        page = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Halvorin</title>\n" +
               std::string(kNoteTag) + "</head>\n<body></body>\n</html>\n";
    }
    if (!write_whole(stage / "index.html", page) ||
        !write_whole(stage / kNoteScript, note_script(sequence, confirms))) {
        return err(std::string("the staged launcher could not be written"));
    }
    return Ok{};
}

// Nothing when the record is missing, does not parse, is no object, or holds a sequence that is
// not an unsigned number; -1 or "5" is refused.
std::optional<std::uint64_t> built_sequence(const fs::path& built) {
    auto bytes = read_whole(built / "launcher-build.json");
    if (!bytes) return std::nullopt;
    auto record = json::parse_strict(*bytes);
    if (!record || !record->is_object() || !record->contains("sequence") || !(*record)["sequence"].is_number_unsigned()) {
        return std::nullopt;
    }
    return (*record)["sequence"].get<std::uint64_t>();
}

// One file of the publication changed in place: same length, other bytes.
Result<void, std::string> spoil_note_file(const fs::path& published, const fs::path& stage) {
    auto note = read_whole(stage / kNoteScript);
    if (!note) return err(std::string("the note script is missing"));
    std::string spoiled = *note;
    // The script ends in ";\n", so the byte before the line break is changed from ';' to ':'. The
    // length stays the same and only the hash differs.
    spoiled[spoiled.size() - 2] = spoiled[spoiled.size() - 2] == ';' ? ':' : ';';
    // The published name is the hash of the original bytes, so the changed content no longer
    // matches the name it is stored under.
    if (!write_whole(published / "f" / sha256_hex(*note), spoiled)) return err(std::string("cannot spoil a file"));
    return Ok{};
}

}  // namespace

Result<LauncherPublication, std::string> publish_sample_launcher(const SampleLauncherUpdates& options,
                                                                 std::uint64_t now) {
    const fs::path built = options.launcher.value_or(fs::path(HALVORIN_LAUNCHER_DIST));
    const auto embedded = built_sequence(built);
    if (!embedded) return err("the built launcher at " + built.string() + " records no sequence");
    const LauncherRelease release = options.release;
    const std::uint64_t sequence = *embedded + offset_of(release);

    std::error_code ec;
    fs::create_directories(options.folder, ec);
    const fs::path secret = options.folder / "launcher.key";
    const fs::path pub = options.folder / "launcher.pub";
    // An existing pair is reused, so the public key stays the same between runs; if either half is
    // missing, both are made anew.
    if (!fs::exists(secret) || !fs::exists(pub)) {
        if (auto made = make_key(secret, pub); !made) return err(made.error());
    }
    fs::path signing_key = secret;
    // Only the signing key changes here. The publication still hands out launcher.pub, so the
    // signature does not belong to the key the launcher is given.
    if (release == LauncherRelease::other_key) {
        signing_key = options.folder / "other.key";
        if (auto made = make_key(signing_key, options.folder / "other.pub"); !made) return err(made.error());
    }

    publish::ManifestSettings settings;
    settings.sequence = sequence;
    // An expired release is issued three days ago with one day of validity, so it ended two days
    // before `now`. The others are issued a minute back and last 30 days.
    settings.issued = release == LauncherRelease::expired ? now - 3 * kDay : now - 60;
    settings.validity = release == LauncherRelease::expired ? kDay : 30 * kDay;
    settings.shell = {"0.0.0", std::string(build::kVersion)};
    settings.revoke = release == LauncherRelease::revoke;

    const fs::path stage = options.folder / "stage";
    const fs::path published = options.folder / "published";
    fs::remove_all(published, ec);
    // A revocation carries no launcher, so nothing is staged and the publishing call below gets a
    // null stage.
    if (!settings.revoke) {
        if (auto staged = stage_launcher(built, stage, sequence, release != LauncherRelease::no_ready); !staged) {
            return err(staged.error());
        }
    }
    if (auto done = publish::publish_launcher(settings.revoke ? nullptr : &stage, settings, signing_key, published);
        !done) {
        return err(done.error());
    }
    // This must follow publishing: spoiling the staged copy earlier would merely publish the
    // changed bytes under their own, matching hash.
    if (release == LauncherRelease::bad_hash) {
        if (auto spoiled = spoil_note_file(published, stage); !spoiled) return err(spoiled.error());
    }
    auto public_file = read_whole(pub);
    if (!public_file) return err(std::string("the launcher key cannot be read"));
    LauncherPublication publication;
    publication.keys.keys = base64_encode(*public_file);
    publication.keys.base_url = "https://" + std::string(HALVORIN_DOWNLOADS_HOST) + "/launcher/";
    publication.keys.sequence = sequence;
    publication.published = published;
    return publication;
}

std::optional<std::string> published_launcher_file(const LauncherPublication& publication, std::string_view name) {
    // "f/" plus 64 lower-case hex digits makes 66 characters. Apart from the two fixed names
    // nothing else reaches the file system, so a name with further slashes or dots gives nothing.
    const bool hashed = name.starts_with("f/") && name.size() == 66 &&
                        std::all_of(name.begin() + 2, name.end(), [](char c) {
                            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                        });
    if (!hashed && name != "manifest.json" && name != "manifest.json.sig") return std::nullopt;
    return read_whole(publication.published / std::string(name));
}

}  // namespace halvorin::sample
