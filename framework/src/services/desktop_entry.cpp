/*
 * Builds and reads values of desktop entry files and writes files by replacement. A command line
 * passes through two layers: exec_line quotes each argument for Exec, then escapes the joined line
 * as an entry value. entry_value undoes just the outer layer, so an Exec value read back still has
 * its argument quoting.
 */
#include "halvorin/framework/desktop_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvorin::framework {

namespace {

bool is_reserved(char c) {
    // "%" is absent because it needs doubling, not quotes; quote_exec_argument does that itself.
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    return kReserved.find(c) != std::string_view::npos;
}

}  // namespace

std::string quote_exec_argument(std::string_view argument) {
    // Decided before any output, as the opening quote comes first. An empty argument needs quotes
    // too, or it would vanish from the line.
    bool needs_quotes = argument.empty();
    for (char c : argument) needs_quotes = needs_quotes || is_reserved(c);
    std::string out;
    if (needs_quotes) out += '"';
    for (char c : argument) {
        // A single "%" would start a field code, inside quotes as well: "50%" becomes "50%%".
        if (c == '%') {
            out += "%%";
            continue;
        }
        // The text a b$ becomes "a b\$". A backslash is itself reserved, so an argument holding
        // one is quoted and gets here.
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (needs_quotes) out += '"';
    return out;
}

std::string escape_entry_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Readers drop blanks around a value, so a leading space is written as "\s"; later
            // ones can stay.
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out += c;
        }
    }
    return out;
}

std::string exec_line(std::string_view program, const std::vector<std::string>& args, std::string_view field_code) {
    // GLib looks for an entry's program before it turns "%%" into "%", so it
    // never finds one whose path holds a "%". Such a program is started by
    // /bin/sh, which gets its path as "$0", never as script text.
    static constexpr std::string_view kStarter = R"(/bin/sh -c "exec \"\$0\" \"\$@\"" )";
    // The starter is already quoted for Exec, so it skips quote_exec_argument, but it still gets
    // the value escaping below. Its trailing blank separates it from the program, which becomes
    // the next argument.
    std::string line = program.find('%') == std::string_view::npos ? "" : std::string(kStarter);
    line += quote_exec_argument(program);
    for (const auto& arg : args) line += " " + quote_exec_argument(arg);
    std::string value = escape_entry_value(line);
    // Added last, since quoting would turn a code such as "%u" into the literal "%%u".
    if (!field_code.empty()) value += " " + std::string(field_code);
    return value;
}

bool valid_desktop_id(std::string_view id) {
    // With no leading dot here and no slash allowed below, an id cannot be "..", a hidden file or
    // a path into another folder.
    if (id.empty() || id.size() > 255 || id.front() == '.') return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

namespace {

std::string unescape_entry_value(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A lone backslash at the end is kept as it is.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out += raw[i];
            continue;
        }
        char next = raw[++i];
        switch (next) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // Unknown escapes keep their backslash, so "\;" comes back unchanged.
            default: out += '\\'; out += next;
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> entry_value(std::string_view file_text, std::string_view key) {
    bool in_entry = false;
    std::size_t start = 0;
    // When the last line has been read, start becomes size + 1 and the loop ends. With a final
    // newline there is one more, empty line, which is skipped.
    while (start <= file_text.size()) {
        std::size_t end = file_text.find('\n', start);
        if (end == std::string_view::npos) end = file_text.size();
        std::string_view line = trim(file_text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Keys of other groups, such as those of desktop actions, must not be taken for the
            // main entry's.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        std::size_t eq = line.find('=');
        // The whole key is compared, so "Name[de]" does not answer for "Name". The first match
        // wins.
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
        // Trimming comes before unescaping; the other way round, a space written as "\s" would be
        // lost.
        return unescape_entry_value(trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

// Writes beside the target and renames over it. Both names are in one folder, so the rename is
// atomic and a reader finds either the old text or the complete new one.
Result<void> write_file_replacing(const std::string& path, const std::string& text) {
    std::string temp = path + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return error(temp + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take just part of the text, so done counts what has gone out and the loop
        // sends the rest.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::string why = std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return error(temp + ": " + why);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // with missing content.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || ::rename(temp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(temp.c_str());
        return error(path + ": " + why);
    }
    return {};
}

}  // namespace halvorin::framework
