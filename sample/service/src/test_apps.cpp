// Third-party test apps: their descriptions, read from the test-apps folder.

#include <algorithm>
#include <fstream>
#include <sstream>

#include "halvorin/core/config.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/sample/service.hpp"

namespace halvorin::sample {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string text_of(const json::Json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<SampleTestApp> read_test_app(const fs::path& folder, const fs::path& node_modules, std::string& failure) {
    SampleTestApp app;
    app.slug = folder.filename().string();
    app.folder = folder;
    std::optional<json::Json> parsed;
    if (auto text = whole_file(folder / "app.json")) {
        if (auto read = json::parse_strict(*text); read && read->is_object()) parsed = std::move(*read);
    }
    if (!parsed) {
        failure = (folder / "app.json").string() + " is not a readable description";
        return std::nullopt;
    }
    app.name = text_of(*parsed, "name");
    app.description = text_of(*parsed, "description");
    app.theme_colour = text_of(*parsed, "themeColor");
    if (auto frames = text_of(*parsed, "frameOrigin"); !frames.empty()) {
        app.frame_host = frames + "." + std::string(build::apps_domain());
    }
    if (auto files = parsed->find("files"); files != parsed->end() && files->is_object()) {
        for (const auto& [url_path, package_path] : files->items()) {
            fs::path file = node_modules / (package_path.is_string() ? package_path.get<std::string>() : "");
            if (!url_path.starts_with("/") || !fs::is_regular_file(file)) {
                failure = app.slug + ": " + url_path + " maps to " + file.string() +
                          ", which is missing (scripts/setup installs the npm packages)";
                return std::nullopt;
            }
            app.mapped[url_path] = file;
        }
    }
    return app;
}

}  // namespace

std::optional<std::vector<SampleTestApp>> load_sample_test_apps(const fs::path& folder, const fs::path& node_modules,
                                                                std::string* failure) {
    std::vector<SampleTestApp> apps;
    std::error_code ec;
    std::string problem;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_directory()) continue;
        auto app = read_test_app(entry.path(), node_modules, problem);
        if (!app) {
            if (failure) *failure = problem;
            return std::nullopt;
        }
        apps.push_back(std::move(*app));
    }
    if (ec) {
        if (failure) *failure = folder.string() + ": " + ec.message();
        return std::nullopt;
    }
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.slug < b.slug; });
    return apps;
}

std::optional<std::vector<SampleTestApp>> source_tree_test_apps(std::string* failure) {
    const fs::path root = HALVORIN_SOURCE_DIR;
    return load_sample_test_apps(root / "sample" / "test-apps", root / "node_modules", failure);
}

}  // namespace halvorin::sample
