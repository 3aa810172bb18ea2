#pragma once
// The policy questions of a WebKitGTK web view, turned into the framework's
// handler calls: new windows (never made), device permissions (one kind per
// call), downloads (request and finish), and responses the view cannot show
// (made downloads). Navigations of the main frame are the backend's own.

#include <cstddef>
#include <functional>
#include <string>

#include "halvorin/framework/gtk/forward.hpp"
#include "halvorin/framework/policy.hpp"

namespace halvorin::framework::gtk {

// Where one web view's questions go; called on the main thread. A dialog the
// permission or download handler shows while it is called is the page's: on its
// window, through the window's gate (refused, as a failed dialog, when shut).
struct PolicySink {
    std::function<void(const NewWindowRequest&)> new_window;
    std::function<void(const PermissionRequest&, Reply<PermissionDecision>)> permission;
    std::function<void(const DownloadRequest&, Reply<DownloadDecision>)> download_requested;
    std::function<void(const DownloadFinish&)> download_finished;
};

// Connects a web view's signals to `sink` (main thread, once per view).
void connect_policy(WebKitWebView* view, PolicySink sink);
// Connects the downloads of a web context (once per context); each is answered
// by the sink of the web view it belongs to, and cancelled when it has none.
void connect_downloads(WebKitWebContext* context);

// A capture request for microphone and camera at once becomes two questions,
// microphone first, then camera; it is allowed only when both are.
void media_permission(bool audio, bool video,
                      const std::function<void(PermissionKind, Reply<PermissionDecision>)>& ask,
                      Reply<PermissionDecision> done);

// The longest file name, in bytes, the usual Linux file systems take.
inline constexpr std::size_t kFileNameLimit = 255;
// `name` cut to at most `limit` bytes, keeping its extension (a last dot and up
// to 15 bytes after it) and whole UTF-8 characters.
std::string fitting_file_name(const std::string& name, std::size_t limit);

// The download folder ($XDG_DOWNLOAD_DIR, else the home folder) and the last
// path piece of the suggested name ("download" when nothing usable is left),
// shortened to a name the file system takes.
std::string proposed_download_path(const std::string& download_folder, const std::string& suggested_name);
std::string user_download_folder();

}  // namespace halvorin::framework::gtk
