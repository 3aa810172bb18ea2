#pragma once
// Pictures of what a person would see, for the sample's check and its test: a
// web view's visible part and the whole screen, saved as PNG files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "halvorin/framework/gtk/backend.hpp"

namespace halvorin::framework::gtk {

struct Snapshot {
    int width = 0;
    int height = 0;
    std::set<std::uint32_t> colours;  // distinct 0xRRGGBB values of its pixels
};

// Snapshots the web view of `label`, writes it to `png` and hands over what it
// holds; on the main thread, `done` runs there too.
void snapshot_web_view(GtkBackend& backend, const std::string& label, const std::filesystem::path& png,
                       std::function<void(Result<Snapshot>)> done);

// The window of `label` as it is on screen, its own part of the screen read
// back (what the compositor last presented, WebGL canvases included, where the
// web view's own snapshot may show an older frame of them); written to `png`;
// main thread.
Result<Snapshot> snapshot_window(GtkBackend& backend, const std::string& label, const std::filesystem::path& png);

// Writes the whole screen to `png`; main thread. Under X11 the root window;
// under Wayland only what weston's screenshooter is allowed to take (weston
// started with --debug), else an error saying so.
Result<void> save_screen(const std::filesystem::path& png);

}  // namespace halvorin::framework::gtk
