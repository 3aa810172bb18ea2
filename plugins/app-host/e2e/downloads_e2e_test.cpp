// Downloads an app page makes itself, in real WebKitGTK: each reaches the save
// dialog (the real GTK chooser, answered through the dialogs' test seam) and the
// bytes land in the chosen file, or is cancelled when it is not the app's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_shell.hpp"
#include "halvorin/framework/gtk/desktop_services.hpp"
#include "halvorin/framework/gtk/dialogs.hpp"

namespace halvorin::app_host {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

// The GTK save dialog and the web views' download routing, as the shell registers them.
std::vector<framework::Plugin> download_services() {
    // Builds the full set of desktop service plugins but moves out only the two needed here. The
    // rest are destroyed with the temporary vector when the loop ends.
    framework::gtk::DesktopServicesOptions options;
    options.app_id = "halvorin-e2e";
    std::vector<framework::Plugin> picked;
    for (auto& plugin : framework::gtk::desktop_service_plugins(options)) {
        if (plugin.name == "dialogs" || plugin.name == "web-policy") picked.push_back(std::move(plugin));
    }
    return picked;
}

// Returns an empty string when the file does not exist yet, which lets the tests poll a path
// before the download has created it. Binary mode keeps the bytes as they are on disk.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every byte value once, so a text conversion anywhere would show.
std::string all_bytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The page's counterpart of all_bytes(): element i holds the value i, from 0 to 255.
constexpr const char* kAllBytesJs = "new Uint8Array(256).map(function(_,i){return i})";

struct DownloadCase {
    const char* name;
    const char* script;    // run in the app's page
    // Empty where the test makes no claim about the offered name; the check is then skipped.
    const char* proposed;  // the name the dialog offers
    // Its size also tells the driver how long to keep waiting for the file.
    std::string bytes;     // what the file holds
};

// Runs every case in one window, one after another. A driver thread evaluates a script, the dialog
// callback picks the file, and the driver waits for the bytes before it starts the next case.
TEST_F(AppWindowE2E, AnAppPagesOwnDownloadsOpenTheSaveDialogAndWriteTheExactBytes) {
    shell.pages["maps.apps.halvorin.example/"] = page(
        "function save(href,name){var a=document.createElement('a');a.href=href;a.download=name;"
        "document.body.appendChild(a);a.click();a.remove()}"
        "var bytes=" + std::string(kAllBytesJs) + ";" + report_js("'ready'"));
    // Order matters: case i is expected to raise dialog i and fill file i + 1, so "blob link"
    // lands in saved-1 and "data location" in saved-5.
    const std::vector<DownloadCase> cases = {
        {"blob link", "save(URL.createObjectURL(new Blob([bytes])),'export.bin')", "export.bin", all_bytes()},
        {"data link",
         "var s='';bytes.forEach(function(b){s+=String.fromCharCode(b)});"
         "save('data:application/octet-stream;base64,'+btoa(s),'data.bin')", "data.bin", all_bytes()},
        {"blob location",
         "location.href=URL.createObjectURL(new Blob([bytes],{type:'application/octet-stream'}))", "", all_bytes()},
        {"attachment", "location.href='/export.csv'", "export.csv", "a,b\n1,2\n"},
        {"data location",
         "var s='';bytes.forEach(function(b){s+=String.fromCharCode(b)});"
         "location.href='data:application/octet-stream;base64,'+btoa(s)", "", all_bytes()},
    };
    std::vector<framework::gtk::ShownDialog> shown;
    std::vector<std::string> written;
    std::string url_after;
    shell.attachments["maps.apps.halvorin.example/export.csv"] = "a,b\n1,2\n";
    services = download_services();
    const std::filesystem::path folder = shell.dir.path() / "saved";
    std::filesystem::create_directories(folder);
    std::thread driver;
    harness.on_report = [&](App& app, const std::string& text) {
        // Only the first "ready" starts the driver. Assigning to a std::thread that is still
        // joinable would terminate the process.
        if (text != "ready" || driver.joinable()) return;
        // The state holds the dialogs by their interface; on_shown belongs to the GTK class, hence
        // the cast.
        auto* dialogs = dynamic_cast<framework::gtk::GtkDialogs*>(&app.state().get<framework::Dialogs>());
        ASSERT_NE(dialogs, nullptr);
        dialogs->on_shown([&shown, &folder](const framework::gtk::ShownDialog& dialog) {
            shown.push_back(dialog);
            // The size is taken after the push, so the first dialog saves to saved-1, the path the
            // driver computes from i + 1 with i = 0.
            dialog.choose((folder / ("saved-" + std::to_string(shown.size()))).string());
        });
        // The waits below block, so they run on a thread of their own and leave the application
        // free to show dialogs and write files. The locals captured by reference outlive the
        // thread because the test joins it before reading them.
        driver = std::thread([app, &cases, &written, &folder, &url_after]() mutable {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                (void)app.window("maps")->eval(cases[i].script);
                const auto path = folder / ("saved-" + std::to_string(i + 1));
                // Each case has its own 10 s limit. When it runs out, whatever the file holds is
                // recorded and the next case starts, so the comparison after the run names the
                // case that failed.
                const auto until = std::chrono::steady_clock::now() + 10s;
                while (std::chrono::steady_clock::now() < until && read_bytes(path).size() < cases[i].bytes.size()) {
                    std::this_thread::sleep_for(50ms);
                }
                // The loop stops as soon as enough bytes are there. This pause lets surplus bytes
                // arrive too, so that a file that grows too long fails the comparison.
                std::this_thread::sleep_for(200ms);
                written.push_back(read_bytes(path));
            }
            // Some cases assign location.href, so the address is read after all of them to show
            // that none replaced the page.
            auto url = app.window("maps")->url();
            url_after = url ? *url : url.error().text;
            app.exit(0);
        });
    };
    ASSERT_EQ(run_with_maps(), 0);
    driver.join();
    // The page stays where it was.
    EXPECT_TRUE(url_after.starts_with(kMapsOrigin + "/?from=shell")) << url_after;
    // Checked with ASSERT because the loop indexes by case; a shorter list would be read past its
    // end.
    ASSERT_EQ(written.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(written[i], cases[i].bytes) << cases[i].name;
    }
    ASSERT_EQ(shown.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The dialog names the app whose page asks.
        EXPECT_EQ(shown[i].window_title, "Save file \u2014 Maps") << cases[i].name;
        if (*cases[i].proposed) {
            EXPECT_EQ(shown[i].current_name, cases[i].proposed) << cases[i].name;
        }
    }
}

// Two downloads in one window: the frame's must raise no dialog, and the later one from the maps
// page must still work. The second shows that a missing dialog is not just a dialog service that
// never responds.
TEST_F(AppWindowE2E, ABlobDownloadOfAnotherOriginIsCancelledWithoutADialog) {
    // A frame of another app inside the maps window saves a file of its own.
    shell.pages["maps.apps.halvorin.example/"] =
        page("", "<iframe src='" + kNotesOrigin + "/frame'></iframe>");
    shell.pages["notes.apps.halvorin.example/frame"] = page(
        "var a=document.createElement('a');a.href=URL.createObjectURL(new Blob(['from notes']));"
        "a.download='notes.txt';document.body.appendChild(a);a.click();" + report_js("'clicked'"));
    std::vector<std::string> asked;  // every load, as the navigation hook sees it
    framework::Plugin hook;
    hook.name = "hook";
    // Records each request and returns true, so the hook itself turns nothing away.
    hook.on_navigation = [&asked](App&, std::string_view, const framework::NavigationRequest& request) {
        asked.push_back(std::string(request.main_frame ? "main " : "frame ") + request.url);
        return true;
    };
    services = download_services();
    services.push_back(std::move(hook));
    const std::filesystem::path saved = shell.dir.path() / "saved";
    int dialogs_shown = 0;
    std::thread driver;
    // The maps page has an empty script, so this report is the frame saying that it has clicked
    // its link.
    harness.on_report = [&](App& app, const std::string&) {
        auto* dialogs = dynamic_cast<framework::gtk::GtkDialogs*>(&app.state().get<framework::Dialogs>());
        ASSERT_NE(dialogs, nullptr);
        dialogs->on_shown([&dialogs_shown, &saved](const framework::gtk::ShownDialog& dialog) {
            ++dialogs_shown;
            dialog.choose(saved.string());
        });
        // Then the app's own download, which must still reach the dialog.
        driver = std::thread([app, &saved]() mutable {
            // Gives the frame's download time to bring up a dialog, which would raise the count to
            // 2.
            std::this_thread::sleep_for(500ms);
            (void)app.window("maps")->eval(
                "var a=document.createElement('a');a.href=URL.createObjectURL(new Blob(['from maps']));"
                "a.download='maps.txt';document.body.appendChild(a);a.click();");
            const auto until = std::chrono::steady_clock::now() + 10s;
            // Compares the content and not just the size, since both downloads would be saved to
            // this same path and "from notes" must not end the wait.
            while (std::chrono::steady_clock::now() < until && read_bytes(saved) != "from maps") {
                std::this_thread::sleep_for(50ms);
            }
            app.exit(0);
        });
    };
    ASSERT_EQ(run_with_maps(), 0);
    driver.join();
    const auto frame_blob = std::find_if(asked.begin(), asked.end(), [](const std::string& line) {
        return line.starts_with("frame blob:" + kNotesOrigin + "/");
    });
    EXPECT_NE(frame_blob, asked.end()) << "the frame's download was never asked about";
    // The one dialog is that of the maps page, as the saved content confirms.
    EXPECT_EQ(dialogs_shown, 1);
    EXPECT_EQ(read_bytes(saved), "from maps");
}

}  // namespace
}  // namespace halvorin::app_host
