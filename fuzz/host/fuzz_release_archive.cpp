// The self-updater's release reader: the bytes unpacked as a .tar.gz into an
// empty staging folder with a small limit. Nothing may appear beside the
// staging folder, and inside it only regular files and folders within the
// limit. Each run's staging folder is removed after it.
//
// Input: one byte of flags, then the archive. Flag 1: the rest is a plain tar
// that the target compresses first (so the fuzzer works on the tar itself);
// flag 2: each 512-byte block gets a correct tar header checksum first.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "halvorin/app/self_updater.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;
using halvorin::fuzz::scratch_folder;

namespace fs = std::filesystem;

constexpr std::size_t kLimit = 64 * 1024;

void fix_checksums(std::string& tar) {
    for (std::size_t at = 0; at + 512 <= tar.size(); at += 512) {
        char* header = tar.data() + at;
        std::fill(header + 148, header + 156, ' ');
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(header[i]);
        std::snprintf(header + 148, 8, "%06o", sum & 0777777);
        header[155] = ' ';
    }
}

std::string gzip(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Only the staging folder beside it; inside, files and folders within the limit.
void check_tree(const fs::path& staging) {
    for (const auto& item : fs::directory_iterator(scratch_folder())) check(item.path() == staging);
    std::uintmax_t total = 0;
    for (const auto& item : fs::recursive_directory_iterator(staging)) {
        const auto status = item.symlink_status();
        check(fs::is_regular_file(status) || fs::is_directory(status));
        if (fs::is_regular_file(status)) total += item.file_size();
    }
    check(total <= kLimit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1024 * 1024) return 0;
    const std::uint8_t flags = data[0];
    std::string archive(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((flags & 2) != 0) fix_checksums(archive);
    if ((flags & 1) != 0) archive = gzip(archive);

    const fs::path staging = scratch_folder() / "staging";
    fs::create_directory(staging);
    const auto unpacked = halvorin::app::unpack_release(archive, staging, kLimit);
    if (!unpacked) check(!unpacked.error().empty());
    check_tree(staging);
    fs::remove_all(staging);
    return 0;
}
