#pragma once
// Usage sampling: the usage thread's ticks, the focus switch of window events
// and the exit tick, each appending its increment to "usage.jsonl"; and the
// launcher's commands that turn those lines into records and hand them over.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/core/usage.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

inline constexpr std::chrono::seconds kUsageTickInterval{60};

// Milliseconds since the clock's start instant on the monotonic clock.
std::uint64_t usage_clock_ms(const UsageClock& clock);

// The stretch rules under the clock's lock; the increment they give, if any.
std::optional<StretchIncrement> tick_usage_clock(UsageClock& clock);
std::optional<StretchIncrement> switch_usage_clock(UsageClock& clock, std::string_view label, Focus focus);

// A folded line never holds more than a tick's longest increment.
inline constexpr std::uint64_t kMaxFoldedUsageMs = 120'000;
// Holds a closing increment, adding it to the held one of the same window;
// gives the held increment it replaces once that is full, which is then to be written.
std::optional<UsageClock::HeldIncrement> fold_usage_increment(UsageClock& clock, StretchIncrement increment,
                                                              std::int64_t at_ms);
// Every held increment, in the order of the windows' labels, none held after.
std::vector<UsageClock::HeldIncrement> take_held_usage(UsageClock& clock);

// Appends one increment as a line of "usage.jsonl"; dropped without a data directory.
void record_usage_increment(const std::optional<std::filesystem::path>& data_dir,
                            const StretchIncrement& increment, std::int64_t at_ms);

// One tick: measures the open stretch now and records its increment.
void usage_tick(const framework::App& app);
// A window gained or lost the focus (a destroyed window counts as lost).
void usage_focus_switch(const framework::App& app, std::string_view label, Focus focus);
// The usage thread's body: forever, sleep 60 s, then one tick.
[[noreturn]] void run_usage_ticks(framework::App app);

// Whether a record may name its app to the launcher: "built" and "launcher"
// always; an app only when it is known and its presentation is not secure.
bool is_reportable_app(const AppHostState& state, std::string_view app);

// is_reportable_app asked once per distinct app: each look-up reads the whole
// cached catalogue, and a list of records names few apps many times.
class ReportableApps {
public:
    explicit ReportableApps(const AppHostState& state) : state_(state) {}
    bool operator()(std::string_view app);

private:
    const AppHostState& state_;
    std::map<std::string, bool, std::less<>> known_;
};

// The launcher's usage commands; `now` is the wall clock in ms since 1970.
// Waiting stretches become records kept in "usage.taken.jsonl"; the answer is
// every waiting record.
Result<json::OrderedJson, HostError> usage_records(const framework::App& app, std::string_view caller,
                                                   std::int64_t now);
// Forgets the records the launcher has handed on.
Result<json::OrderedJson, HostError> usage_done(const framework::App& app, std::string_view caller,
                                                const std::vector<std::string>& ids, std::int64_t now);
// Removes the three usage files.
Result<json::OrderedJson, HostError> usage_clear(const framework::App& app, std::string_view caller);

}  // namespace halvorin::app_host
