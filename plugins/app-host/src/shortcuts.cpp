#include "halvorin/app_host/shortcuts.hpp"

#include <unistd.h>

#include <system_error>

#include "embedded_icon.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"
#include "halvorin/framework/desktop_entry.hpp"

namespace halvorin::app_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEntryExtension = ".desktop";
// Used when the plain file name is taken by an entry that is not ours.
constexpr std::string_view kSecondChoiceSuffix = " (Halvorin)";

// Characters that may not stand in a file name here or on the other desktops
// the name may travel to, and the marks that can make a name read backwards.
bool breaks_file_name(char32_t c) {
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
        case U'\u200E': case U'\u200F':
            return true;
        default:
            break;
    }
    // White space is included so that a plain space goes through the same folding as a slash in
    // shortcut_file_name.
    return utf8::is_control(c) || utf8::is_white_space(c) || (c >= U'\u202A' && c <= U'\u202E') ||
           (c >= U'\u2066' && c <= U'\u2069');
}

// Names that old systems reserve for devices, whatever their extension.
bool is_device_name(std::string_view text) {
    // Only the part before the first dot counts: "con.txt" gives "CON" and is reserved, while
    // "console" is not.
    std::size_t dot = text.find('.');
    std::string stem(utf8::trim(text.substr(0, dot == std::string_view::npos ? text.size() : dot)));
    for (char& c : stem) {
        if (is_ascii_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    // The digit runs from 1 to 9, so "COM1" is reserved but "COM0" and "COM10" are not.
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

// Writes folder/name through a hidden temporary sibling and a rename, so the
// file is never torn and a link at the name is replaced rather than followed.
bool write_replacing(const fs::path& folder, const std::string& name, std::string_view bytes) {
    // The temporary file sits in the same folder so that the rename stays within one file system.
    // For "Notes.desktop" it is ".Notes.desktop.tmp"; one left by an earlier run is removed first.
    const fs::path temp = folder / ("." + name + ".tmp");
    ::unlink(temp.c_str());
    if (write_file_through(temp, folder / name, bytes)) return true;
    ::unlink(temp.c_str());
    return false;
}

// Stores the PNG as "<slug>.png"; gives its path when it can go in an entry.
std::optional<fs::path> keep_shortcut_icon(const fs::path& icon_store, std::string_view slug, std::string_view png) {
    std::error_code ec;
    fs::create_directories(icon_store, ec);
    if (ec) return std::nullopt;
    const std::string file = std::string(slug) + ".png";
    if (!write_replacing(icon_store, file, png)) return std::nullopt;
    fs::path path = icon_store / file;
    // The path becomes part of the entry's text, so one that is not valid UTF-8 is not used. The
    // PNG stays on disk, but the entry goes without an icon.
    if (!utf8::is_valid(path.native())) return std::nullopt;
    return path;
}

}  // namespace

bool is_shortcut_name(std::string_view name) {
    // The length limit counts characters, not bytes, and a name made only of blanks is refused.
    return !utf8::trim(name).empty() && utf8::count_chars(name) <= kMaxShortcutNameChars && !utf8::has_control(name);
}

std::string shortcut_file_name(std::string_view name, std::string_view slug) {
    // Every unsafe character becomes a blank; runs of blanks become one.
    std::string joined;
    bool pending_blank = false;
    utf8::for_each_char(name, [&](char32_t c) {
        if (breaks_file_name(c)) {
            // The blank is held back until another good character follows, so none appears at
            // either end. "a: b/" becomes "a b": the colon and space fold into one blank, and the
            // blank for the slash is never written.
            pending_blank = !joined.empty();
            return;
        }
        if (pending_blank) joined += ' ';
        pending_blank = false;
        utf8::append(joined, c);
    });
    // The cut comes before the trimming because it can itself leave a dot or blank at the end.
    // `text` is a view into `joined`, so the result is copied out on return.
    std::string_view text = utf8::take_chars(joined, kMaxShortcutNameChars);
    while (!text.empty() && (text.front() == '.' || text.front() == ' ')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
    // A name such as "..." trims to nothing and "nul.txt" is reserved; both fall back to the slug.
    if (text.empty() || is_device_name(text)) return std::string(slug);
    return std::string(text);
}

std::string shortcut_link(std::string_view slug) { return "halvorin://open/" + std::string(slug); }

std::string shortcut_entry_text(std::string_view name, const fs::path& program, std::string_view slug,
                                const std::optional<fs::path>& icon) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + framework::escape_entry_value(name) + "\n";
    // Exec has quoting rules of its own in the desktop entry format, so this line is built by
    // exec_line and not by the value escaping used for Name and Icon.
    text += "Exec=" + framework::exec_line(program.native(), {shortcut_link(slug)}) + "\n";
    if (icon) text += "Icon=" + framework::escape_entry_value(icon->native()) + "\n";
    text += "Terminal=false\n";
    return text;
}

bool is_own_shortcut(const fs::path& folder, std::string_view file_name, std::string_view slug) {
    auto text = read_small_file(folder, file_name, kMaxOwnEntryBytes);
    // A file that cannot be read within the size limit, or is not UTF-8, counts as someone else's
    // and is left alone.
    if (!text || !utf8::is_valid(*text)) return false;
    const std::string link = shortcut_link(slug);
    for (std::string_view line : split(*text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (utf8::trim_end(line).ends_with(link)) return true;
    }
    return false;
}

bool write_shortcut_bundle(std::string_view slug, std::string_view name, const std::optional<fs::path>& applications_dir,
                           const std::optional<fs::path>& icon_store, const std::optional<std::string>& png,
                           const std::optional<fs::path>& program) {
    if (!applications_dir || !program) return false;
    std::error_code ec;
    fs::create_directories(*applications_dir, ec);
    if (ec) return false;

    const std::string file_name = shortcut_file_name(name, slug);
    std::optional<std::string> chosen;
    // The order matters: the plain name is tried first, the suffixed one only if that is taken.
    for (const std::string& candidate : {file_name + std::string(kEntryExtension),
                                         file_name + std::string(kSecondChoiceSuffix) + std::string(kEntryExtension)}) {
        // A path that cannot be examined counts as free; its write decides.
        auto status = fs::symlink_status(*applications_dir / candidate, ec);
        // symlink_status does not follow links, so even a dangling link counts as existing. An
        // entry of our own for the same slug is chosen again and gets replaced.
        if (ec || !fs::exists(status) || is_own_shortcut(*applications_dir, candidate, slug)) {
            chosen = candidate;
            break;
        }
    }
    // Both names belong to others, so nothing is written, not even the icon.
    if (!chosen) return false;

    std::optional<fs::path> icon;
    // The icon is stored before the entry that names it. Failing to store it is not fatal: `icon`
    // stays empty and the entry is written without an Icon line.
    if (icon_store) icon = keep_shortcut_icon(*icon_store, slug, png ? *png : embedded::default_shortcut_icon());
    return write_replacing(*applications_dir, *chosen, shortcut_entry_text(name, *program, slug, icon));
}

}  // namespace halvorin::app_host
