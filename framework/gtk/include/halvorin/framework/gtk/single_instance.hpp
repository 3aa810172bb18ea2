#pragma once
// The single-instance channel: a Unix socket in the person's runtime folder,
// guarded by a lock file the running instance holds. Both ends check that the
// other runs as the same user. The running instance removes both as it ends.
// It serves its clients side by side: each must send its whole launch within
// kMessageDeadline, so a client that stalls holds up no other.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "halvorin/framework/single_instance.hpp"

namespace halvorin::framework::gtk {

inline constexpr std::chrono::milliseconds kMessageDeadline{2000};
// Clients waiting for their launch to arrive; when more connect, the oldest go.
inline constexpr std::size_t kMaxWaitingClients = 64;
// How long a stop may wait for the loop before it ends the process anyway:
// with the end itself, well within a second.
inline constexpr std::chrono::milliseconds kStopGrace{500};

class SocketSingleInstance : public SingleInstance {
public:
    // `folder`: default $XDG_RUNTIME_DIR, else a private folder in the user's cache.
    explicit SocketSingleInstance(std::string app_id, std::optional<std::filesystem::path> folder = std::nullopt);
    ~SocketSingleInstance() override;

    Result<InstanceRole> acquire(const SecondLaunch& launch) override;
    void on_second_launch(SecondLaunchListener listener) override;
    bool held_elsewhere() const override { return held_elsewhere_; }
    void stop_taking_launches() override;
    void release() override;

    std::filesystem::path socket_path() const;

    // One try at handing `launch` to a running instance, taking no lock and
    // opening no channel: true when it took the launch, false when none
    // listens. Whoever gets false starts and settles through acquire.
    Result<bool> hand_over_once(const SecondLaunch& launch);

    // Once the process has taken a stop signal, launches are refused (their
    // starts wait for this one to end and run then) rather than taken by an
    // instance that will not live to open them. Called once the program's
    // own handlers are in place, in place of unblocking the stop signals: it
    // notes each stop, then passes it on to them, and only then unblocks
    // them, so that no stop lands unnoted.
    static void watch_stop_signals();
    // Whether the process has been asked to stop: a stop signal taken, or one
    // still waiting while the signals are blocked. Main thread.
    static bool stop_asked();
    // From the program's first moments: a stop that its loop has not got to
    // within `grace` (a set-up that hangs, a loop that never runs or is held)
    // ends the process as the loop would have, code 0, with the channel of
    // its primary instance removed. Started once; the caller's thread keeps
    // the stop signals blocked.
    static void end_unheeded_stops(std::chrono::milliseconds grace = kStopGrace);
    // The loop has a stop and ends the application through its exit.
    static void stop_reached_loop();

    // Only for a process about to end at once, with the lock still its own.
    void remove_channel_files();

private:
    Result<std::filesystem::path> channel_folder() const;
    Result<InstanceRole> become_primary(const std::filesystem::path& folder);
    Result<bool> take_lock();
    Result<bool> hand_over(const SecondLaunch& launch);
    void serve();
    void deliver(const SecondLaunch& launch);
    bool is_ending() const;

    std::string app_id_;
    std::optional<std::filesystem::path> folder_;
    std::filesystem::path socket_path_;
    std::filesystem::path lock_path_;
    int lock_fd_ = -1;
    bool held_elsewhere_ = false;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // written once to end the server thread
    std::atomic<bool> stopping_{false};
    std::thread server_;
    std::mutex listeners_mutex_;
    std::vector<SecondLaunchListener> listeners_;
};

}  // namespace halvorin::framework::gtk
