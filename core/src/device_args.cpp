/*
 * Checks the JSON arguments of device calls and answers the notification methods "state", "ask"
 * and "changed" with one NotifyState. Arguments are checked before the book is touched, and a
 * request that fails is answered as unavailable. The state itself is worked out from a report, an
 * optional account id and the time, in a fixed order of precedence. The report and the refresh
 * flag are reached under the book's mutex, held only for short scopes, so the handler can read the
 * state again once its own lock is gone.
 */
#include "halvorin/core/device_args.hpp"

#include <algorithm>

#include "halvorin/core/text.hpp"

namespace halvorin {
namespace {

using json::Json;

// The checked `user` of "state" and "ask": none, an account id, or an argument error.
struct UserArg {
    bool ok = false;
    std::optional<std::string> user;
};

// A default UserArg, with `ok` false, stands for every refusal, so the caller has one test.
// Without `user_allowed` even a `user` member is an unknown name. A missing `user` is fine, but
// {"user": null} is refused because null is not a string.
UserArg read_user_arg(const std::optional<Json>& args, bool user_allowed) {
    auto object = device_args_object(args);
    if (!object) return {};
    if (user_allowed) {
        if (!check_device_arg_names(*object, {default_device_user()})) return {};
    } else {
        if (!check_device_arg_names(*object, {})) return {};
    }
    auto member = object->find(default_device_user());
    if (member == object->end()) return {true, std::nullopt};
    // Not an account id: an argument error, whose text is not passed on.
    if (!member->is_string() || !is_account_id(member->get_ref<const std::string&>())) return {};
    return {true, member->get<std::string>()};
}

bool asking(const NotifyReport& report, MonoTime now) {
    // The window is half open. The middle test keeps a `now` earlier than the ask from giving a
    // negative difference, which would count as inside the window.
    return report.last_ask && now >= *report.last_ask && now - *report.last_ask < kNotifyAskWindow;
}

}  // namespace

Result<Json, std::string> device_args_object(const std::optional<Json>& args) {
    // Absent and null arguments become an empty object, so callers can look up members without a
    // case of their own for them.
    if (!args || args->is_null()) return Json::object();
    if (!args->is_object()) return err(std::string("arguments must be an object"));
    return *args;
}

Result<void, std::string> check_device_arg_names(const Json& object, std::initializer_list<std::string_view> allowed) {
    for (const auto& [name, value] : object.items()) {
        // Only names are judged, not values or missing members. With an empty list only an empty
        // object passes.
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            return err(std::string("unknown argument"));
        }
    }
    return Ok{};
}

std::string_view default_device_user() { return "user"; }

bool is_account_id(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

NotifyPermission notify_permission_from_report(std::optional<std::string_view> permission) {
    // An absent permission counts as granted, while a text other than the two known ones falls
    // through to default_.
    if (!permission || *permission == "granted") return NotifyPermission::granted;
    if (*permission == "denied") return NotifyPermission::denied;
    return NotifyPermission::default_;
}

std::string_view notify_state_text(NotifyState state) {
    switch (state) {
        case NotifyState::unavailable: return "unavailable";
        case NotifyState::pending: return "pending";
        case NotifyState::asking: return "asking";
        case NotifyState::signed_out: return "signed_out";
        case NotifyState::other_account: return "other_account";
        case NotifyState::denied: return "denied";
        case NotifyState::default_: return "default";
        case NotifyState::granted: return "granted";
        case NotifyState::off: return "off";
    }
    return "unavailable";
}

NotifyState notify_state_of(const NotifyReport& report, std::optional<std::string_view> user, MonoTime now) {
    const bool is_asking = asking(report, now);
    if (!report.reported) return is_asking ? NotifyState::asking : NotifyState::pending;
    if (!report.signed_in) return NotifyState::signed_out;
    // Both ids are needed for a mismatch; when either is absent the report is taken as it is.
    if (user && report.account_id && *user != *report.account_id) return NotifyState::other_account;
    // Tested after sign-in and account, so a recent ask hides a denied permission but not
    // signed_out or other_account.
    if (is_asking) return NotifyState::asking;
    if (report.permission == NotifyPermission::denied) return NotifyState::denied;
    if (report.wanted) {
        // Denied has already returned, so only default_ and granted are left here.
        return report.permission == NotifyPermission::default_ ? NotifyState::default_ : NotifyState::granted;
    }
    return NotifyState::off;
}

NotifyState notify_state(NotifyBook& book, std::optional<std::string_view> user, MonoTime now) {
    std::lock_guard lock(book.mutex);
    return notify_state_of(book.report, user, now);
}

NotifyState handle_notify_request(std::optional<NotifyBook> book, ScriptSink& launcher, std::string_view method,
                                  const std::optional<Json>& args, MonoTime now) {
    if (!book) return NotifyState::unavailable;
    const bool is_state = method == "state";
    const bool is_ask = method == "ask";
    const bool is_changed = method == "changed";
    if (!is_state && !is_ask && !is_changed) return NotifyState::unavailable;

    UserArg arg = read_user_arg(args, !is_changed);
    if (!arg.ok) return NotifyState::unavailable;
    std::optional<std::string_view> user;
    if (arg.user) user = *arg.user;

    if (is_ask) {
        NotifyState before = notify_state(*book, user, now);
        // Only these three states lead to a prompt. A second "ask" inside the window finds
        // `asking` and neither sends the script nor restarts the window.
        if (before == NotifyState::off || before == NotifyState::denied || before == NotifyState::default_) {
            {
                std::lock_guard lock(book->mutex);
                book->report.last_ask = now;
            }
            // Sent after the lock is released: the launcher's page shows its own prompt.
            launcher.evaluate(kNotifyAskScript);
        }
    } else if (is_changed) {
        std::lock_guard lock(book->mutex);
        // Only the flag is set, so the answer below still comes from the report already held.
        book->wants_refresh = true;
    }
    // Read again because an ask has just set `last_ask`, which turns the state into `asking`.
    return notify_state(*book, user, now);
}

}  // namespace halvorin
