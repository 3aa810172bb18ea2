/*
 * Opens one window per tool and decides what the pages in it may do. open_tool_window raises a
 * window that exists or builds one with the handlers from tool_window_handlers, which the
 * framework calls for navigations, new windows, permissions and downloads. Service addresses load
 * in the window, with pricing and account pages refused on some platforms, and other addresses go
 * to the hand-over. The window lock spans both search and creation, while the grants lock covers a
 * single lookup.
 */
#include "halvorin/app_host/tool_windows.hpp"

#include <memory>
#include <mutex>

#include "halvorin/app_host/apps.hpp"
#include "halvorin/app_host/browser.hpp"
#include "halvorin/app_host/desktop.hpp"
#include "halvorin/app_host/grants.hpp"
#include "halvorin/app_host/policy.hpp"
#include "halvorin/app_host/state.hpp"
#include "halvorin/core/links.hpp"
#include "halvorin/core/presentation.hpp"

namespace halvorin::app_host {

// The label follows from the slug alone, so a tool finds its own window again. reload_tool_windows
// recognises tool windows by the prefix.
std::string tool_window_label(std::string_view slug) { return std::string(kToolLabelPrefix) + std::string(slug); }

Result<void, HostError> open_tool_window(const framework::App& app, std::string_view slug, std::string_view name) {
    auto& state = app.state().get<AppHostState>();
    auto page_url = Url::parse(service_page_url(state.config, slug));
    if (!page_url) return err(HostError::not_a_launcher_page());
    const std::string label = tool_window_label(slug);

    // Held until the function returns. Without it, two calls for one slug could both find no
    // window and both create one.
    std::lock_guard window_lock(state.window_lock);
    if (auto window = app.window(label)) return bring_window_forward(*window);

    // Comes after the early return above, so a window that is already open keeps its page and gets
    // no new handoff.
    Url url = add_handoff_param(state, slug, std::move(*page_url));
    auto agent = app_user_agent(app);
    if (!agent) return err(agent.error());
    auto record = find_app(state, slug);

    framework::WindowDesc desc;
    desc.label = label;
    desc.url = url.href();
    desc.title = pick_window_title(record ? std::optional<std::string_view>(record->name) : std::nullopt, name, slug);
    desc.inner_size = kAppWindowSize;
    desc.min_size = kAppWindowMinSize;
    desc.user_agent = std::move(*agent);
    // The handlers outlive this call, so they get a string of their own instead of the view.
    desc.handlers = tool_window_handlers(std::string(slug));
    auto window = app.create_window(std::move(desc));
    if (!window) return err(window_error_text(window.error().text));

    // A tool the catalogue does not know keeps the plain window.
    if (record) give_window_menu(app, label, slug, *record);
    return Ok{};
}

// True lets the page load in the tool window; false stops it there, whether or not it was handed
// over.
bool handle_tool_navigation(const framework::App& app, std::string_view slug,
                            const framework::NavigationRequest& request, HandOverGate& gate) {
    const auto& config = app.state().get<AppHostState>().config;
    // Outside macOS a pricing or account page is neither loaded nor handed over. The test has to
    // stand before the service test, whose yes would let the page load.
    if (config.platform != Platform::macos && is_pricing_or_account_page(config.service_domain, false, request.url)) {
        return false;
    }
    if (is_service_url(config.service_domain, false, request.url)) return true;
    if (auto parsed = Url::parse(request.url)) hand_over_page(app, slug, *parsed, gate, request.last_input);
    return false;
}

void handle_tool_new_window(const framework::App& app, std::string_view slug,
                            const framework::NewWindowRequest& request, HandOverGate& gate) {
    // There is no service test here: a service address is handed over like any other, and one that
    // does not parse is dropped.
    if (auto parsed = Url::parse(request.url)) hand_over_page(app, slug, *parsed, gate, request.last_input);
}

// Each path uses `reply` once: it is answered here or moved into ask_permission. A request without
// a page address, from a page off the service or of a kind without a text is denied without
// asking.
void decide_tool_permission(const framework::App& app, std::string_view slug,
                            const framework::PermissionRequest& request,
                            framework::Reply<framework::PermissionDecision> reply) {
    using framework::PermissionDecision;
    if (!request.page_url) return reply(PermissionDecision::deny);
    auto& state = app.state().get<AppHostState>();
    if (!is_service_url(state.config.service_domain, false, *request.page_url)) return reply(PermissionDecision::deny);
    auto text = permission_text(static_cast<std::uint8_t>(request.kind));
    if (!text) return reply(PermissionDecision::deny);

    GrantDecision decision = GrantDecision::unset;
    {
        // The lock ends with this block, so it is not held while the reply runs or the user is
        // asked.
        std::lock_guard lock(state.grants.mutex);
        decision = lookup_grant(state.grants.value, slug, text->capability);
    }
    switch (decision) {
        case GrantDecision::granted: return reply(PermissionDecision::allow);
        case GrantDecision::denied: return reply(PermissionDecision::deny);
        case GrantDecision::unset: break;
    }
    // Only a capability with no stored decision gets this far.
    ask_permission(app, slug, request.kind, std::move(reply));
}

framework::PolicyHandlers tool_window_handlers(const std::string& slug) {
    framework::PolicyHandlers handlers;
    // One gate for the window's navigations and new-window requests alike.
    auto gate = std::make_shared<HandOverGate>();
    handlers.navigation = [slug, gate](framework::App& app, const framework::NavigationRequest& request) {
        return handle_tool_navigation(app, slug, request, *gate);
    };
    handlers.new_window = [slug, gate](framework::App& app, const framework::NewWindowRequest& request) {
        handle_tool_new_window(app, slug, request, *gate);
    };
    handlers.permission = [slug](framework::App& app, const framework::PermissionRequest& request,
                                 framework::Reply<framework::PermissionDecision> reply) {
        decide_tool_permission(app, slug, request, std::move(reply));
    };
    handlers.download = handle_download(slug, true);
    return handlers;
}

}  // namespace halvorin::app_host
