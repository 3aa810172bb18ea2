#pragma once
// Pieces shared by the command-body tests: the catalogue put into a test
// app's state and the expectations on a command's answer.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "halvorin/app_host/errors.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"
#include "halvorin/framework/app.hpp"

namespace halvorin::app_host::testing {

// Notes as "Notes", and vault, whose presentation is secure.
inline constexpr std::string_view kNotesAndVault =
    R"({"entries":[{"slug":"notes","name":"Notes"},)"
    R"({"slug":"vault","name":"Vault","presentation":{"secure":true}}]})";

inline void put_catalog(const framework::App& app, std::string_view body) {
    auto& state = app.state().get<AppHostState>();
    std::lock_guard lock(state.catalog.mutex);
    state.catalog.value = CatalogCache{std::string(body), std::nullopt, 0, 60, 0};
}

// The answer's compact JSON text, or the error's text after "error: ".
inline std::string answer_text(const Result<json::OrderedJson, HostError>& answer) {
    if (!answer) return "error: " + describe_host_error(answer.error());
    return json::dump_compact(*answer);
}

}  // namespace halvorin::app_host::testing
