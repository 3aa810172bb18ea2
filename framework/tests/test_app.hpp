/*
 * Builds an App from a given Builder on a HeadlessBackend and returns both together, so a test can
 * reach the backend as well as the app. Two free helpers go with it: one fills a window
 * description from a label and a URL, the other turns a run event kind into a short text.
 */
#pragma once
// A small application on the headless backend for the framework's own tests.

#include <memory>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/headless/backend.hpp"

namespace halvorin::framework::testing_support {

struct TestApp {
    headless::HeadlessBackend* backend = nullptr;
    std::shared_ptr<App> app;

    static TestApp build(Builder builder) {
        auto owned = std::make_unique<headless::HeadlessBackend>();
        TestApp t;
        // Taken before the move, since owned is null afterwards. This pointer does not own the
        // backend; build receives the ownership.
        t.backend = owned.get();
        auto built = builder.build(std::move(owned));
        // Ends the process on a failed build, so a returned TestApp has both members set.
        if (!built) std::abort();
        t.app = std::make_shared<App>(*built);
        return t;
    }
};

inline WindowDesc desc(std::string label, std::string url = "https://example.test/") {
    WindowDesc s;
    s.label = std::move(label);
    s.url = std::move(url);
    return s;
}

inline const char* kind_name(RunEventKind kind) {
    switch (kind) {
        case RunEventKind::ready: return "ready";
        case RunEventKind::exit_requested: return "exit_requested";
        case RunEventKind::exit: return "exit";
        case RunEventKind::window_focused: return "focused";
        case RunEventKind::window_blurred: return "blurred";
        case RunEventKind::window_close_requested: return "close_requested";
        case RunEventKind::window_destroyed: return "destroyed";
        case RunEventKind::menu: return "menu";
        case RunEventKind::reopen: return "reopen";
    }
    return "?";
}

}  // namespace halvorin::framework::testing_support
