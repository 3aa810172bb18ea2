#pragma once
// What every end-to-end flow needs around the shell: a private profile (the
// XDG folders of this process point into it), the shell's options against the
// sample service, the service's log, whole files read back, scripts run in a
// window.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "halvorin/app/lib.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/sample/service.hpp"
#include "opener.hpp"
#include "wait_for.hpp"

namespace e2e {

// A new folder under the temporary one, named after the flow; empty when it
// cannot be made.
inline std::filesystem::path private_profile(const std::string& name) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    fs::path root = pattern;
    for (const char* sub : {"data", "config", "cache", "runtime"}) fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    return root;
}

// The shell as `program` against `service`, links opened by `opener`.
inline halvorin::app::RunOptions shell_options(const halvorin::sample::SampleService& service,
                                               std::shared_ptr<halvorin::sample::SampleOpener> opener,
                                               const std::string& program) {
    halvorin::app::RunOptions options;
    options.test_network = service.web_network();
    options.http_routing = halvorin::app_host::HttpTestRouting{service.connect_to(), service.ca_file().string()};
    options.opener = std::move(opener);
    options.args = std::vector<std::string>{program};
    return options;
}

// A flow that hangs still ends: after `patience`, "<flow> failed: timed out"
// and the process ends with 1.
inline void fail_after(halvorin::framework::App& app, std::chrono::seconds patience, const char* flow) {
    app.runtime().after(patience, [flow] {
        std::printf("%s failed: timed out\n", flow);
        std::fflush(stdout);
        std::_Exit(1);
    });
}

// Every request the service saw, one line each.
struct ServiceLog {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    std::string all() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const auto& line : lines) out += "  " + line + "\n";
        return out;
    }
    bool has(const std::string& part) { return count(part) > 0; }
    std::size_t count(const std::string& part) {
        std::lock_guard lock(mutex);
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The script's value as JSON; null when the window is missing or does not
// answer within `patience`.
inline nlohmann::json eval_in(halvorin::framework::App& app, const std::string& label, const std::string& script,
                              std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    auto window = app.window(label);
    if (!window) return nullptr;
    auto answer = std::make_shared<std::promise<std::string>>();
    auto future = answer->get_future();
    auto sent = window->eval_with_result(script, [answer](halvorin::framework::Result<std::string> r) {
        answer->set_value(r ? *r : "null");
    });
    if (!sent || future.wait_for(patience) != std::future_status::ready) return nullptr;
    auto value = nlohmann::json::parse(future.get(), nullptr, false);
    return value.is_discarded() ? nlohmann::json(nullptr) : value;
}

// The address the window shows; empty when it is missing.
inline std::string url_of(halvorin::framework::App& app, const std::string& label) {
    auto window = app.window(label);
    if (!window) return "";
    auto url = window->url();
    return url ? *url : "";
}

}  // namespace e2e
