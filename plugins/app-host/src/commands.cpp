/*
 * Turns a command call from a web page into a typed C++ call and sends its outcome back as JSON
 * text. A call is looked up by name in a sorted table, its payload is parsed, and the row's run
 * function decodes arguments through the arg types before the handler runs. The arg decoders read
 * top-level arguments, while the member functions read fields inside a record; both share the same
 * small readers, so type errors are worded alike. The row's mode decides whether the work runs in
 * place or as a task on the runtime. The launcher's table is built once, on first use, and each
 * row in it must carry a name from kLauncherCommands.
 */
#include "halvorin/app_host/commands.hpp"

#include <algorithm>
#include <limits>
#include <memory>

#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/crash.hpp"

namespace halvorin::app_host {

static_assert(std::is_sorted(kLauncherCommands.begin(), kLauncherCommands.end()),
              "kLauncherCommands is kept in byte order");

// Binary search needs the sorted order asserted above; an entry out of place could be reported as
// unknown although it is in the list.
bool is_launcher_command(std::string_view name) {
    return std::binary_search(kLauncherCommands.begin(), kLauncherCommands.end(), name);
}

// Gives null for three cases alike: no JSON payload, a payload that is not an object, and an
// absent key. Callers that must tell the first case apart check payload themselves. The pointer
// refers into the payload and is valid only as long as it.
const json::Json* CommandArgs::member(std::string_view key) const {
    if (payload == nullptr || !payload->is_object()) return nullptr;
    auto found = payload->find(key);
    return found == payload->end() ? nullptr : &*found;
}

namespace {

std::string expected(std::string_view what, const json::Json& found) {
    return "expected " + std::string(what) + ", found " + std::string(member::type_name(found));
}

// A present, non-null member, or nothing (absent or null); errors as for required_member.
Decoded<const json::Json*> optional_member(const CommandArgs& args, std::string_view key) {
    if (args.payload == nullptr) return err(framework::bytes_payload_text(args.command, key));
    const json::Json* value = args.member(key);
    // An explicit null counts as absent here, while required_member passes it on for the reader to
    // refuse.
    if (value == nullptr || value->is_null()) return static_cast<const json::Json*>(nullptr);
    return value;
}

Result<std::string, std::string> read_text(const json::Json& value) {
    if (!value.is_string()) return err(expected("a string", value));
    return value.get<std::string>();
}

Result<bool, std::string> read_flag(const json::Json& value) {
    if (!value.is_boolean()) return err(expected("a boolean", value));
    return value.get<bool>();
}

// The range is checked before the cast, which would otherwise wrap: 65535 is accepted, but 65536
// would become 0.
Result<std::uint16_t, std::string> read_number(const json::Json& value) {
    auto number = json::as_u64(value);
    if (!number || *number > std::numeric_limits<std::uint16_t>::max()) {
        return err(expected("an integer from 0 to 65535", value));
    }
    return static_cast<std::uint16_t>(*number);
}

Result<std::vector<std::string>, std::string> read_texts(const json::Json& value) {
    if (!value.is_array()) return err(expected("an array of strings", value));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        // Each accepted item adds one entry, so out.size() is the zero-based index of the item
        // being read. For ["a", 3] the error says "item 1: expected a string, found a number".
        if (!item.is_string()) return err("item " + std::to_string(out.size()) + ": " + expected("a string", item));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Finds the argument, then lets read convert it. A lookup error already names the command and key,
// so it is passed on unchanged; a reader's error holds just the reason and is wrapped by
// arg::invalid.
template <class T, class Read>
Decoded<T> decode_required(const CommandArgs& args, std::string_view key, Read read) {
    auto value = arg::required_member(args, key);
    if (!value) return err(std::move(value).error());
    auto read_value = read(**value);
    if (!read_value) return err(arg::invalid(args, key, read_value.error()));
    return std::move(read_value).value();
}

// Works as decode_required does, except that an absent or null argument succeeds with an empty
// optional. A present value of the wrong type is still an error and is not treated as absent.
template <class T, class Read>
Decoded<std::optional<T>> decode_optional(const CommandArgs& args, std::string_view key, Read read) {
    auto value = optional_member(args, key);
    if (!value) return err(std::move(value).error());
    if (*value == nullptr) return std::optional<T>();
    auto read_value = read(**value);
    if (!read_value) return err(arg::invalid(args, key, read_value.error()));
    return std::optional<T>(std::move(read_value).value());
}

// Record members: absent is "missing field", and the reasons name the member.
const json::Json* record_member(const json::Json& record, std::string_view name) {
    if (!record.is_object()) return nullptr;
    auto found = record.find(name);
    return found == record.end() ? nullptr : &*found;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// The record's own type is checked first, so a non-object is reported as such and not as a missing
// field. An explicit null reaches read and fails there, giving for example "`name`: expected a
// string, found null".
template <class T, class Read>
Result<T, std::string> required_field(const json::Json& record, std::string_view name, Read read) {
    if (auto refused = member::object(record); !refused) return err(refused.error());
    const json::Json* value = record_member(record, name);
    if (value == nullptr) return err(missing_field(name));
    auto read_value = read(*value);
    if (!read_value) return err("`" + std::string(name) + "`: " + read_value.error());
    return std::move(read_value).value();
}

// Absent and null both give an empty optional, but a record that is not an object is still
// refused.
template <class T, class Read>
Result<std::optional<T>, std::string> optional_field(const json::Json& record, std::string_view name, Read read) {
    if (auto refused = member::object(record); !refused) return err(refused.error());
    const json::Json* value = record_member(record, name);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto read_value = read(*value);
    if (!read_value) return err("`" + std::string(name) + "`: " + read_value.error());
    return std::optional<T>(std::move(read_value).value());
}

}  // namespace

namespace arg {

// A null payload pointer means the call's payload did not parse as JSON, which gets a different
// message from a JSON payload that lacks the key. A JSON null under the key is returned as found,
// since the readers used here refuse it with a type error.
Decoded<const json::Json*> required_member(const CommandArgs& args, std::string_view key) {
    if (args.payload == nullptr) return err(framework::bytes_payload_text(args.command, key));
    const json::Json* value = args.member(key);
    if (value == nullptr) return err(framework::missing_key_text(args.command, key));
    return value;
}

std::string invalid(const CommandArgs& args, std::string_view key, std::string_view reason) {
    return framework::invalid_argument_text(args.command, key, reason);
}

Decoded<std::string> Text::decode(const CommandArgs& args) const {
    return decode_required<std::string>(args, key, read_text);
}
Decoded<std::optional<std::string>> OptionalText::decode(const CommandArgs& args) const {
    return decode_optional<std::string>(args, key, read_text);
}
Decoded<bool> Flag::decode(const CommandArgs& args) const { return decode_required<bool>(args, key, read_flag); }
Decoded<std::optional<bool>> OptionalFlag::decode(const CommandArgs& args) const {
    return decode_optional<bool>(args, key, read_flag);
}
Decoded<std::uint16_t> Number::decode(const CommandArgs& args) const {
    return decode_required<std::uint16_t>(args, key, read_number);
}
Decoded<std::vector<std::string>> Texts::decode(const CommandArgs& args) const {
    return decode_required<std::vector<std::string>>(args, key, read_texts);
}

}  // namespace arg

namespace member {

// Wording for the "found ..." half of type errors. The signed, unsigned and floating kinds are not
// told apart and fall to the default.
std::string_view type_name(const json::Json& value) {
    switch (value.type()) {
        case json::Json::value_t::null: return "null";
        case json::Json::value_t::boolean: return "a boolean";
        case json::Json::value_t::string: return "a string";
        case json::Json::value_t::array: return "an array";
        case json::Json::value_t::object: return "an object";
        case json::Json::value_t::binary: return "bytes";
        default: return "a number";
    }
}

// Returns the error in the same "expected ..., found ..." form as the readers, so callers can pass
// it on as it is.
Result<void, std::string> object(const json::Json& value) {
    if (!value.is_object()) return err(expected("an object", value));
    return Ok{};
}

Result<std::string, std::string> text(const json::Json& record, std::string_view name) {
    return required_field<std::string>(record, name, read_text);
}
Result<std::optional<std::string>, std::string> optional_text(const json::Json& record, std::string_view name) {
    return optional_field<std::string>(record, name, read_text);
}
Result<bool, std::string> flag(const json::Json& record, std::string_view name) {
    return required_field<bool>(record, name, read_flag);
}
Result<std::optional<bool>, std::string> optional_flag(const json::Json& record, std::string_view name) {
    return optional_field<bool>(record, name, read_flag);
}
Result<std::uint16_t, std::string> number(const json::Json& record, std::string_view name) {
    return required_field<std::uint16_t>(record, name, read_number);
}
Result<std::vector<std::string>, std::string> texts(const json::Json& record, std::string_view name) {
    return required_field<std::vector<std::string>>(record, name, read_texts);
}

}  // namespace member

// Outcomes hold finished JSON text, so answer needs just the ok flag to choose between resolve and
// reject.
CommandOutcome CommandOutcome::success(const json::OrderedJson& value) { return {true, json::dump_compact(value)}; }
CommandOutcome CommandOutcome::failure(const HostError& error) {
    return {false, json::dump_compact(host_error_to_json(error))};
}
// Argument errors are rejected with a plain JSON string, unlike handler errors, which go through
// host_error_to_json.
CommandOutcome CommandOutcome::argument_error(std::string_view text) { return {false, framework::json_string(text)}; }

bool detail::is_launcher_label(std::string_view label) { return label == kLauncherLabel; }

// Sorting puts equal names next to each other, so comparing neighbours finds every duplicate, and
// it also gives find the order it searches by. A duplicate or a name outside kLauncherCommands is
// a programming mistake and panics while the table is being built, not when the command is called.
CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
    auto by_name = [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; };
    std::sort(rows_.begin(), rows_.end(), by_name);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0 && rows_[i - 1].name == rows_[i].name) HALVORIN_PANIC("two command rows share a name");
        if (!is_launcher_command(rows_[i].name)) HALVORIN_PANIC("a command row names no launcher command");
    }
}

// lower_bound gives the first row whose name is not less than the one asked for, which may be a
// different command, so the name is compared again. The returned pointer refers into rows_ and is
// valid as long as the table.
const CommandRow* CommandTable::find(std::string_view name) const {
    auto found = std::lower_bound(rows_.begin(), rows_.end(), name,
                                  [](const CommandRow& row, std::string_view n) { return row.name < n; });
    if (found == rows_.end() || found->name != name) return nullptr;
    return &*found;
}

namespace {

// Parses the payload and runs the row; the payload text is read once, here.
CommandOutcome run_call(const CommandRow& row, framework::App& app, std::string_view label,
                        std::string_view payload) {
    auto parsed = json::parse_strict(payload);
    // A payload that fails to parse does not stop the call here: args carries a null pointer, and
    // a decoder that needs an argument reports it. The pointer refers to the local parsed value,
    // so args must not be kept after run returns.
    CommandArgs args{row.name, parsed ? &*parsed : nullptr};
    return row.run(app, label, args);
}

void answer(const framework::Responder& responder, CommandOutcome outcome) {
    if (outcome.ok) {
        responder.resolve(std::move(outcome.json));
    } else {
        responder.reject(std::move(outcome.json));
    }
}

}  // namespace

// Returns false, with the call left untouched, when the table has no such command. True means the
// call was taken, not that it succeeded: failures go through the responder, and for the non-sync
// modes the answer may come after this function returns.
bool dispatch_through(const CommandTable& table, framework::App& app, framework::CommandCall& call) {
    const CommandRow* row = table.find(call.command);
    if (row == nullptr) return false;
    // A sync row runs on the calling thread and is answered before the return, so it can read the
    // call's texts in place without moving them.
    if (row->mode == CommandMode::sync) {
        answer(call.responder, run_call(*row, app, call.label, call.payload));
        return true;
    }
    // The table outlives every task (it lives as long as the process or the test
    // that owns it); the call's texts move into the task.
    auto work = [row, app, label = std::move(call.label), payload = std::move(call.payload),
                 responder = call.responder]() mutable {
        answer(responder, run_call(*row, app, label, payload));
    };
    // Rows that wait or do file work belong in blocking mode, which sends them to spawn_blocking;
    // the remaining mode goes to spawn.
    if (row->mode == CommandMode::blocking) {
        app.runtime().spawn_blocking(std::move(work));
    } else {
        app.runtime().spawn(std::move(work));
    }
    return true;
}

// The function-local static is initialised once even if several threads make the first call
// together, so no lock is needed to read the table.
const CommandTable& launcher_command_table() {
    // Never destroyed: a command still running on a pool thread while the
    // process exits (the person quits mid-call) keeps reading its row.
    static const CommandTable& table = *new CommandTable([] {
        std::vector<CommandRow> rows;
        auto append = [&rows](std::vector<CommandRow> more) {
            for (auto& row : more) rows.push_back(std::move(row));
        };
        // The order of these groups does not matter, because the constructor sorts all rows
        // together. A name used by two groups panics there. A new group has to be appended here to
        // be reachable, and its names must also be in kLauncherCommands.
        append(catalog_command_rows());
        append(small_command_rows());
        append(opening_command_rows());
        append(fetch_command_rows());
        append(app_sign_in_command_rows());
        append(push_command_rows());
        append(tool_session_command_rows());
        append(account_command_rows());
        append(clear_device_command_rows());
        append(usage_command_rows());
        append(crash_command_rows());
        append(shell_info_command_rows());
        append(user_app_command_rows());
        append(grant_command_rows());
        append(account_name_command_rows());
        append(reminder_command_rows());
        append(notify_permission_command_rows());
        append(icon_command_rows());
        append(store_command_rows());
        append(ads_command_rows());
        append(announce_command_rows());
        return CommandTable(std::move(rows));
    }());
    return table;
}

// Binds dispatch_through to the launcher's table; dispatch_through takes the table as a parameter
// so that a test can pass its own.
bool dispatch_command(framework::App& app, framework::CommandCall& call) {
    return dispatch_through(launcher_command_table(), app, call);
}

// A ShellClock placed in the app state takes precedence over the system clock, so time seen by
// commands can be controlled from there.
std::int64_t command_now_ms(const framework::App& app) {
    auto clock = app.state().shared<ShellClock>();
    return clock ? clock->clock.wall_ms() : now_wall_ms();
}

}  // namespace halvorin::app_host
