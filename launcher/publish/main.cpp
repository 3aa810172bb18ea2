// halvorin-publish-launcher: makes the folder of a launcher update, ready to
// upload to the base URL the shell was built with.
//
//   halvorin-publish-launcher --launcher DIR --sequence N --valid-days D
//       --shell MIN..MAX --secret-key FILE --out DIR [--issued SECONDS]
//   halvorin-publish-launcher --revoke --sequence N --valid-days D
//       --secret-key FILE --out DIR [--issued SECONDS]

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "publish.hpp"

namespace {

namespace fs = std::filesystem;
using halvorin::publish::ManifestSettings;

// Turns the command line into one call of publish_launcher, for either a launcher update or a
// revocation. Options are first collected as text, then checked for names, presence and
// combination, and only then converted into ManifestSettings, so a usage mistake ends the run
// before anything is published. The exit code is 2 for a usage mistake, 1 when publishing fails
// and 0 on success.
constexpr const char* kUsage =
    "usage: halvorin-publish-launcher --launcher DIR --sequence N --valid-days D --shell MIN..MAX\n"
    "           --secret-key FILE --out DIR [--issued SECONDS]\n"
    "       halvorin-publish-launcher --revoke --sequence N --valid-days D --secret-key FILE --out DIR\n"
    "           [--issued SECONDS]\n"
    "--issued defaults to now; the manifest expires D days after it (at most 180).\n";

// Accepts a string only if all of it is one unsigned decimal number: from_chars stops at the first
// character it can't use, so "12x" fails the end check, while "-1", " 5", empty text and values
// over 64 bits give nullopt too.
std::optional<std::uint64_t> number(const std::string& text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t now_seconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    // A clock set before 1970 counts as 0; a plain cast would wrap the negative count to a huge
    // time.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "%s\n%s", problem.c_str(), kUsage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> values;
    bool revoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--revoke") {
            revoke = true;
        } else if (arg.starts_with("--") && i + 1 < argc) {
            // The next argument is taken as the value even if it starts with "--", and a repeated
            // option keeps its last value. An option at the very end has no value and falls
            // through to the error below.
            values[arg.substr(2)] = argv[++i];
        } else {
            return usage("unknown argument: " + arg);
        }
    }
    for (const auto& [name, value] : values) {
        static const char* known[] = {"launcher", "sequence", "valid-days", "shell", "secret-key", "out", "issued"};
        if (std::find(std::begin(known), std::end(known), name) == std::end(known)) return usage("unknown option --" + name);
    }
    for (const char* needed : {"sequence", "valid-days", "secret-key", "out"}) {
        if (!values.count(needed)) return usage(std::string("--") + needed + " is needed");
    }
    const bool has_launcher = values.count("launcher") > 0;
    // Equal flags mean both were given or neither was.
    if (revoke == has_launcher) return usage("give either --launcher or --revoke");
    if (!revoke && !values.count("shell")) return usage("--shell is needed");

    ManifestSettings settings;
    settings.revoke = revoke;
    auto sequence = number(values["sequence"]);
    auto days = number(values["valid-days"]);
    // Only a missing --issued falls back to the clock; a malformed one stays nullopt and is
    // refused below.
    auto issued = values.count("issued") ? number(values["issued"]) : std::optional(now_seconds());
    if (!sequence || !days || !issued) return usage("--sequence, --valid-days and --issued take whole numbers");
    if (*days == 0 || *days > 180) return usage("--valid-days must lie between 1 and 180");
    settings.sequence = *sequence;
    settings.issued = *issued;
    // Days become seconds: 7 days give 604,800.
    settings.validity = *days * 86'400;
    // A revoking manifest is accepted without looking at the shell range.
    const std::string range = values.count("shell") ? values["shell"] : "0.0.0..0.0.0";
    const auto dots = range.find("..");
    if (dots == std::string::npos) return usage("--shell takes MIN..MAX, such as 0.3.0..0.3.4");
    // "0.3.0..0.3.4" splits at the first ".." into "0.3.0" and "0.3.4"; neither half is checked
    // here.
    settings.shell = {range.substr(0, dots), range.substr(dots + 2)};
    // Reached with an old --issued, such as 30 days ago with --valid-days 7. It only warns, and
    // the folder is still made.
    if (settings.issued + settings.validity <= now_seconds()) {
        std::fprintf(stderr, "warning: this manifest has already expired; no shell will install it\n");
    }

    const fs::path launcher = values["launcher"];
    // A null launcher path goes with a revocation; the path above is then empty and unused.
    auto done = halvorin::publish::publish_launcher(revoke ? nullptr : &launcher, settings, values["secret-key"],
                                                    values["out"]);
    if (!done) {
        std::fprintf(stderr, "halvorin-publish-launcher: %s\n", done.error().c_str());
        return 1;
    }
    std::printf("%s %llu written to %s: upload %s to the base URL\n", revoke ? "revocation" : "launcher update",
                static_cast<unsigned long long>(settings.sequence), values["out"].c_str(),
                revoke ? "manifest.json and manifest.json.sig" : "f/, then manifest.json and manifest.json.sig");
    return 0;
}
