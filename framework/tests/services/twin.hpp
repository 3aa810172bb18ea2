#pragma once
// The backends' shared contract: one set of tests (twin_contract_test.cpp), run
// against each backend with its desktop services through a Twin. The headless
// twin runs in every test run; the GTK twin under Xvfb on a private bus, and
// its behaviour is the one the contract states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvorin/framework/app.hpp"

namespace halvorin::framework::twin {

// One backend with its desktop services, as the tests drive it: the application
// built on it, the desktop's part and a view of what the desktop shows.
class Twin {
public:
    virtual ~Twin() = default;
    // Builds the application from `config` with the twin's services registered
    // first and `extend` adding hooks; the first ready event has run on return.
    // The desktop has no window manager, no tray host and no notification server.
    virtual App start(AppConfig config, const std::function<void(Builder&)>& extend) = 0;
    // Lets the desktop deliver what it has queued until `done` holds; false
    // when it never does.
    virtual bool settle(const std::function<bool()>& done) = 0;
    // The window's menu bar as shown, one entry per submenu: its title, then
    // its items in brackets ("-" for a separator); none without a bar.
    virtual std::optional<std::vector<std::string>> menu_bar(const std::string& label) = 0;
    // The person picks the item titled `title` from the window's bar; false
    // when the bar shows no such item.
    virtual bool choose_menu_item(const std::string& label, const std::string& title) = 0;
    // The person presses `accelerator` ("CmdOrCtrl+K") in the window; false
    // when nothing takes it (keys reach shown windows only).
    virtual bool press_accelerator(const std::string& label, const std::string& accelerator) = 0;
    // A tray host starts (or stops) on the desktop.
    virtual void set_tray_host(bool present) = 0;
    // The person answers the next message dialog with a button, or closes it.
    virtual void answer_next_message(std::optional<std::size_t> button) = 0;
};

struct TwinParam {
    std::string name;
    // None when the backend cannot run here (no display).
    std::function<std::unique_ptr<Twin>()> make;
};

inline void PrintTo(const TwinParam& param, std::ostream* out) { *out << param.name; }

inline std::string twin_name(const ::testing::TestParamInfo<TwinParam>& info) { return info.param.name; }

inline std::string describe(const RunEvent& e) {
    switch (e.kind) {
        case RunEventKind::ready: return "ready";
        case RunEventKind::exit_requested: return "exit requested";
        case RunEventKind::exit: return "exit " + std::to_string(e.exit_code.value_or(-1));
        case RunEventKind::window_focused: return "focused " + e.label;
        case RunEventKind::window_blurred: return "blurred " + e.label;
        case RunEventKind::window_close_requested: return "close requested " + e.label;
        case RunEventKind::window_destroyed: return "destroyed " + e.label;
        case RunEventKind::menu: return "menu " + e.menu_id;
        case RunEventKind::reopen: return "reopen";
    }
    return "?";
}

// An application on the twin with its run events recorded (the ready event left
// out) and the close requests of chosen windows prevented.
class TwinTest : public ::testing::TestWithParam<TwinParam> {
protected:
    void SetUp() override {
        twin_ = GetParam().make();
        if (!twin_) GTEST_SKIP() << "no display";
    }
    void TearDown() override {
        if (!app_) return;
        keep_open.clear();
        for (const auto& label : app_->window_labels()) {
            if (auto window = app_->window(label)) (void)window->destroy();
        }
    }

    App& start(AppConfig config = {}) {
        app_ = twin_->start(std::move(config), [this](Builder& builder) {
            builder.on_run_event([this](App&, const RunEvent& e) {
                if (e.kind == RunEventKind::ready) return;
                events.push_back(describe(e));
                bool keep = std::find(keep_open.begin(), keep_open.end(), e.label) != keep_open.end();
                if (e.kind == RunEventKind::window_close_requested && keep) e.prevent();
            });
        });
        return *app_;
    }
    Twin& twin() { return *twin_; }
    App& app() { return *app_; }

    bool saw(const std::string& event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // Waits until `event` is among the recorded events.
    bool settle_on(const std::string& event) {
        return twin_->settle([&] { return saw(event); });
    }
    Result<Window> open(const std::string& label, bool visible = true) {
        WindowDesc desc;
        desc.label = label;
        desc.url = "about:blank";
        desc.title = label;
        desc.visible = visible;
        return app_->create_window(desc);
    }

    std::vector<std::string> events;
    std::vector<std::string> keep_open;  // labels whose close requests are prevented

private:
    std::unique_ptr<Twin> twin_;
    std::optional<App> app_;
};

// The suites, each run against every twin (a ctest group of its own on GTK).
class WindowContract : public TwinTest {};
class EventContract : public TwinTest {};
class MenuContract : public TwinTest {};
class TrayContract : public TwinTest {};
class NotificationContract : public TwinTest {};
class DialogContract : public TwinTest {};
class CookieContract : public TwinTest {};

}  // namespace halvorin::framework::twin

// Runs every suite of the contract against one twin.
#define HALVORIN_TWIN_CONTRACT(prefix, param)                                                        \
    INSTANTIATE_TEST_SUITE_P(prefix, WindowContract, ::testing::Values(param), twin_name);          \
    INSTANTIATE_TEST_SUITE_P(prefix, EventContract, ::testing::Values(param), twin_name);           \
    INSTANTIATE_TEST_SUITE_P(prefix, MenuContract, ::testing::Values(param), twin_name);            \
    INSTANTIATE_TEST_SUITE_P(prefix, TrayContract, ::testing::Values(param), twin_name);            \
    INSTANTIATE_TEST_SUITE_P(prefix, NotificationContract, ::testing::Values(param), twin_name);    \
    INSTANTIATE_TEST_SUITE_P(prefix, DialogContract, ::testing::Values(param), twin_name);           \
    INSTANTIATE_TEST_SUITE_P(prefix, CookieContract, ::testing::Values(param), twin_name)
