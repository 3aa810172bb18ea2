/*
 * Answers the launcher's two reminder commands and fetches the icons that reminder notifications
 * use. reminders_replace swaps in a full set of schedules, while reminders_status records the
 * sign-in report and answers with the count, the next occurrence and whether new lists are wanted.
 * Both change the shared ReminderBook under its mutex and let go of it before waking the clock,
 * because waking takes the same mutex. Lists are accepted only while the clock is on, which a
 * signed-in report brings about. Icon downloads run as blocking jobs that carry their own copies
 * of what they need.
 */
#include "halvorin/app_host/reminders.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/http.hpp"
#include "halvorin/app_host/reminders_host.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/files.hpp"
#include "halvorin/core/reminders.hpp"
#include "halvorin/core/slug.hpp"

namespace halvorin::app_host {

namespace {

constexpr std::string_view kPngMagic{"\x89PNG\r\n\x1a\n", 8};

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string invalid_type(std::string_view name, std::string_view expected, const json::Json& found) {
    return "`" + std::string(name) + "`: expected " + std::string(expected) + ", found " +
           std::string(member::type_name(found));
}

// The three members from either form; absent ones stay null.
Result<std::vector<const json::Json*>, std::string> app_schedules_fields(const json::Json& value) {
    // In the array form position decides the meaning: app, schedules and an optional late. One
    // item or four is refused here, before any field is looked at.
    if (value.is_array() && (value.size() < 2 || value.size() > 3)) {
        return err("expected an array of 2 or 3 items, found " + std::to_string(value.size()));
    }
    if (value.is_object()) {
        // The strict reader has already refused a member given twice.
        for (std::string_view name : {"app", "schedules"}) {
            // Only presence is checked. A member given as null passes and is refused later by the
            // type checks in read_app_schedules.
            if (!value.contains(std::string(name))) return err(missing_field(name));
        }
    }
    auto fields = json::record_fields(value, {"app", "schedules", "late"});
    if (!fields) return err("expected an object or an array, found " + std::string(member::type_name(value)));
    return std::move(*fields);
}

json::OrderedJson status_reply(bool supported, std::size_t count, bool wants_refresh,
                               const std::optional<Instant>& next) {
    json::OrderedJson reply = json::OrderedJson::object();
    reply["supported"] = supported;
    reply["count"] = count;
    reply["wantsRefresh"] = wants_refresh;
    // With no coming occurrence the member is still present, as null.
    reply["next"] = next ? json::OrderedJson(format_rfc3339(*next)) : json::OrderedJson(nullptr);
    return reply;
}

// The sign-out report: everything the launcher handed in and every delivery
// record goes; saved when there was anything to clear.
bool clear_reminders(Reminders& reminders, ReminderBook& book) {
    // Must be worked out before clock_on is cleared, because a running clock alone counts as
    // something to clear. The result also tells reminders_status whether to wake the clock thread.
    const bool had = !book.apps.empty() || book.clock_on || !book.schedule.schedules.empty();
    book.clock_on = false;
    if (!had) return false;
    book.apps.clear();
    book.schedule.schedules.clear();
    book.missed.clear();
    book.delivered.clear();
    book.delivered_order.clear();
    book.missed_since.reset();
    book.last_delivered.reset();
    // With no replacement on record, reminders_status asks for fresh lists again.
    book.last_replace.reset();
    save_reminders(reminders, book);
    return true;
}

NotifyReport report_of(bool signed_in, std::optional<bool> wanted, const std::optional<std::string>& permission,
                       std::optional<std::string> user, std::optional<MonoTime> last_ask) {
    NotifyReport report;
    report.reported = true;
    report.signed_in = signed_in;
    report.account_id = std::move(user);
    // Only an explicit false means not wanted; a report that leaves it out counts as wanted.
    report.wanted = wanted != std::optional<bool>(false);
    std::optional<std::string_view> text;
    if (permission) text = *permission;
    report.permission = notify_permission_from_report(text);
    report.last_ask = last_ask;
    return report;
}

// The lists of the call: bad slugs dropped, the app's "late" written into
// every object, the last entry of a slug winning.
ReminderLists lists_of(std::vector<AppSchedules> apps) {
    ReminderLists lists;
    for (auto& entry : apps) {
        auto slug = check_slug(entry.app);
        if (!slug) continue;
        for (auto& value : entry.schedules) {
            // The app's flag overwrites a "late" that the schedule object brought along. Values
            // that are not objects are passed on unchanged.
            if (value.is_object()) value["late"] = entry.late;
        }
        lists.insert_or_assign(std::move(*slug), std::move(entry.schedules));
    }
    return lists;
}

// Temporaries of concurrent downloads of one icon never share a name.
std::atomic<std::uint64_t> icon_temp_counter{0};

}  // namespace

Result<AppSchedules, std::string> read_app_schedules(const json::Json& value) {
    auto fields = app_schedules_fields(value);
    if (!fields) return err(std::move(fields.error()));
    const json::Json& app = *(*fields)[0];
    const json::Json& schedules = *(*fields)[1];
    const json::Json& late = *(*fields)[2];
    if (!app.is_string()) return err(invalid_type("app", "a string", app));
    if (!schedules.is_array()) return err(invalid_type("schedules", "an array", schedules));
    // Null stands for an absent late and is read as false below; other non-boolean values are
    // errors.
    if (!late.is_null() && !late.is_boolean()) return err(invalid_type("late", "a boolean", late));
    AppSchedules entry;
    entry.app = app.get<std::string>();
    entry.schedules.assign(schedules.begin(), schedules.end());
    entry.late = late.is_boolean() && late.get<bool>();
    return entry;
}

Result<json::OrderedJson, HostError> reminders_status(framework::App& app, std::string_view caller_label,
                                                      std::optional<bool> signed_in, std::optional<bool> wanted,
                                                      std::optional<std::string> permission,
                                                      std::optional<bool> answered, std::optional<std::string> user) {
    // Both commands refuse callers other than the launcher before they touch any state.
    if (caller_label != kLauncherLabel) return err(HostError::launcher_only());
    Reminders* reminders = app.state().try_get<Reminders>();
    // Without reminders state the call still succeeds and reports supported as false, so the
    // launcher can tell this from an error.
    if (reminders == nullptr) return status_reply(false, 0, false, std::nullopt);

    // A call without signedIn is a plain status query: the stored report and the clock stay as
    // they are.
    if (signed_in) {
        bool wake = false;
        {
            std::lock_guard lock(reminders->mutex);
            ReminderBook& book = reminders->book;
            if (*signed_in) {
                // Signing in wakes the thread only when the clock was off, so repeated reports do
                // not cut its sleep short.
                wake = !book.clock_on;
                book.clock_on = true;
            } else {
                wake = clear_reminders(*reminders, book);
            }
        }
        if (wake) wake_reminder_clock(*reminders);
        std::lock_guard lock(reminders->mutex);
        NotifyReport& report = reminders->book.report;
        // Read from the old report before that is overwritten. An answered question clears the
        // time of the last ask; otherwise the time carries over.
        std::optional<MonoTime> last_ask = answered == std::optional<bool>(true) ? std::nullopt : report.last_ask;
        report = report_of(*signed_in, wanted, permission, std::move(user), last_ask);
    }

    std::lock_guard lock(reminders->mutex);
    ReminderBook& book = reminders->book;
    bool refresh = false;
    if (book.clock_on) {
        // The request is handed out once: reading it clears it, so the next status does not repeat
        // it unless something asks again. While the clock is off the flag is left standing.
        refresh = book.wants_refresh;
        book.wants_refresh = false;
    }
    // Lists that were never replaced, or not within kReplaceFreshFor, also call for a refresh,
    // whatever the flag said.
    if (!book.last_replace || reminders->clock.mono() - *book.last_replace > kReplaceFreshFor) refresh = true;
    return status_reply(true, book.schedule.schedules.size(), refresh, earliest_next_occurrence(book.schedule));
}

Result<json::OrderedJson, HostError> reminders_replace(framework::App& app, std::string_view caller_label,
                                                       std::vector<AppSchedules> apps) {
    if (caller_label != kLauncherLabel) return err(HostError::launcher_only());
    ReminderLists lists = lists_of(std::move(apps));
    Reminders* reminders = app.state().try_get<Reminders>();
    if (reminders == nullptr) return json::OrderedJson(0);

    std::size_t count = 0;
    bool stored = false;
    {
        std::lock_guard lock(reminders->mutex);
        ReminderBook& book = reminders->book;
        if (!book.clock_on) {
            // The old lists keep their icons coming.
            lists.clear();
        } else {
            // Collected before the lists are moved into the book on the lines below; after the
            // move there would be nothing left to read.
            std::vector<ReminderSchedule> collected = collect_reminders(lists);
            count = collected.size();
            book.apps = std::move(lists);
            book.schedule.schedules = index_schedules(std::move(collected));
            // check_missed compares this time with the start of its wait, so a replacement lets it
            // judge missed reminders without sitting out the full delay.
            book.last_replace = reminders->clock.mono();
            save_reminders(*reminders, book);
            stored = true;
        }
    }
    if (stored) wake_reminder_clock(*reminders);
    // Called after the lock has ended because it locks the same mutex. It runs even when the new
    // lists were dropped, using the apps still in the book.
    fetch_reminder_icons(app);
    return json::OrderedJson(count);
}

bool download_reminder_icon(const ReminderIconJob& job) {
    // The limit is given to the client, and the body size is checked again below along with a
    // lower bound.
    HttpClient client({job.user_agent, kReminderIconTimeout, kReminderIconMaxBytes});
    auto answer = client.send(HttpRequest{"GET", job.url, {}, std::nullopt});
    if (!answer || answer->status < 200 || answer->status > 299) return false;
    const std::string& body = answer->body;
    if (body.size() < kReminderIconMinBytes || body.size() > kReminderIconMaxBytes) return false;
    // The content is judged by its first bytes, so an error page sent with status 200 is not
    // stored as an icon.
    if (std::string_view(body).substr(0, kPngMagic.size()) != kPngMagic) return false;

    std::error_code ec;
    std::filesystem::create_directories(job.icon_dir, ec);
    if (ec) return false;
    // Through a temporary and a rename: a crash never leaves a truncated icon
    // that would stop later downloads.
    std::filesystem::path temp = job.file;
    temp += "." + std::to_string(icon_temp_counter.fetch_add(1)) + ".tmp";
    if (!write_file_through(temp, job.file, body)) {
        // A failed write takes its temporary away; the job is not retried here, but a later fetch
        // finds no icon and starts again.
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

void fetch_reminder_icons(const framework::App& app) {
    Reminders* reminders = app.state().try_get<Reminders>();
    const AppHostState* state = app.state().try_get<AppHostState>();
    if (reminders == nullptr || state == nullptr || !reminders->icon_dir) return;
    const std::filesystem::path& icon_dir = *reminders->icon_dir;
    const std::string user_agent = shell_user_agent(state->config.version, state->config.platform);

    // The slugs are copied under the lock so that the file checks and job starts below do not hold
    // up the clock.
    std::vector<std::string> slugs;
    {
        std::lock_guard lock(reminders->mutex);
        for (const auto& [slug, list] : reminders->book.apps) {
            // The slug becomes part of a host name and a file name, and the book can also be
            // filled from the saved file, not just through lists_of, so it is checked again here.
            if (check_slug(slug)) slugs.push_back(slug);
        }
    }
    for (const auto& slug : slugs) {
        std::filesystem::path file = icon_dir / (slug + ".png");
        std::error_code ec;
        // An icon already on disk is kept and not downloaded again, which is why a damaged file
        // must never get this name.
        if (std::filesystem::is_regular_file(file, ec)) continue;
        ReminderIconJob job{"https://" + slug + "." + state->config.apps_domain + "/icon-192.png", user_agent,
                            icon_dir, std::move(file)};
        app.runtime().spawn_blocking([job = std::move(job)] { download_reminder_icon(job); });
    }
}

std::vector<CommandRow> reminder_command_rows() {
    return {
        command_row("reminders_status", CommandMode::async, reminders_status, arg::optional_flag("signedIn"),
                    arg::optional_flag("wanted"), arg::optional_text("permission"), arg::optional_flag("answered"),
                    arg::optional_text("user")),
        command_row("reminders_replace", CommandMode::async, reminders_replace,
                    arg::records<AppSchedules>("apps", read_app_schedules)),
    };
}

}  // namespace halvorin::app_host
