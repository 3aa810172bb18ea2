#include "halvorin/app_host/app_account.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/open_apps.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/broker.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

namespace {

AccountSlot slot_for(const std::optional<std::string>& id) {
    return id ? AccountSlot::account(*id) : AccountSlot::signed_out();
}

// A slot not yet known never counts as unchanged.
bool unchanged(const AccountSlot& slot, const std::optional<std::string>& id) {
    if (slot.kind == AccountSlot::Kind::NotKnown) return false;
    return slot == slot_for(id);
}

// Writes the file for the change numbered `change`, unless a later change got
// there first: overlapping switches leave the file with the latest state.
Result<void, HostError> write_account_file(AppHostState& state, std::uint64_t change,
                                           const std::optional<std::string>& id) {
    if (!state.account_path) return Ok{};
    std::lock_guard lock(state.account_written.mutex);
    if (change < state.account_written.value) return Ok{};
    state.account_written.value = change;
    // Through a temporary sibling: a torn write could leave a shorter id that
    // passes the rule and names another account at the next start.
    auto written = write_state_file(*state.account_path, id ? std::string_view(*id) : std::string_view("-"));
    if (!written) return err(HostError::io(written.error()));
    return Ok{};
}

Result<void, HostError> run_pass(const framework::App& app) {
    try {
        run_account_switch_pass(app);
    } catch (const std::exception& failure) {
        return err(HostError::failed(failure.what()));
    } catch (...) {
        return err(HostError::failed("the account switch failed"));
    }
    return Ok{};
}

}  // namespace

Result<json::OrderedJson, HostError> app_account(const framework::App& app, std::string_view caller_label,
                                                 std::optional<std::string> user) {
    if (caller_label != kLauncherLabel) return err(HostError::launcher_only());
    auto checked = check_account_id(user ? std::optional<std::string_view>(*user) : std::nullopt);
    if (!checked) return err(HostError::not_a_launcher_page());
    const std::optional<std::string>& id = *checked;

    auto& state = app.state().get<AppHostState>();
    std::uint64_t change = 0;
    {
        std::lock_guard lock(state.account.mutex);
        if (unchanged(state.account.value, id)) return json::OrderedJson(nullptr);
        state.account.value = slot_for(id);
        change = ++state.account_changes;
    }

    // The windows of the old account close even when the file cannot be
    // written: a resend would find the slot unchanged and close nothing.
    auto written = write_account_file(state, change, id);
    auto passed = run_pass(app);
    if (!written) return err(written.error());
    if (!passed) return err(passed.error());
    return json::OrderedJson(nullptr);
}

std::vector<CommandRow> account_command_rows() {
    return {command_row("app_account", CommandMode::blocking, app_account, arg::optional_text("user"))};
}

void run_account_switch_pass(const framework::App& app) {
    auto& state = app.state().get<AppHostState>();
    // The window messages below wait for the main thread while window_lock is
    // held, so nothing that runs on the main thread may take window_lock.
    std::lock_guard hold(state.window_lock);
    std::vector<std::string> labels;
    for (auto& label : app.window_labels()) {
        if (check_slug(label)) labels.push_back(std::move(label));
    }
    if (labels.empty()) return;

    // Counted from before the hide messages, so slow messages do not stretch it.
    const auto deadline = app.runtime().now() + kAccountSwitchWait;
    for (const auto& label : labels) (void)hide_app_window(app, label);
    app.runtime().sleep_until(deadline);
    for (const auto& label : labels) {
        if (auto closed = close_app_window(app, label); !closed) {
            std::fprintf(stderr, "app-host: %s not closed after the account changed: %s\n", label.c_str(),
                         describe_host_error(closed.error()).c_str());
        }
    }
}

}  // namespace halvorin::app_host
