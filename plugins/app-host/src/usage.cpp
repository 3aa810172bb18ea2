/*
 * Measures how long windows hold the focus and hands the records to the launcher. A tick and a
 * focus change both cut an increment from the running stretch: the tick appends its own to the
 * log, while the change folds it into a held line for the next tick to write. usage_records moves
 * the log aside as a part file and merges that into the taken file, where records stay until
 * usage_done names them. The stretch and the held lines each have a mutex, and the three commands
 * do their file work under the usage log lock.
 */
#include "halvorin/app_host/usage.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"

namespace halvorin::app_host {

namespace {

std::optional<std::filesystem::path> data_dir_of(const framework::App& app) {
    auto dir = app.paths().app_data_dir();
    if (!dir) return std::nullopt;
    return *dir;
}

void record_for_app(const framework::App& app, const UsageClock& clock,
                    const std::optional<StretchIncrement>& increment) {
    if (!increment) return;
    // A wall clock set before 1970 gives a negative time, which is recorded as 0.
    record_usage_increment(data_dir_of(app), *increment, std::max<std::int64_t>(clock.clock.wall_ms(), 0));
}

namespace fs = std::filesystem;

// One source of stretches read into the taken list, which is then written back
// before the source is removed, so a failed write leaves the source for the
// next call.
Result<void, HostError> take_stretches(const fs::path& dir, std::vector<Record>& taken, std::int64_t now) {
    const fs::path part = dir / kUsagePartName;
    // Ids already taken are skipped, so a part that is read again after its removal failed does
    // not add those records twice.
    std::set<std::string, std::less<>> known;
    for (const Record& record : taken) known.insert(record.id);
    // Read line by line: a bad byte costs its line, not the whole file.
    for (Record& record : records_from_stretches(read_log_or_empty(part), now)) {
        if (known.insert(record.id).second) taken.push_back(std::move(record));
    }
    if (taken.size() > kMaxTakenUsageRecords) {
        // New records are appended at the end, so the oldest go first: with a limit of 3, five
        // records lose their first two.
        taken.erase(taken.begin(), taken.end() - static_cast<std::ptrdiff_t>(kMaxTakenUsageRecords));
    }
    auto written = write_usage_taken(dir, taken);
    if (!written) return err(usage_io_error(written.error()));
    std::error_code ignored;
    // A failed removal is tolerated because the records are already in the taken file and their
    // ids will be recognised.
    fs::remove(part, ignored);
    return Ok{};
}

std::vector<Record> read_taken(const fs::path& dir, std::int64_t now) {
    return read_usage_records(read_log_or_empty(dir / kUsageTakenName), now);
}

}  // namespace

// Counts from the monotonic clock, so setting the system time changes no measured length.
std::uint64_t usage_clock_ms(const UsageClock& clock) {
    return mono_ms_between(clock.started, clock.clock.mono());
}

std::optional<StretchIncrement> tick_usage_clock(UsageClock& clock) {
    const std::uint64_t t = usage_clock_ms(clock);
    std::lock_guard lock(clock.stretch.mutex);
    return tick_foreground_stretch(clock.stretch.value, t);
}

// Works on the same stretch as tick_usage_clock and under the same mutex, so a tick and a focus
// change cannot alter it at once.
std::optional<StretchIncrement> switch_usage_clock(UsageClock& clock, std::string_view label, Focus focus) {
    const std::uint64_t t = usage_clock_ms(clock);
    std::lock_guard lock(clock.stretch.mutex);
    return switch_foreground_stretch(clock.stretch.value, label, focus, t);
}

void record_usage_increment(const std::optional<std::filesystem::path>& data_dir,
                            const StretchIncrement& increment, std::int64_t at_ms) {
    // Without a data directory the increment is dropped.
    if (!data_dir) return;
    append_usage_stretch(*data_dir, window_app_name(increment.label), at_ms, increment.ms, increment.new_visit);
}

// Holds at most one line per window label and returns a line only when it must make room for the
// next. If the limit were 60,000 ms, a line of 50,000 would take in 10,000 more, but 10,001 would
// send it back to the caller and start a new line of 10,001. The caller has to write what it gets,
// as it is no longer held.
std::optional<UsageClock::HeldIncrement> fold_usage_increment(UsageClock& clock, StretchIncrement increment,
                                                              std::int64_t at_ms) {
    std::lock_guard lock(clock.held.mutex);
    auto& held = clock.held.value;
    auto found = held.find(increment.label);
    if (found == held.end()) {
        // Copied first, because the increment is moved in the next statement and the key would
        // otherwise be taken from an emptied string.
        std::string label = increment.label;
        held.emplace(std::move(label), UsageClock::HeldIncrement{std::move(increment), at_ms});
        return std::nullopt;
    }
    UsageClock::HeldIncrement& line = found->second;
    if (line.increment.ms + increment.ms <= kMaxFoldedUsageMs) {
        // The window took the focus back: its line says whether a visit began there.
        line.increment.ms += increment.ms;
        // A folded line carries the time of its latest increment.
        line.at_ms = at_ms;
        return std::nullopt;
    }
    // A full line: the window's time goes on in the next one, which says
    // whether a visit began with it as a line of its own would.
    return std::exchange(line, UsageClock::HeldIncrement{std::move(increment), at_ms});
}

std::vector<UsageClock::HeldIncrement> take_held_usage(UsageClock& clock) {
    std::vector<UsageClock::HeldIncrement> lines;
    // Moving the lines out and clearing the map under one lock means that an increment folded
    // meanwhile lands in this batch or the next, not in neither. The caller writes the files after
    // the lock is released.
    std::lock_guard lock(clock.held.mutex);
    for (auto& [label, line] : clock.held.value) lines.push_back(std::move(line));
    clock.held.value.clear();
    return lines;
}

namespace {

void write_held(const framework::App& app, const std::optional<UsageClock::HeldIncrement>& held) {
    if (held) record_usage_increment(data_dir_of(app), held->increment, held->at_ms);
}

}  // namespace

void usage_tick(const framework::App& app) {
    auto* clock = app.state().try_get<UsageClock>();
    if (clock == nullptr) return;
    // Held lines come from earlier focus changes, so they go into the log ahead of the stretch
    // that is still running.
    for (const auto& held : take_held_usage(*clock)) write_held(app, held);
    auto increment = tick_usage_clock(*clock);
    record_for_app(app, *clock, increment);
}

void usage_focus_switch(const framework::App& app, std::string_view label, Focus focus) {
    auto* clock = app.state().try_get<UsageClock>();
    if (clock == nullptr) return;
    auto increment = switch_usage_clock(*clock, label, focus);
    if (!increment) return;
    // Usually touches no file: something is written only when folding pushes out a full line.
    write_held(app, fold_usage_increment(*clock, std::move(*increment),
                                         std::max<std::int64_t>(clock->clock.wall_ms(), 0)));
}

// Does not return, so it needs a thread or task of its own. The app handle is taken by value to
// last as long as the loop, and the first tick comes one interval after the start.
void run_usage_ticks(framework::App app) {
    for (;;) {
        app.runtime().sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(kUsageTickInterval));
        usage_tick(app);
    }
}

// The two fixed names pass without a lookup. An app the catalogue does not know is treated like a
// secure one and is not reported.
bool is_reportable_app(const AppHostState& state, std::string_view app) {
    if (app == "built" || app == "launcher") return true;
    auto record = find_app(state, app);
    return record && !record->presentation.secure;
}

bool ReportableApps::operator()(std::string_view app) {
    auto found = known_.find(app);
    // Each name is looked up once and the answer kept for the life of this object. usage_records
    // makes a new one per call, so a changed catalogue takes effect with the next call.
    if (found == known_.end()) found = known_.emplace(std::string(app), is_reportable_app(state_, app)).first;
    return found->second;
}

Result<json::OrderedJson, HostError> usage_records(const framework::App& app, std::string_view caller,
                                                   std::int64_t now) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto dir = data_dir_of(app);
    if (!dir) return json::OrderedJson::array();

    std::vector<Record> taken;
    {
        // Held across the read, the rename and the rewrites: an append waits, so
        // no line lands in a file after it was read.
        UsageLogLock hold;
        taken = read_taken(*dir, now);
        // A part left by a call that did not finish comes first.
        if (auto left = take_stretches(*dir, taken, now); !left) return err(left.error());
        std::error_code renamed;
        // Renaming moves the whole log aside in one step, and later appends start a new file. An
        // old part of that name is replaced, which is why it was merged first.
        fs::rename(*dir / kUsageLogName, *dir / kUsagePartName, renamed);
        // A failed rename, as when nothing was logged since the last call, is no error: the answer
        // then holds the records taken earlier.
        if (!renamed) {
            if (auto fresh = take_stretches(*dir, taken, now); !fresh) return err(fresh.error());
        }
    }

    // Built after the usage lock is released, so the catalogue lookups do not keep appends
    // waiting.
    ReportableApps reportable(app.state().get<AppHostState>());
    json::OrderedJson answer = json::OrderedJson::array();
    for (Record& record : taken) {
        // Only the answer hides the app; the file keeps its name.
        if (record.app && !reportable(*record.app)) record.app.reset();
        answer.push_back(usage_record_json(record));
    }
    return answer;
}

Result<json::OrderedJson, HostError> usage_done(const framework::App& app, std::string_view caller,
                                                const std::vector<std::string>& ids, std::int64_t now) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto dir = data_dir_of(app);
    if (!dir) return json::OrderedJson(nullptr);

    UsageLogLock hold;
    std::vector<Record> taken = read_taken(*dir, now);
    // Ids that match nothing are ignored. Only the taken file is changed; lines still in the log
    // or a part stay for the next usage_records.
    std::erase_if(taken, [&](const Record& record) {
        return std::find(ids.begin(), ids.end(), record.id) != ids.end();
    });
    auto written = write_usage_taken(*dir, taken);
    if (!written) return err(usage_io_error(written.error()));
    return json::OrderedJson(nullptr);
}

Result<json::OrderedJson, HostError> usage_clear(const framework::App& app, std::string_view caller) {
    if (caller != kLauncherLabel) return err(HostError::launcher_only());
    auto dir = data_dir_of(app);
    if (!dir) return json::OrderedJson(nullptr);

    // One lock spans all three removals, so a running usage_records cannot move lines between the
    // files halfway through.
    UsageLogLock hold;
    for (std::string_view name : {kUsageLogName, kUsagePartName, kUsageTakenName}) {
        std::error_code ignored;
        // A file that does not exist is no error, and any other failure does not stop the loop
        // from trying the next name.
        fs::remove(*dir / name, ignored);
    }
    return json::OrderedJson(nullptr);
}

// File work under the usage lock: on the blocking pool.
std::vector<CommandRow> usage_command_rows() {
    return {
        command_row("usage_records", CommandMode::blocking,
                    [](framework::App& app, std::string_view caller) {
                        return usage_records(app, caller, command_now_ms(app));
                    }),
        command_row("usage_done", CommandMode::blocking,
                    [](framework::App& app, std::string_view caller, std::vector<std::string> ids) {
                        return usage_done(app, caller, ids, command_now_ms(app));
                    },
                    arg::texts("ids")),
        command_row("usage_clear", CommandMode::blocking,
                    [](framework::App& app, std::string_view caller) { return usage_clear(app, caller); }),
    };
}

}  // namespace halvorin::app_host
