#pragma once
// The plugin's shared state: AppHostState and the small managed values beside it
// (UsageClock, AuthInbox, MissedLinkInbox, MacPush). Every part of the shell looks
// them up by type in the framework's managed-state store.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "halvorin/app_host/sign_in_gate.hpp"
#include "halvorin/core/allowlist.hpp"
#include "halvorin/core/bridge.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/catalog_cache.hpp"
#include "halvorin/core/clock.hpp"
#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/usage.hpp"

namespace halvorin::app_host {

namespace fs = std::filesystem;

// A value behind its own plain mutex.
template <class T>
struct Guarded {
    mutable std::mutex mutex;
    T value{};
};

// Which account the app pages belong to.
struct AccountSlot {
    enum class Kind { NotKnown, SignedOut, Id };
    Kind kind = Kind::NotKnown;
    std::string id;  // only for Id

    static AccountSlot not_known() { return {Kind::NotKnown, {}}; }
    static AccountSlot signed_out() { return {Kind::SignedOut, {}}; }
    static AccountSlot account(std::string id) { return {Kind::Id, std::move(id)}; }
    friend bool operator==(const AccountSlot&, const AccountSlot&) = default;
};

// The hand-off token and the wall-clock millisecond it was stored.
struct HandoffSlot {
    std::string token;
    std::uint64_t stored_at_ms = 0;
    friend bool operator==(const HandoffSlot&, const HandoffSlot&) = default;
};

// Labels of the open app windows, most recently opened first; on phones the
// list is cut to `limit` by closing the windows pushed out.
struct RecentApps {
    std::optional<std::size_t> limit;
    std::deque<std::string> labels;
};

// Limit of the recent-app list for a platform: 2 on phones, none elsewhere.
std::optional<std::size_t> recent_apps_limit(Platform platform);

// The person's own apps: slug ("u-…") to a catalogue-entry-shaped object.
using UserApps = std::map<std::string, json::Json, std::less<>>;

// What set-up reads from the state files (or the defaults without them).
struct LoadedState {
    std::optional<fs::path> catalog_path;
    std::optional<fs::path> grants_path;
    std::optional<fs::path> account_path;
    std::optional<fs::path> handoff_path;
    GrantsMap grants;
    std::optional<HandoffSlot> handoff;
    AccountSlot account;
    std::optional<CatalogCache> catalog;
    bool fresh = false;
};

struct AppHostState {
    AppHostState(AppHostConfig config, LoadedState loaded, MonoTime started);
    AppHostState(const AppHostState&) = delete;
    AppHostState& operator=(const AppHostState&) = delete;

    const AppHostConfig config;
    const std::optional<fs::path> catalog_path;
    const MonoTime started;  // bridge rate windows count from here
    Guarded<RecentApps> recent_apps;
    Guarded<std::map<std::string, BridgeWindow, std::less<>>> bridge_windows;
    Guarded<std::map<std::string, std::uint64_t, std::less<>>> window_ids;
    std::atomic<std::uint64_t> next_window_id{1};
    Guarded<PendingSignIns> sign_ins;
    // Per app window label: what its sign-in failures may show (desktop sign-in).
    Guarded<std::map<std::string, WindowSignInRecord, std::less<>>> sign_in_records;
    // Held for a whole window opening and a whole account switch; guards no data.
    std::mutex window_lock;
    Guarded<std::optional<CatalogCache>> catalog;
    Guarded<UserApps> user_apps;
    Guarded<GrantsMap> grants;
    const std::optional<fs::path> grants_path;
    Guarded<AccountSlot> account;
    std::uint64_t account_changes = 0;  // counts the slot's changes; under account.mutex
    // The change whose state "app-account" was last written with: an older
    // change that reaches the file later leaves it alone.
    Guarded<std::uint64_t> account_written;
    const std::optional<fs::path> account_path;
    Guarded<std::optional<HandoffSlot>> handoff;
    const std::optional<fs::path> handoff_path;
    const bool fresh;
};

// The usage recorder's state: the open foreground stretch, with times counted in
// milliseconds from `started` on the monotonic clock.
struct UsageClock {
    explicit UsageClock(Clock clock);
    UsageClock(const UsageClock&) = delete;
    UsageClock& operator=(const UsageClock&) = delete;

    const Clock clock;
    const MonoTime started;
    Guarded<std::optional<OpenStretch>> stretch;
    // Each window's closing increments since the last tick, not yet written:
    // a window that loses and takes the focus again and again (each link
    // handed to it, say) adds to its one line rather than writing a line each
    // time. Written at the next tick or the exit.
    struct HeldIncrement {
        StretchIncrement increment;
        std::int64_t at_ms = 0;
    };
    Guarded<std::map<std::string, HeldIncrement, std::less<>>> held;
};

// The clock handed to the set-up; commands that record a time read it.
struct ShellClock {
    Clock clock;
};

// One optional text that a producer replaces and a consumer takes out.
struct TextInbox {
    Guarded<std::optional<std::string>> slot;
};
void put_text(TextInbox& inbox, std::string text);   // replaces an earlier text
std::optional<std::string> take_text(TextInbox& inbox);  // leaves the inbox empty

// The last sign-in callback URL received as a deep link.
struct AuthInbox : TextInbox {};
// The slug of the last app link that link routing could not open.
struct MissedLinkInbox : TextInbox {};

struct PushSlot {
    std::optional<std::string> token;  // lower-case hex
    std::optional<std::string> error;
};

// The push registration's shared state; `cond` is used with `slot.mutex`.
struct MacPush {
    Guarded<PushSlot> slot;
    std::condition_variable cond;
    std::atomic<bool> installed{false};
    std::atomic<bool> registered{false};
};

}  // namespace halvorin::app_host
