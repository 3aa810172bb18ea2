/*
 * Saves what is on display as a PNG at three levels: the visible part of a web view's page, one
 * window, or the whole screen. The page and window routes also return the picture's size and the
 * colours in it, gathered only once the PNG has been written. The page route is asynchronous: its
 * request travels through WebKit in a heap object and ends in a callback. The window and screen
 * routes finish before they return, and the screen route is chosen by the kind of display GDK is
 * connected to.
 */
#include "halvorin/framework/gtk/snapshot.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

namespace halvorin::framework::gtk {

namespace {

// Outlives the call that asked for the picture: snapshot_web_view allocates it, and on_snapshot
// takes ownership and frees it.
struct SnapshotCall {
    std::filesystem::path png;
    std::function<void(Result<Snapshot>)> done;
};

// Pixels are premultiplied ARGB; opaque ones (all of a page's) read as they are.
Snapshot read_surface(cairo_surface_t* surface) {
    Snapshot shot;
    // Cairo may still hold drawing back, and the pixels are read directly below, so it has to be
    // finished first.
    cairo_surface_flush(surface);
    shot.width = cairo_image_surface_get_width(surface);
    shot.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < shot.height; ++y) {
        // The stride counts bytes and may include padding after the last pixel, so the row is
        // found on the byte pointer before the cast to 32-bit pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        // The mask drops alpha: 0xff336699 goes in as 0x336699, the same form read_pixbuf
        // produces.
        for (int x = 0; x < shot.width; ++x) shot.colours.insert(row[x] & 0xffffffu);
    }
    return shot;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer user) {
    // Owned from the first line on, so each return below frees the call.
    std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(user));
    GError* failure = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &failure);
    if (!surface) {
        std::string text = failure ? failure->message : "no snapshot";
        if (failure) g_error_free(failure);
        call->done(error("the snapshot failed: " + text));
        return;
    }
    // Stays as it is when the surface is not an image one, whose pixels could not be read
    // directly.
    Result<Snapshot> outcome = error("not an image");
    if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
        if (cairo_surface_write_to_png(surface, call->png.c_str()) == CAIRO_STATUS_SUCCESS) {
            outcome = read_surface(surface);
        } else {
            outcome = error("could not write " + call->png.string());
        }
    }
    cairo_surface_destroy(surface);
    call->done(std::move(outcome));
}

Snapshot read_pixbuf(GdkPixbuf* pixels) {
    Snapshot shot;
    shot.width = gdk_pixbuf_get_width(pixels);
    shot.height = gdk_pixbuf_get_height(pixels);
    const int stride = gdk_pixbuf_get_rowstride(pixels);
    const int channels = gdk_pixbuf_get_n_channels(pixels);
    const guchar* data = gdk_pixbuf_read_pixels(pixels);
    for (int y = 0; y < shot.height; ++y) {
        // Rows start a whole rowstride apart, which can be more than width times channels.
        const guchar* pixel = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < shot.width; ++x, pixel += channels) {
            // Red, green and blue come first in each pixel, so bytes 0x33, 0x66, 0x99 give
            // 0x336699; stepping by the channel count passes over an alpha byte if there is one.
            shot.colours.insert(static_cast<std::uint32_t>(pixel[0]) << 16 | static_cast<std::uint32_t>(pixel[1]) << 8 |
                                pixel[2]);
        }
    }
    return shot;
}

Result<void> save_pixbuf(GdkPixbuf* pixels, const std::filesystem::path& png) {
    GError* failure = nullptr;
    if (gdk_pixbuf_save(pixels, png.c_str(), "png", &failure, nullptr)) return {};
    std::string text = failure ? failure->message : "unknown";
    if (failure) g_error_free(failure);
    return error("could not write " + png.string() + ": " + text);
}

}  // namespace

// With an unknown label `done` runs before this returns; otherwise it runs later from the main
// loop, so a caller that blocks that loop while waiting never gets its answer.
void snapshot_web_view(GtkBackend& backend, const std::string& label, const std::filesystem::path& png,
                       std::function<void(Result<Snapshot>)> done) {
    WebKitWebView* view = backend.web_view(label);
    if (!view) {
        done(error("the window " + label + " does not exist"));
        return;
    }
    auto* call = new SnapshotCall{png, std::move(done)};
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, call);
}

namespace {

// An X server lets any client read its root window.
Result<void> save_root_window(const std::filesystem::path& png) {
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return error("no screen");
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (!pixels) return error("the screen could not be read");
    auto saved = save_pixbuf(pixels, png);
    g_object_unref(pixels);
    return saved;
}

// A Wayland compositor shows its screen to no client; weston hands it to its
// own screenshooter when started with its debug protocol (as the tests start
// it). The screenshooter writes one file into its working folder.
Result<void> save_compositor_screen(const std::filesystem::path& png) {
    std::error_code ec;
    auto folder = png.parent_path() / (png.filename().string() + ".shooter");
    // Leftovers of an earlier run go first, since whatever file is found here afterwards is taken
    // as the new picture.
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder, ec);
    if (ec) return error("could not make " + folder.string());
    char* argv[] = {const_cast<char*>("weston-screenshooter"), nullptr};
    gchar* said = nullptr;
    gint status = 0;
    GError* failure = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL);
    const bool ran =
        g_spawn_sync(folder.c_str(), argv, nullptr, flags, nullptr, nullptr, nullptr, &said, &status, &failure);
    // Copied into a string before the buffers are freed. A failure to start the program goes
    // before what it wrote to its error output.
    std::string reason = failure ? failure->message : (said ? g_strstrip(said) : "");
    if (failure) g_error_free(failure);
    g_free(said);
    std::optional<std::filesystem::path> shot;
    if (ran && g_spawn_check_wait_status(status, nullptr)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) shot = entry.path();
    }
    // Kept apart from `ec`, which the clean-up below overwrites before the result of the move is
    // looked at.
    std::error_code moved;
    if (shot) std::filesystem::rename(*shot, png, moved);
    std::filesystem::remove_all(folder, ec);
    if (!shot) return error("a Wayland compositor shows its screen only to its own tools, and weston's screenshooter "
                            "gave none" + (reason.empty() ? std::string() : ": " + reason));
    if (moved) return error("could not write " + png.string() + ": " + moved.message());
    return {};
}

}  // namespace

Result<Snapshot> snapshot_window(GtkBackend& backend, const std::string& label, const std::filesystem::path& png) {
    GtkWindow* window = backend.native_window(label);
    // A widget has no GDK window until it is realized, so null here means it was never shown.
    GdkWindow* shown = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!shown || !gdk_window_is_viewable(shown)) return error("the window " + label + " is not on screen");
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(shown, 0, 0, gdk_window_get_width(shown), gdk_window_get_height(shown));
    if (!pixels) return error("the window " + label + " could not be read");
    auto saved = save_pixbuf(pixels, png);
    // The colours come from the same pixels that were saved, so they describe the PNG even if the
    // window has changed since.
    Result<Snapshot> outcome = saved ? Result<Snapshot>(read_pixbuf(pixels)) : Result<Snapshot>(saved.error());
    g_object_unref(pixels);
    return outcome;
}

Result<void> save_screen(const std::filesystem::path& png) {
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) return save_compositor_screen(png);
    return save_root_window(png);
}

}  // namespace halvorin::framework::gtk
