#pragma once
// The web-view policy handlers of app windows: own pages load, the service's
// authorize request becomes a desktop sign-in, other https pages go to the
// system browser, no second web view is ever made, devices follow the app's
// declarations and the person's grants, and downloads are saved only from the
// app's own origin. The permission prompt and the download handler are shared
// with tool windows.

#include <optional>
#include <string>
#include <string_view>

#include "halvorin/app_host/hand_over.hpp"
#include "halvorin/app_host/sign_in_gate.hpp"
#include "halvorin/app_host/prompts.hpp"
#include "halvorin/framework/app.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/framework/policy.hpp"

namespace halvorin::app_host {

std::string_view web_permission_kind_name(framework::PermissionKind kind);

// What one app window's page has been let do so far (main thread only).
struct WindowGates {
    HandOverGate hand_over;
    SignInGate sign_in;
};

// True: load in the window. A page of another site goes to the system browser
// when the window's hand-over gate lets it; the service's authorize URL starts
// a desktop sign-in when its sign-in gate does.
bool handle_app_navigation(const framework::App& app, std::string_view slug,
                           const framework::NavigationRequest& request, WindowGates& gates);
// The framework refuses every new window; this only says where the URL goes.
void handle_app_new_window(const framework::App& app, std::string_view slug,
                           const framework::NewWindowRequest& request, WindowGates& gates);
// A page of a window (app or tool) handed to the system browser when `gate`
// lets it; the first one dropped after one let through is told on standard error.
void hand_over_page(const framework::App& app, std::string_view slug, const Url& url, HandOverGate& gate,
                    std::optional<framework::InputTime> last_input);

// Answers from the app's declarations and the person's stored choices; asks
// the person only when there is none.
void decide_app_permission(const framework::App& app, std::string_view slug,
                           const framework::PermissionRequest& request,
                           framework::Reply<framework::PermissionDecision> reply);

// Shows the prompt for microphone, camera or geolocation, keeps the answer as a
// grant under the slug and gives it; every other kind is denied unasked. A
// prompt that cannot go up (the page may not put one up now) denies and keeps
// nothing.
void ask_permission(const framework::App& app, std::string_view slug, framework::PermissionKind kind,
                    framework::Reply<framework::PermissionDecision> reply);

// A download from the window's own origin (the service's for a tool window)
// goes through the save dialog; any other is cancelled without a word.
void handle_download_request(const framework::App& app, std::string_view slug, bool tool_window,
                             const framework::DownloadRequest& request,
                             framework::Reply<framework::DownloadDecision> reply);
// A failed download is told with a warning dialog.
void handle_download_finish(const framework::App& app, std::string_view slug,
                            const framework::DownloadFinish& finish);
framework::DownloadHandler handle_download(std::string slug, bool tool_window);

// The four handlers of an app window, bound to its slug.
framework::PolicyHandlers app_window_handlers(const std::string& slug);

}  // namespace halvorin::app_host
