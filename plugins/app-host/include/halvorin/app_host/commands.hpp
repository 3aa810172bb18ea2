#pragma once
// The launcher's command dispatcher: one row per command, naming how it runs,
// the payload members it decodes (in order) and its body.
//
// A feature adds its commands from its own file. In this header, beside the
// others below:
//
//     std::vector<CommandRow> grant_command_rows();
//
// in the feature's source (src/grants.cpp):
//
//     std::vector<CommandRow> grant_command_rows() {
//         return {
//             command_row("set_grant", CommandMode::async, set_grant,
//                         arg::text("slug"), arg::text("capability"), arg::optional_text("state")),
//             command_row("list_grants", CommandMode::async, list_grants),
//         };
//     }
//
// and one line in launcher_command_table() (src/commands.cpp). A body is a plain
// function (framework::App&, std::string_view caller_label, <decoded values...>)
// -> Result<json::OrderedJson, HostError> that applies the launcher-only rule
// first; a row's body may be a lambda that adds a clock reading (command_now_ms).
// The dispatcher applies the launcher-only rule too, after decoding.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/command.hpp"

namespace halvorin::app_host {

// The 60 launcher commands in byte order: the only names the dispatcher handles
// and the capability list of the launcher window.
inline constexpr std::array<std::string_view, 60> kLauncherCommands = {
    "ad_privacy",       "announce",          "app_account",       "app_icon",         "autostart_state",
    "catalog_cached",   "catalog_keep",      "clear_device",     "close_app",
    "crash_clear",      "crash_done",        "crash_records",    "finish_app_sign_in",
    "hide_app",         "keep_icon",         "launcher_ready",   "list_apps",
    "list_grants",      "notify_permission", "open_app",         "open_dev_app",
    "open_external",    "open_permission_settings",              "open_sign_in",
    "open_tool",        "pin_shortcut",      "push_registered",  "push_signed_in",
    "push_token",       "reminders_replace", "reminders_status", "request_access",
    "set_ads",          "set_app_title",     "set_appearance",   "set_autostart",
    "set_grant",        "set_handoff",       "set_theme_colors", "set_user_apps",
    "shell_fetch",      "shell_info",        "show_app",         "show_rewarded_ad",
    "store_buy",        "store_finish",      "store_manage",     "store_products",
    "store_unfinished", "system_access",     "system_account",   "take_app_sign_in",
    "take_auth_callback",                    "take_missed_link", "tool_session_state",
    "tool_sign_in",     "tool_sign_out",     "usage_clear",      "usage_done",
    "usage_records",
};

bool is_launcher_command(std::string_view name);

// Where a command runs: inline on the main thread (sync), as a task on the run
// time's workers (async), or on its blocking pool (blocking: bodies that wait
// on the network, the opener, a process or a slow file, so no worker waits).
enum class CommandMode { sync, async, blocking };

// The named arguments of one call: the payload, or nothing when the strict
// reader refused its text (then the first named argument reports a bytes payload).
struct CommandArgs {
    std::string_view command;
    const json::Json* payload = nullptr;

    // The member `key` of the payload object; nothing when absent or when the
    // payload is not an object.
    const json::Json* member(std::string_view key) const;
};

// A decoded value, or the framework's argument error text.
template <class T>
using Decoded = Result<T, std::string>;

// What a record reader gives: the record, or the reason it was refused.
template <class T>
using RecordReader = Result<T, std::string> (*)(const json::Json& value);

// The argument kinds (how each payload member is read).
namespace arg {

struct Text {
    using value_type = std::string;
    std::string_view key;
    Decoded<value_type> decode(const CommandArgs& args) const;
};
// A missing member or null gives no value.
struct OptionalText {
    using value_type = std::optional<std::string>;
    std::string_view key;
    Decoded<value_type> decode(const CommandArgs& args) const;
};
struct Flag {
    using value_type = bool;
    std::string_view key;
    Decoded<value_type> decode(const CommandArgs& args) const;
};
struct OptionalFlag {
    using value_type = std::optional<bool>;
    std::string_view key;
    Decoded<value_type> decode(const CommandArgs& args) const;
};
// An unsigned 16-bit integer.
struct Number {
    using value_type = std::uint16_t;
    std::string_view key;
    Decoded<value_type> decode(const CommandArgs& args) const;
};
struct Texts {
    using value_type = std::vector<std::string>;
    std::string_view key;
    Decoded<value_type> decode(const CommandArgs& args) const;
};

// Shared by the two record kinds: the required member, or the framework's
// missing-key or bytes-payload error.
Decoded<const json::Json*> required_member(const CommandArgs& args, std::string_view key);
std::string invalid(const CommandArgs& args, std::string_view key, std::string_view reason);

template <class T>
struct Record {
    using value_type = T;
    std::string_view key;
    RecordReader<T> reader;
    Decoded<value_type> decode(const CommandArgs& args) const {
        auto value = required_member(args, key);
        if (!value) return err(std::move(value).error());
        auto read = reader(**value);
        if (!read) return err(invalid(args, key, read.error()));
        return std::move(read).value();
    }
};

// A JSON array of records, each read by the reader.
template <class T>
struct Records {
    using value_type = std::vector<T>;
    std::string_view key;
    RecordReader<T> reader;
    Decoded<value_type> decode(const CommandArgs& args) const {
        auto value = required_member(args, key);
        if (!value) return err(std::move(value).error());
        if (!(*value)->is_array()) return err(invalid(args, key, "expected an array"));
        value_type out;
        out.reserve((*value)->size());
        std::size_t index = 0;
        for (const auto& item : **value) {
            auto read = reader(item);
            if (!read) return err(invalid(args, key, "item " + std::to_string(index) + ": " + read.error()));
            out.push_back(std::move(read).value());
            ++index;
        }
        return out;
    }
};

constexpr Text text(std::string_view key) { return {key}; }
constexpr OptionalText optional_text(std::string_view key) { return {key}; }
constexpr Flag flag(std::string_view key) { return {key}; }
constexpr OptionalFlag optional_flag(std::string_view key) { return {key}; }
constexpr Number number(std::string_view key) { return {key}; }
constexpr Texts texts(std::string_view key) { return {key}; }
template <class T>
constexpr Record<T> record(std::string_view key, RecordReader<T> reader) {
    return {key, reader};
}
template <class T>
constexpr Records<T> records(std::string_view key, RecordReader<T> reader) {
    return {key, reader};
}

}  // namespace arg

// Member readers for record readers: each gives the value or the reason.
namespace member {

// "a string", "null", "an object", … for reasons.
std::string_view type_name(const json::Json& value);
// The value must be an object: the reason otherwise.
Result<void, std::string> object(const json::Json& value);
Result<std::string, std::string> text(const json::Json& record, std::string_view name);
Result<std::optional<std::string>, std::string> optional_text(const json::Json& record, std::string_view name);
Result<bool, std::string> flag(const json::Json& record, std::string_view name);
Result<std::optional<bool>, std::string> optional_flag(const json::Json& record, std::string_view name);
Result<std::uint16_t, std::string> number(const json::Json& record, std::string_view name);
Result<std::vector<std::string>, std::string> texts(const json::Json& record, std::string_view name);

}  // namespace member

// How a call ended: a value to resolve with, or a JSON text to reject with.
struct CommandOutcome {
    bool ok = false;
    std::string json;

    static CommandOutcome success(const json::OrderedJson& value);
    static CommandOutcome failure(const HostError& error);
    static CommandOutcome argument_error(std::string_view text);
};

struct CommandRow {
    std::string_view name;
    CommandMode mode = CommandMode::async;
    // Decodes the arguments, applies the launcher-only rule and runs the body.
    std::function<CommandOutcome(framework::App&, std::string_view label, const CommandArgs&)> run;
};

using CommandBodyResult = Result<json::OrderedJson, HostError>;

namespace detail {

bool is_launcher_label(std::string_view label);

template <std::size_t I, class Body, class Decoders, class... Values>
CommandOutcome decode_and_run(const Body& body, const Decoders& decoders, framework::App& app,
                              std::string_view label, const CommandArgs& args, Values&&... values) {
    if constexpr (I == std::tuple_size_v<Decoders>) {
        if (!is_launcher_label(label)) return CommandOutcome::failure(HostError::launcher_only());
        CommandBodyResult result = body(app, label, std::forward<Values>(values)...);
        if (!result) return CommandOutcome::failure(result.error());
        return CommandOutcome::success(*result);
    } else {
        auto decoded = std::get<I>(decoders).decode(args);
        if (!decoded) return CommandOutcome::argument_error(decoded.error());
        return decode_and_run<I + 1>(body, decoders, app, label, args, std::forward<Values>(values)...,
                                     std::move(decoded).value());
    }
}

}  // namespace detail

// One row: the body gets the decoded values in the decoders' order.
template <class Body, class... Decoders>
CommandRow command_row(std::string_view name, CommandMode mode, Body body, Decoders... decoders) {
    static_assert(std::is_invocable_r_v<CommandBodyResult, const Body&, framework::App&, std::string_view,
                                        typename Decoders::value_type&&...>,
                  "a command body takes (App&, caller label, decoded values...)");
    return CommandRow{name, mode,
                      [body = std::move(body), decoders = std::make_tuple(decoders...)](
                          framework::App& app, std::string_view label, const CommandArgs& args) {
                          return detail::decode_and_run<0>(body, decoders, app, label, args);
                      }};
}

// Rows looked up by exact name. Two rows of one name, or a name that is not a
// launcher command, is a broken invariant.
class CommandTable {
public:
    explicit CommandTable(std::vector<CommandRow> rows);
    const CommandRow* find(std::string_view name) const;
    std::size_t size() const { return rows_.size(); }

private:
    std::vector<CommandRow> rows_;  // sorted by name
};

// The rows of each feature, gathered by launcher_command_table().
std::vector<CommandRow> catalog_command_rows();   // catalog_commands.cpp
std::vector<CommandRow> small_command_rows();     // small_commands.cpp
std::vector<CommandRow> opening_command_rows();   // lib.cpp
std::vector<CommandRow> fetch_command_rows();     // net.cpp: the fetch proxy and browser sign-in
std::vector<CommandRow> app_sign_in_command_rows();  // net.cpp
std::vector<CommandRow> push_command_rows();         // net.cpp
std::vector<CommandRow> tool_session_command_rows();  // tool_session.cpp
std::vector<CommandRow> account_command_rows();       // app_account.cpp
std::vector<CommandRow> clear_device_command_rows();  // clear_device.cpp
std::vector<CommandRow> usage_command_rows();     // usage.cpp
std::vector<CommandRow> crash_command_rows();     // crash.cpp
std::vector<CommandRow> shell_info_command_rows();  // shell_info.cpp
std::vector<CommandRow> user_app_command_rows();  // user_apps.cpp
std::vector<CommandRow> grant_command_rows();     // grants.cpp
std::vector<CommandRow> account_name_command_rows();  // net.cpp: the account name and developer apps
std::vector<CommandRow> reminder_command_rows();   // reminders.cpp
std::vector<CommandRow> notify_permission_command_rows();  // notify_permission.cpp
std::vector<CommandRow> icon_command_rows();          // net.cpp: app icons and shortcut pins
std::vector<CommandRow> store_command_rows();         // store.cpp
std::vector<CommandRow> ads_command_rows();           // ads.cpp
std::vector<CommandRow> announce_command_rows();      // announce.cpp

const CommandTable& launcher_command_table();

// Runs one call through a table: false for a name without a row (the
// framework then answers its command-not-found error).
bool dispatch_through(const CommandTable& table, framework::App& app, framework::CommandCall& call);

// The app-host plugin's command handler.
bool dispatch_command(framework::App& app, framework::CommandCall& call);

// Wall-clock milliseconds of the shell's clock (the one given to the set-up).
std::int64_t command_now_ms(const framework::App& app);

}  // namespace halvorin::app_host
