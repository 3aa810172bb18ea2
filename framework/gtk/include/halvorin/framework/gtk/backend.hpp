#pragma once
// The GTK 3 + WebKitGTK backend. This header names native types only by
// declaration, so code that picks the backend does not include GTK itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvorin/framework/backend.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace halvorin::framework::gtk {

// The error of create() when no display can be opened.
inline constexpr std::string_view kNoDisplayText = "no display for GTK";

// For tests and the development-only sample entry: every web request goes
// through a proxy on this machine, and the listed certificates are accepted for
// their hosts. The shipped program never sets it.
struct TestNetwork {
    std::string proxy_url;  // "http://127.0.0.1:<port>"
    std::vector<std::pair<std::string, std::filesystem::path>> certificates;  // host → PEM certificate
};

struct GtkOptions {
    // Cookies, page storage and caches; without a folder they live in memory only.
    std::optional<std::filesystem::path> website_data_dir;
    std::optional<TestNetwork> test_network;
    // The application id: the windows' Wayland app id and X11 WM_CLASS, so
    // that a dock matches them to the desktop entry of that name.
    std::string app_id;
};

class GtkBackend : public Backend {
public:
    // Initialises GTK on the calling thread, which becomes the main thread.
    static Result<std::unique_ptr<GtkBackend>> create(GtkOptions options = {});
    ~GtkBackend() override;

    // For the desktop services built on this backend (menus, dialogs, cookies…);
    // main thread only. Nothing when the label has no window.
    GtkWindow* native_window(const std::string& label) const;
    WebKitWebView* web_view(const std::string& label) const;
    WebKitWebContext* web_context() const;
    std::optional<std::string> label_of(WebKitWebView* view) const;
    // Called on the main thread for each new web view, before its first load.
    using WebViewObserver = std::function<void(const std::string& label, WebKitWebView* view, GtkWindow* window)>;
    void on_web_view_created(WebViewObserver observer);

    // Backend
    void attach(BackendHost* host) override;
    bool is_main_thread() const override;
    bool post(std::function<void()> work) override;
    void register_scheme(const std::string& scheme) override;
    int run_loop() override;
    void stop_loop(int code) override;
    Result<void> create_window(const WebViewSetup& setup) override;
    bool has_window(const std::string& label) const override;
    std::vector<std::string> window_labels() const override;
    Result<std::string> url(const std::string& label) override;
    Result<void> navigate(const std::string& label, const std::string& url) override;
    Result<void> reload(const std::string& label) override;
    Result<void> ask_reload(const std::string& label, const std::string& script) override;
    Result<void> show(const std::string& label) override;
    Result<void> hide(const std::string& label) override;
    Result<void> unminimize(const std::string& label) override;
    Result<void> focus(const std::string& label) override;
    Result<bool> is_focused(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    Result<void> set_title(const std::string& label, const std::string& title) override;
    Result<void> announce(const std::string& label, const Announcement& announcement) override;
    Result<void> set_theme(std::optional<Theme> theme) override;
    Result<void> set_fullscreen(const std::string& label, bool on) override;
    Result<bool> is_fullscreen(const std::string& label) override;
    Result<void> close(const std::string& label) override;
    Result<void> destroy(const std::string& label) override;
    void ask_to_leave(const std::string& label, std::function<void(bool)> answer) override;
    Result<void> eval(const std::string& label, const std::string& script,
                      std::function<void(Result<std::string>)> callback) override;

    struct Impl;

private:
    explicit GtkBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvorin::framework::gtk
