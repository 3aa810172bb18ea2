// One launcher command payload, read by the real rows of the commands that take
// records (catalog_keep, reminders_replace, set_user_apps, store_products and
// shell_fetch) as a caller other than the launcher, so every argument is decoded
// and the call then refused before its body; then by each record reader alone,
// with what the command does next with a record it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/catalog_commands.hpp"
#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/helpers.hpp"
#include "halvorin/app_host/net.hpp"
#include "halvorin/app_host/reminders.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/store.hpp"
#include "halvorin/app_host/user_apps.hpp"
#include "halvorin/core/catalog_cache.hpp"
#include "halvorin/core/reminders_wire.hpp"
#include "halvorin/core/slug.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/utf8.hpp"
#include "fuzz_support.hpp"

namespace {

using halvorin::fuzz::check;

using namespace halvorin;
using namespace halvorin::app_host;

// An application handle that is never used: the rows refuse the caller first.
framework::App& unused_app() {
    static framework::App app{nullptr};
    return app;
}

// Joins the five groups of real rows into one table, built on first use and shared by later runs.
const CommandTable& record_rows() {
    static const CommandTable table = [] {
        std::vector<CommandRow> rows;
        // The elements of a braced list are const, so each group is taken by value; that copy is
        // what the rows can be moved out of.
        for (auto group : {catalog_command_rows(), reminder_command_rows(), user_app_command_rows(),
                           store_command_rows(), fetch_command_rows()}) {
            for (auto& row : group) rows.push_back(std::move(row));
        }
        return CommandTable(std::move(rows));
    }();
    return table;
}

// Decoding ends in an argument error (a JSON string) or the launcher-only refusal.
void check_rows(const json::Json* payload) {
    // These names must exist in the table: a command renamed there but not here stops the target
    // at the null check.
    for (auto name : {"catalog_keep", "reminders_replace", "set_user_apps", "store_products", "shell_fetch"}) {
        const CommandRow* row = record_rows().find(name);
        check(row != nullptr);
        // The caller is "maps" and not the launcher, so every payload must end in a failure. A
        // null payload covers input that is not JSON.
        const CommandOutcome outcome = row->run(unused_app(), "maps", CommandArgs{row->name, payload});
        check(!outcome.ok);
        auto reply = json::parse_strict(outcome.json);
        check(reply.ok() && (reply->is_string() || reply->is_object()));
    }
}

// Runs one record reader through the argument decoder that command rows use, under the command
// name "test". A decoding error becomes nullopt, which callers treat as an input with nothing to
// check.
template <class T>
std::optional<T> read(const json::Json& payload, std::string_view key, RecordReader<T> reader) {
    auto decoded = arg::record(key, reader).decode(CommandArgs{"test", &payload});
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

// As read, for a list of records: callers get the whole vector or nothing.
template <class T>
std::optional<std::vector<T>> read_all(const json::Json& payload, std::string_view key, RecordReader<T> reader) {
    auto decoded = arg::records(key, reader).decode(CommandArgs{"test", &payload});
    if (!decoded) return std::nullopt;
    return std::move(decoded).value();
}

void check_catalog_answer(const json::Json& payload) {
    auto answer = read(payload, "answer", read_catalog_answer);
    if (!answer) return;
    std::optional<CatalogCache> cache;
    // The cache starts empty, so a failed answer must leave it empty.
    auto applied = apply_catalog_answer(*answer, cache, "apps.halvorin.example", 1'780'000'000'000);
    if (!applied) {
        check(!cache);
        return;
    }
    // Success may still leave no cache. If there is one, its written form must read back equal
    // under the same apps domain.
    if (cache) check(read_catalog_cache(catalog_cache_json(*cache), "apps.halvorin.example") == cache);
}

void check_schedules(const json::Json& payload) {
    auto apps = read_all(payload, "apps", read_app_schedules);
    if (!apps) return;
    // As reminders_replace keeps them: good slugs only, "late" in every object.
    ReminderLists lists;
    for (auto& entry : *apps) {
        auto slug = check_slug(entry.app);
        if (!slug) continue;
        for (auto& value : entry.schedules) {
            // The entry's own "late" replaces one already in the object. Values that are not
            // objects stay as they are, so the later steps meet them too.
            if (value.is_object()) value["late"] = entry.late;
        }
        // Two entries with the same slug do not merge: the later one replaces the earlier list.
        lists.insert_or_assign(*slug, entry.schedules);
    }
    (void)collect_reminders(lists);
    // Rendering may refuse the lists, which ends the check; text it does give must be readable
    // again.
    auto text = render_saved_reminders(lists, "0");
    if (!text) return;
    auto saved = read_saved_reminders(*text);
    check(saved.has_value());
    for (const auto& [slug, list] : lists) {
        auto kept = saved->lists.find(slug);
        check(kept != saved->lists.end());
        // Each slug must survive, even with an empty list, but equal content is required only up
        // to 400 entries. A list of 401 just has to be present.
        if (list.size() <= 400) check(kept->second == list);
    }
}

void check_user_apps(const json::Json& payload) {
    auto apps = read_all(payload, "apps", read_user_app_in);
    if (!apps) return;
    for (const auto& entry : *apps) {
        json::Json record = user_app_record(entry);
        check(record.at("slug") == entry.slug);
        // Whatever category the input named, the record must end up with one of these two.
        check(record.at("category") == "game" || record.at("category") == "app");
        check(utf8::is_valid(json::dump_compact(record)));
    }
}

void check_store_items(const json::Json& payload) {
    auto items = read_all(payload, "items", read_store_item);
    if (!items) return;
    // Called with the launcher's label, unlike in check_rows. An error is accepted, but an answer
    // must say that the store is not available.
    auto answer = store_products(unused_app(), kLauncherLabel, *items);
    if (answer) check(answer->at("available") == false);
}

// Follows an accepted fetch record through prepare_fetch without sending anything. A refusal there
// is fine; a prepared request must keep to the service.
void check_fetch(const json::Json& payload) {
    auto fetch = read(payload, "req", read_fetch_request);
    if (!fetch) return;
    auto prepared = prepare_fetch(*fetch);
    if (!prepared) return;
    auto url = Url::parse(prepared->request.url);
    // The final URL is parsed afresh, so the check rests on the address as written in the request,
    // not on what the record claimed.
    check(url && is_service_origin(*url));
    check(prepared->request.method == fetch->method && prepared->request.body == fetch->body);
    for (const auto& header : prepared->request.headers) {
        std::string name = header.name;
        for (char& c : name) c = ascii_lower(c);
        // Names are lowered first, so "Cookie" and "COOKIE" are caught alike. None of these
        // headers may pass from the record into the request.
        check(name != "host" && name != "origin" && name != "cookie" && name != "referer" &&
              name != "content-length");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256 * 1024) return 0;
    auto payload = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    // The rows run even when the text is not JSON, with a null payload. The record checks after
    // this need a parsed value, and each sees it unchanged through a const reference.
    check_rows(payload ? &*payload : nullptr);
    if (!payload) return 0;
    check_catalog_answer(*payload);
    check_schedules(*payload);
    check_user_apps(*payload);
    check_store_items(*payload);
    check_fetch(*payload);
    return 0;
}
