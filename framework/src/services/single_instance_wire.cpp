/*
 * Turns a second launch into bytes and back, and rebuilds it from a stream that may arrive in
 * pieces of any size. The message is a magic, a count, then texts each led by their length, the
 * working directory first; frame_launch puts the whole length before it. LaunchReader collects
 * that length, then the message, and hands it to decode_launch, which accepts only an exact fit.
 */
#include "halvorin/framework/single_instance.hpp"

#include <algorithm>

namespace halvorin::framework {

namespace {

constexpr std::string_view kMagic = "HLV1";

void put_u32(std::string& out, std::uint32_t value) {
    // Lowest byte first whatever the machine's byte order: 300 goes out as 2c 01 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

bool take_u32(std::string_view& in, std::uint32_t& value) {
    if (in.size() < 4) return false;
    value = 0;
    // Through unsigned char first, since a plain char of 0xff may be negative and would set every
    // higher bit.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return true;
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
    std::string out(kMagic);
    // The working directory counts as a text, so one argument gives 2 and none gives 1;
    // decode_launch refuses 0.
    put_u32(out, static_cast<std::uint32_t>(launch.args.size() + 1));
    put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    for (const auto& arg : launch.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    return out;
}

std::optional<SecondLaunch> decode_launch(std::string_view bytes) {
    if (bytes.size() > kMaxForwardedBytes || bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
    bytes.remove_prefix(kMagic.size());
    std::uint32_t count = 0;
    if (!take_u32(bytes, count) || count == 0 || count > kMaxForwardedArgs + 1) return std::nullopt;
    std::vector<std::string> texts;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!take_u32(bytes, size) || size > bytes.size()) return std::nullopt;
        texts.emplace_back(bytes.substr(0, size));
        bytes.remove_prefix(size);
    }
    if (!bytes.empty()) return std::nullopt;
    SecondLaunch launch;
    launch.cwd = std::move(texts.front());
    launch.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
    return launch;
}

std::string frame_launch(const std::string& message) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(message.size()));
    return out + message;
}

std::size_t LaunchReader::wanted() const {
    if (status_ != Status::more) return 0;
    if (!size_) return 4 - header_.size();
    return *size_ - message_.size();
}

LaunchReader::Status LaunchReader::feed(std::string_view bytes, std::size_t& taken) {
    taken = 0;
    while (status_ == Status::more && taken < bytes.size()) {
        // Never past the current part, so header and message bytes do not mix, and bytes behind
        // the message stay untaken.
        const std::size_t part = std::min(wanted(), bytes.size() - taken);
        std::string& into = size_ ? message_ : header_;
        into.append(bytes.substr(taken, part));
        taken += part;
        if (!size_ && header_.size() == 4) {
            std::string_view header = header_;
            std::uint32_t size = 0;
            take_u32(header, size);
            // Checked before reserve, so a huge announced length costs no memory.
            if (size > kMaxForwardedBytes) {
                status_ = Status::refused;
                break;
            }
            size_ = size;
            message_.reserve(size);
        }
        // Not an else: a length of 0 is complete at once, and decode_launch refuses it for lacking
        // the magic.
        if (size_ && message_.size() == *size_) {
            launch_ = decode_launch(message_);
            status_ = launch_ ? Status::done : Status::refused;
        }
    }
    return status_;
}

}  // namespace halvorin::framework
