#pragma once
// The catalogue cache commands: the launcher hands in every catalogue answer it
// gets (catalog_keep) and reads the kept catalogue back at start (catalog_cached).

#include <cstdint>
#include <string_view>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/core/catalog_cache.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host {

// The `answer` argument: {status, etag?, cacheControl?, body}.
Result<CatalogAnswer, std::string> read_catalog_answer(const json::Json& value);

// {"changed", "dropped"}. The cache lock is held across the check and the file
// write, so readers never see a cache the file does not hold (but a failed
// write keeps the new values in memory).
Result<json::OrderedJson, HostError> catalog_keep(framework::App& app, std::string_view label,
                                                  const CatalogAnswer& answer, std::int64_t now_ms);
// The kept catalogue text, or null.
Result<json::OrderedJson, HostError> catalog_cached(framework::App& app, std::string_view label);

}  // namespace halvorin::app_host
