#pragma once
// Helpers of the GTK tests: the test thread owns GLib's main context (see
// gtk_test_main.cpp) and lets it run while it waits.

#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace halvorin::framework::gtk::testing {

// Runs the loop until `done` holds or `seconds` pass; gives `done()`. The
// limit is for a state that never comes: on a machine loaded many times over a
// page's first answer has taken more than 20 s.
inline bool spin_until(const std::function<bool()>& done, int seconds = 60) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvorin-gtk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The children of a container (a box, a menu bar, a menu), in order.
inline std::vector<GtkWidget*> children_of(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* at = children; at != nullptr; at = at->next) out.push_back(GTK_WIDGET(at->data));
    g_list_free(children);
    return out;
}

}  // namespace halvorin::framework::gtk::testing
