#pragma once
// The sample's headless check: the launcher lists the sample apps, Notes opens
// and hears back from the shell, and both windows and the screen are saved as
// PNG files. What it saw goes to standard output; the process ends with 0, or
// with 1 and the reason.

#include <filesystem>

#include "halvorin/framework/app.hpp"
#include "halvorin/framework/gtk/backend.hpp"

namespace halvorin::sample {

struct CheckSettings {
    std::filesystem::path screenshots;  // folder for launcher.png, notes.png and screen.png
    std::filesystem::path data_dir;     // the shell's application data folder
};

// Starts the check on the main thread; it runs on the event loop from there.
void start_check(framework::App& app, framework::gtk::GtkBackend& backend, CheckSettings settings);

}  // namespace halvorin::sample
