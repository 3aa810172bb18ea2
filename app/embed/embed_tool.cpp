// halvorin-embed: turns the built launcher folder into a generated source with
// the files Brotli-compressed, a perfect-hash lookup table, the script hashes
// for the content-security policy and the build's launcher sequence.
//
//   halvorin-embed <launcher folder> <output .cpp> [function name]
//
// The folder must pass the launcher-update file checks and limits, so the same
// build could ship as a launcher update (all but the web app manifest, which
// such an update leaves out). The output is rewritten only when the
// folder changed.

#include <brotli/encode.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/launcher_update.hpp"
#include "perfect_hash.hpp"

namespace fs = std::filesystem;
using namespace halvorin;
namespace perfect_hash = halvorin::app::perfect_hash;

namespace {

// Changes whenever the generated form changes, so old outputs are rewritten.
constexpr std::string_view kFormat = "halvorin-embed 2";
constexpr std::string_view kSequenceFile = "/launcher-build.json";
// The web edition's app manifest: the one file whose kind a launcher update
// cannot carry, and inert inside the shell. It only has to be a JSON object.
constexpr std::string_view kWebManifest = "/manifest.webmanifest";

struct InputFile {
    std::string path;  // "/assets/x.js"
    std::string bytes;
    std::string compressed;
};

struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::vector<std::size_t> order;  // slot → input index
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "halvorin-embed: %s\n", message.c_str());
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<InputFile> read_folder(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) fail("not a folder: " + root.string());
    std::vector<InputFile> files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto status = it->symlink_status();
        if (fs::is_directory(status)) continue;
        auto relative = fs::relative(it->path(), root).generic_string();
        if (!fs::is_regular_file(status)) fail(relative + ": not a regular file");
        files.push_back({"/" + relative, read_file(it->path()), {}});
    }
    if (ec) fail("cannot list " + root.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

// The launcher-update rules: every file's path and content, and the limits.
void check_update_rules(const std::vector<InputFile>& files) {
    if (files.size() > launcher_update::kMaxFiles) fail("more than " + std::to_string(launcher_update::kMaxFiles) + " files");
    std::uint64_t total = 0;
    for (const auto& file : files) {
        if (file.bytes.size() > launcher_update::kMaxFileBytes) fail(file.path + ": larger than a launcher file may be");
        total += file.bytes.size();
        if (file.path == kWebManifest) {
            auto parsed = json::parse_strict(file.bytes);
            if (!parsed || !parsed->is_object()) fail(file.path + ": not a JSON object");
            continue;
        }
        FileEntry entry{file.path.substr(1), file.bytes.size(), sha256_hex(file.bytes)};
        if (auto checked = check_launcher_file(entry, file.bytes); !checked) {
            fail(file.path + ": refused by the launcher file checks (" +
                 std::string(launcher_update_error_text(checked.error())) + ")");
        }
    }
    if (total > launcher_update::kMaxTotalBytes) fail("the files together are larger than a launcher may be");
    if (std::none_of(files.begin(), files.end(), [](const auto& f) { return f.path == "/index.html"; })) {
        fail("no /index.html");
    }
}

std::uint64_t launcher_sequence(const std::vector<InputFile>& files) {
    auto it = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.path == kSequenceFile; });
    if (it == files.end()) fail(std::string(kSequenceFile) + " is missing");
    auto parsed = json::parse_strict(it->bytes);
    if (!parsed || !parsed->is_object() || !parsed->contains("sequence")) {
        fail(std::string(kSequenceFile) + ": not an object with a sequence");
    }
    auto sequence = json::as_u64((*parsed)["sequence"]);
    if (!sequence || *sequence > launcher_update::kMaxSequence) fail(std::string(kSequenceFile) + ": bad sequence");
    return *sequence;
}

std::uint64_t input_digest(const std::vector<InputFile>& files) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, kFormat.data(), kFormat.size());
    for (const auto& file : files) {
        const std::uint64_t sizes[2] = {file.path.size(), file.bytes.size()};
        XXH3_64bits_update(state, sizes, sizeof sizes);
        XXH3_64bits_update(state, file.path.data(), file.path.size());
        XXH3_64bits_update(state, file.bytes.data(), file.bytes.size());
    }
    const std::uint64_t digest = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return digest;
}

std::string digest_line(std::uint64_t digest) {
    char text[64];
    std::snprintf(text, sizeof text, "// input %016llx\n", static_cast<unsigned long long>(digest));
    return text;
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        fail("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

// Quality 11 is slow; the files are compressed on a few threads.
void compress_all(std::vector<InputFile>& files) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) files[i].compressed = compress(files[i].bytes);
    };
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
}

// Places each bucket's paths, largest bucket first, with the first pair of
// displacements that lands them all on free slots.
std::optional<PerfectHash> try_seed(const std::vector<InputFile>& files, std::uint64_t seed) {
    const std::size_t n = files.size();
    const std::size_t buckets = perfect_hash::bucket_count(n);
    std::vector<perfect_hash::HashParts> parts;
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
        parts.push_back(perfect_hash::hash_path(files[i].path, seed));
        members[perfect_hash::bucket_of(parts.back(), buckets)].push_back(i);
    }
    std::vector<std::size_t> bucket_order(buckets);
    std::iota(bucket_order.begin(), bucket_order.end(), 0);
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    PerfectHash result{seed, std::vector<std::pair<std::uint32_t, std::uint32_t>>(buckets), {}};
    std::vector<std::optional<std::size_t>> slots(n);
    std::vector<std::size_t> tried;
    for (std::size_t bucket : bucket_order) {
        bool placed = members[bucket].empty();
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                tried.clear();
                bool free = true;
                for (std::size_t member : members[bucket]) {
                    const std::size_t slot = perfect_hash::slot_of(parts[member], d1, d2, n);
                    if (slots[slot] || std::find(tried.begin(), tried.end(), slot) != tried.end()) {
                        free = false;
                        break;
                    }
                    tried.push_back(slot);
                }
                if (!free) continue;
                for (std::size_t k = 0; k < tried.size(); ++k) slots[tried[k]] = members[bucket][k];
                result.displacements[bucket] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    for (const auto& slot : slots) result.order.push_back(*slot);
    return result;
}

PerfectHash build_perfect_hash(const std::vector<InputFile>& files) {
    std::uint64_t seed = 0x9E37'79B9'7F4A'7C15ull;
    for (int attempt = 0; attempt < 64; ++attempt, seed = XXH3_64bits(&seed, sizeof seed)) {
        if (files.empty()) return PerfectHash{seed, {}, {}};
        if (auto found = try_seed(files, seed)) return *found;
    }
    fail("no perfect hash found");
}

std::string c_literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 96) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            column += 1;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
            column += 4;
        }
    }
    return out + "\"";
}

std::string script_hash(const std::string& bytes) {
    const Sha256Digest digest = sha256(bytes);
    return "'sha256-" +
           base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
}

std::string generate(const std::vector<InputFile>& files, const PerfectHash& table, std::uint64_t sequence,
                     std::uint64_t digest, const std::string& function) {
    std::ostringstream out;
    out << digest_line(digest);
    out << "// Generated by halvorin-embed from the launcher build; do not edit.\n"
           "#include \"halvorin/app/embedded.hpp\"\n\n"
           "namespace halvorin::app {\n\nnamespace {\n\n";

    std::vector<std::size_t> offsets;
    std::string blob;
    for (std::size_t index : table.order) {
        offsets.push_back(blob.size());
        blob += files[index].compressed;
    }
    out << "constexpr char kBlob[] =\n    " << c_literal(blob) << ";\n\n";

    if (!files.empty()) {
        out << "constexpr EmbeddedEntry kEntries[] = {\n";
        for (std::size_t slot = 0; slot < table.order.size(); ++slot) {
            const InputFile& file = files[table.order[slot]];
            out << "    {" << c_literal(file.path) << ", " << offsets[slot] << "u, " << file.compressed.size() << "u, "
                << file.bytes.size() << "u},\n";
        }
        out << "};\n\nconstexpr Displacement kDisplacements[] = {\n";
        for (const auto& [d1, d2] : table.displacements) out << "    {" << d1 << "u, " << d2 << "u},\n";
        out << "};\n\n";
    }

    std::vector<std::string> hashes;
    std::vector<std::string> pages;
    for (const auto& file : files) {
        if (file.path.ends_with(".js")) hashes.push_back(script_hash(file.bytes));
        if (file.path.ends_with(".html")) pages.push_back(file.path);
    }
    if (!hashes.empty()) {
        out << "constexpr std::string_view kScriptHashes[] = {\n";
        for (const auto& hash : hashes) out << "    " << c_literal(hash) << ",\n";
        out << "};\n\n";
    }
    // The page rules allow no inline script, so each page's own list is empty.
    if (!pages.empty()) {
        out << "constexpr PageHashes kPages[] = {\n";
        for (const auto& page : pages) out << "    {" << c_literal(page) << ", {}},\n";
        out << "};\n\n";
    }
    out << "}  // namespace\n\nconst EmbeddedTable& " << function << "() {\n"
           "    static constexpr EmbeddedTable table{\n"
        << "        " << table.seed << "ull,\n"
        << "        " << (files.empty() ? "{}" : "kDisplacements") << ",\n"
        << "        " << (files.empty() ? "{}" : "kEntries") << ",\n"
        << "        std::string_view(kBlob, sizeof kBlob - 1),\n"
        << "        " << (hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
        << "        " << (pages.empty() ? "{}" : "kPages") << ",\n"
        << "        " << sequence << "ull,\n"
        << "    };\n    return table;\n}\n\n}  // namespace halvorin::app\n";
    return out.str();
}

bool output_is_current(const fs::path& output, std::uint64_t digest) {
    std::ifstream in(output, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first)) return false;
    return first + "\n" == digest_line(digest);
}

void write_output(const fs::path& output, const std::string& text) {
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) fail("cannot write " + temp.string());
    }
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec) fail("cannot write " + output.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) fail("usage: halvorin-embed <launcher folder> <output .cpp> [function name]");
    const std::string function = argc == 4 ? argv[3] : "launcher_table";
    const bool identifier = !function.empty() && !std::isdigit(static_cast<unsigned char>(function[0])) &&
                            std::all_of(function.begin(), function.end(), [](unsigned char c) {
                                return std::isalnum(c) || c == '_';
                            });
    if (!identifier) fail("not a function name: " + function);
    std::vector<InputFile> files = read_folder(argv[1]);
    check_update_rules(files);
    const std::uint64_t sequence = launcher_sequence(files);
    const std::uint64_t digest = input_digest(files) ^ XXH3_64bits(function.data(), function.size());
    if (output_is_current(argv[2], digest)) return 0;
    compress_all(files);
    const PerfectHash table = build_perfect_hash(files);
    write_output(argv[2], generate(files, table, sequence, digest, function));
    return 0;
}
