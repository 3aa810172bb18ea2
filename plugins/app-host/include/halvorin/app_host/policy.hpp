#pragma once
// The web-view policy handlers of app windows: own pages load, the service's
// authorize request becomes a desktop sign-in, other https pages go to the
// system browser, no second web view is ever made, devices follow the app's
// declarations and the person's grants, and downloads are saved only from the
// app's own origin. The permission prompt and the download handler are shared
// with tool windows.

#include <string>
#include <string_view>

#include "halvorin/app_host/hand_over.hpp"
#include "halvorin/app_host/prompts.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/framework/policy.hpp"

namespace halvorin::app_host {

std::string_view web_permission_kind_name(framework::PermissionKind kind);

// True: load in the window. A page of another site goes to the system browser
// when the window's `gate` lets it.
bool handle_app_navigation(const framework::App& app, std::string_view slug,
                           const framework::NavigationRequest& request, HandOverGate& gate);
// The framework refuses every new window; this only says where the URL goes.
void handle_app_new_window(const framework::App& app, std::string_view slug,
                           const framework::NewWindowRequest& request, HandOverGate& gate);
framework::PermissionDecision decide_app_permission(const framework::App& app, std::string_view slug,
                                                    const framework::PermissionRequest& request);

// Shows the prompt for microphone, camera or geolocation, keeps the answer as a
// grant under the slug and gives it; every other kind is denied unasked.
framework::PermissionDecision ask_permission(const framework::App& app, std::string_view slug,
                                             framework::PermissionKind kind);

// A download from the window's own origin (the service's for a tool window)
// goes through the save dialog; any other is cancelled without a word.
framework::DownloadDecision handle_download_request(const framework::App& app, std::string_view slug,
                                                    bool tool_window, const framework::DownloadRequest& request);
// A failed download is told with a warning dialog.
void handle_download_finish(const framework::App& app, std::string_view slug,
                            const framework::DownloadFinish& finish);
framework::DownloadHandler handle_download(std::string slug, bool tool_window);

// The four handlers of an app window, bound to its slug.
framework::PolicyHandlers app_window_handlers(const std::string& slug);

}  // namespace halvorin::app_host
