#pragma once
// One running instance per person: a later launch hands its arguments and working
// directory to the running process and ends with code 0.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/result.hpp"

namespace halvorin::framework {

struct SecondLaunch {
    std::vector<std::string> args;  // program name first, as the second process got them
    std::string cwd;
};
using SecondLaunchListener = std::function<void(const SecondLaunch&)>;

enum class InstanceRole { primary, forwarded };

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // Becomes the running instance, or hands `launch` to the running one.
    virtual Result<InstanceRole> acquire(const SecondLaunch& launch) = 0;
    // After acquire: whether another instance held the channel. When acquire
    // failed as well, that instance did not take the launch.
    virtual bool held_elsewhere() const = 0;
    // Listeners run, in order, for every later launch (on the service's thread).
    // They hand the launch on and return: the service waits for them as the
    // process ends, on the main thread.
    virtual void on_second_launch(SecondLaunchListener listener) = 0;
    // The process has begun to end: later launches are no longer taken, and a
    // start meanwhile waits for the lock, which stays held until release.
    virtual void stop_taking_launches() {}
    // The process is ending: the running instance closes its channel and
    // removes what marks it as running, so the next start finds nothing left.
    virtual void release() = 0;
};

// Limits of one forwarded launch; larger launches are refused whole.
inline constexpr std::size_t kMaxForwardedArgs = 256;
inline constexpr std::size_t kMaxForwardedBytes = 64 * 1024;

// The channel's wire form: "HLV1", a 32-bit count, then each text (the working
// directory first) as a 32-bit length and its bytes; numbers little-endian.
std::string encode_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_launch(std::string_view bytes);

// One launch as a client sends it on the channel: its length as a 32-bit
// number (little-endian), then the wire form above.
std::string frame_launch(const std::string& message);

// Reads one framed launch from bytes fed in pieces as they arrive. A length
// above kMaxForwardedBytes is refused as soon as it is known; bytes past the
// message are never taken.
class LaunchReader {
public:
    enum class Status { more, done, refused };

    // Takes bytes from the front of `bytes` up to the end of the message,
    // and says how many in `taken`.
    Status feed(std::string_view bytes, std::size_t& taken);
    Status status() const { return status_; }
    // Bytes the message still needs; 0 once it is done or refused.
    std::size_t wanted() const;
    // The launch, once done.
    const std::optional<SecondLaunch>& launch() const { return launch_; }

private:
    Status status_ = Status::more;
    std::string header_;
    std::optional<std::size_t> size_;
    std::string message_;
    std::optional<SecondLaunch> launch_;
};

}  // namespace halvorin::framework
