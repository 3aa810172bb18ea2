#pragma once
// Arguments of device calls over the page bridge, and the notification ask:
// what an app page is told about its notifications, and raising the launcher's
// own notification prompt.

#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/core/clock.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin {

// The argument object of a device call: {} for absent or null args, the object
// itself, or "arguments must be an object".
Result<json::Json, std::string> device_args_object(const std::optional<json::Json>& args);

// Nothing, or "unknown argument" at the first member not in `allowed`.
Result<void, std::string> check_device_arg_names(const json::Json& object,
                                                 std::initializer_list<std::string_view> allowed);

// The member name under which the checked account id is kept.
std::string_view default_device_user();

// 1 to 64 of [A-Za-z0-9_-].
bool is_account_id(std::string_view text);

enum class NotifyPermission { granted, denied, default_ };

// The launcher's permission text as its status report gives it: absent counts as
// granted, "denied" as denied, any other text as not yet decided.
NotifyPermission notify_permission_from_report(std::optional<std::string_view> permission);

// What the launcher last reported about notifications, kept in the reminders
// state under its lock.
struct NotifyReport {
    bool reported = false;  // the launcher has reported at least once
    bool signed_in = false;
    std::optional<std::string> account_id;
    bool wanted = false;
    NotifyPermission permission = NotifyPermission::default_;
    std::optional<MonoTime> last_ask;  // when the launcher's prompt was last raised
};

// The parts of the reminders state that the notification ask reads and writes,
// all guarded by the state's one mutex.
struct NotifyBook {
    std::mutex& mutex;
    NotifyReport& report;
    bool& wants_refresh;
};

// Where scripts for the launcher's page go. Implementations evaluate the script in
// the launcher's web view and do nothing when that window does not exist.
class ScriptSink {
public:
    virtual ~ScriptSink() = default;
    virtual void evaluate(std::string_view script) = 0;
};

enum class NotifyState { unavailable, pending, asking, signed_out, other_account, denied, default_, granted, off };

// "unavailable", "pending", "asking", "signed_out", "other_account", "denied",
// "default", "granted", "off".
std::string_view notify_state_text(NotifyState state);

// The launcher's prompt counts as open this long after it was raised.
inline constexpr std::chrono::seconds kNotifyAskWindow{180};

inline constexpr std::string_view kNotifyAskScript = "window.dispatchEvent(new Event('halvorin:notify-ask'))";

// The state for a page with the given account id (or none), from one report.
NotifyState notify_state_of(const NotifyReport& report, std::optional<std::string_view> user, MonoTime now);

// The same, read under the book's lock.
NotifyState notify_state(NotifyBook& book, std::optional<std::string_view> user, MonoTime now);

// Answers an admitted notify.ask message ("state", "ask" or "changed"). Without a
// reminders state yet (`book` absent) the answer is unavailable. An "ask" while
// the state is off, denied or default raises the launcher's prompt through `launcher`.
NotifyState handle_notify_request(std::optional<NotifyBook> book, ScriptSink& launcher, std::string_view method,
                                  const std::optional<json::Json>& args, MonoTime now);

}  // namespace halvorin
