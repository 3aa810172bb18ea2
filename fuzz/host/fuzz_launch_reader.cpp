// The single-instance channel's reader, as the running instance feeds it the
// bytes a client sends, in whatever pieces they arrive. Read in pieces or
// whole, it comes to the same end; it never takes a byte past the message;
// what it takes as a launch is exactly that launch framed; and it refuses a
// length over the limit as soon as the length is in.
//
// Input: one byte, the size of the pieces (0: all at once), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "halvorin/framework/single_instance.hpp"

namespace {

using halvorin::framework::LaunchReader;
using halvorin::fuzz::check;

struct Read {
    LaunchReader::Status status;
    std::size_t taken = 0;
};

Read read_in_pieces(LaunchReader& reader, std::string_view bytes, std::size_t piece) {
    Read read{reader.status()};
    while (read.taken < bytes.size() && reader.status() == LaunchReader::Status::more) {
        const std::string_view part = bytes.substr(read.taken, piece);
        std::size_t taken = 0;
        read.status = reader.feed(part, taken);
        check(taken <= part.size() && taken > 0);
        read.taken += taken;
    }
    read.status = reader.status();
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    LaunchReader whole;
    const Read at_once = read_in_pieces(whole, bytes, bytes.size() + 1);
    LaunchReader pieces;
    const Read in_pieces = read_in_pieces(pieces, bytes, piece);
    check(at_once.status == in_pieces.status && at_once.taken == in_pieces.taken);
    check(in_pieces.taken <= 4 + halvorin::framework::kMaxForwardedBytes);

    const std::string_view taken = bytes.substr(0, in_pieces.taken);
    switch (in_pieces.status) {
        case LaunchReader::Status::done:
            check(pieces.launch().has_value() && pieces.wanted() == 0);
            check(halvorin::framework::frame_launch(halvorin::framework::encode_launch(*pieces.launch())) == taken);
            break;
        case LaunchReader::Status::refused: {
            check(!pieces.launch() && pieces.wanted() == 0 && taken.size() >= 4);
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(taken[i])) << (8 * i);
            if (length > halvorin::framework::kMaxForwardedBytes) {
                check(taken.size() == 4);
            } else {
                check(taken.size() == 4 + length && !halvorin::framework::decode_launch(taken.substr(4)));
            }
            break;
        }
        case LaunchReader::Status::more:
            check(in_pieces.taken == bytes.size() && pieces.wanted() > 0);
            break;
    }
    return 0;
}
