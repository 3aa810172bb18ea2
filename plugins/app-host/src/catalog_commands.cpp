/*
 * Stores the catalog answer that the launcher sends and hands the kept catalog back to it. Both
 * commands refuse any other window and work under the catalog lock, so a read never sees a
 * half-applied answer.
 */
#include "halvorin/app_host/catalog_commands.hpp"

#include <mutex>

#include "halvorin/app_host/commands.hpp"
#include "halvorin/app_host/setup.hpp"
#include "halvorin/app_host/state.hpp"

namespace halvorin::app_host {

// Reads the members in turn and stops at the first bad one, returning its error text. The etag and
// cacheControl may be absent; status and body may not.
Result<CatalogAnswer, std::string> read_catalog_answer(const json::Json& value) {
    if (auto refused = member::object(value); !refused) return err(refused.error());
    auto status = member::number(value, "status");
    if (!status) return err(std::move(status).error());
    auto etag = member::optional_text(value, "etag");
    if (!etag) return err(std::move(etag).error());
    auto cache_control = member::optional_text(value, "cacheControl");
    if (!cache_control) return err(std::move(cache_control).error());
    auto body = member::text(value, "body");
    if (!body) return err(std::move(body).error());
    return CatalogAnswer{*status, std::move(*etag), std::move(*cache_control), std::move(*body)};
}

Result<json::OrderedJson, HostError> catalog_keep(framework::App& app, std::string_view label,
                                                  const CatalogAnswer& answer, std::int64_t now_ms) {
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    AppHostState& state = app.state().get<AppHostState>();
    // Held through the file write as well, so two answers reach the file in the same order as they
    // reach memory.
    std::lock_guard hold(state.catalog.mutex);
    auto applied = apply_catalog_answer(answer, state.catalog.value, state.config.apps_domain, now_ms);
    if (!applied) return err(HostError::catalog(to_string(applied.error())));
    // Written whenever a catalog is held, even if `changed` is false. If the write fails the
    // command reports an error, but the catalog in memory stays as applied.
    if (state.catalog_path && state.catalog.value) {
        auto written = write_catalog_cache(*state.catalog_path, *state.catalog.value);
        if (!written) return err(HostError::io(written.error()));
    }
    json::OrderedJson reply = json::OrderedJson::object();
    reply["changed"] = applied->changed;
    reply["dropped"] = applied->dropped;
    return reply;
}

Result<json::OrderedJson, HostError> catalog_cached(framework::App& app, std::string_view label) {
    if (label != kLauncherLabel) return err(HostError::launcher_only());
    AppHostState& state = app.state().get<AppHostState>();
    std::lock_guard hold(state.catalog.mutex);
    if (!state.catalog.value) return json::OrderedJson(nullptr);
    // The body goes out as one JSON string, which the launcher has to parse itself; null means no
    // catalog is kept yet.
    return json::OrderedJson(state.catalog.value->body);
}

std::vector<CommandRow> catalog_command_rows() {
    return {
        command_row("catalog_keep", CommandMode::sync,
                    [](framework::App& app, std::string_view label, CatalogAnswer answer) {
                        // The time is passed in, so catalog_keep itself reads no clock.
                        return catalog_keep(app, label, answer, command_now_ms(app));
                    },
                    arg::record("answer", read_catalog_answer)),
        command_row("catalog_cached", CommandMode::sync, catalog_cached),
    };
}

}  // namespace halvorin::app_host
