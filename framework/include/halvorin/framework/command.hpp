#pragma once
// The command channel of built-in pages: a page global that invokes commands of
// plugins, checked against a per-window capability list before any handler runs.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvorin::framework {

class App;

// Largest command payload: room for a 2 MiB text sent as a JSON string (at worst
// two bytes a byte) with the record around it.
inline constexpr std::size_t kCommandBodyLimit = 4 * 1024 * 1024 + 64 * 1024;

// Prefix of every global the framework defines in a page.
inline constexpr std::string_view kGlobalPrefix = "__HALVORIN_IPC";
// The invoke global: `window.__HALVORIN_IPC__.invoke("plugin:<name>|<command>", args)`.
inline constexpr std::string_view kInvokeGlobal = "__HALVORIN_IPC__";

// One grant: the permission "plugin:<plugin>|<command>" for windows with exactly
// these labels, and (when local_only) only while they show a built-in page.
struct CapabilityGrant {
    std::string permission;
    std::vector<std::string> windows;
    bool local_only = true;
};

class CapabilityList {
public:
    void grant(CapabilityGrant g) { grants_.push_back(std::move(g)); }
    // Grants "plugin:<plugin>|<command>" for each command to one window, local pages only.
    void grant_commands(std::string_view plugin, const std::vector<std::string>& commands, std::string_view window);

    bool allows(std::string_view permission, std::string_view label, bool local_page) const;
    // Whether the window gets the invoke global at all.
    bool names_window(std::string_view label) const;
    const std::vector<CapabilityGrant>& grants() const { return grants_; }

private:
    std::vector<CapabilityGrant> grants_;
};

// Answers the page once. An answer from any thread is carried to the main thread.
// A responder dropped without answering rejects the call, so no page waits forever.
class Responder {
public:
    using Sink = std::function<void(bool ok, std::string json)>;
    explicit Responder(Sink sink);

    void resolve(std::string json) const;  // a JSON text
    void reject(std::string json) const;   // a JSON text, usually a string
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string plugin;   // "app-host"
    std::string command;  // "open_app"
    std::string label;    // the calling web view
    std::string payload;  // the arguments as the page sent them (JSON text)
    Responder responder;
};

// A plugin's command handler: true when it knows the command (it then answers
// through the responder, now or later); false releases the call, and the
// framework answers with its command-not-found error.
using CommandHandler = std::function<bool(App&, CommandCall&)>;

// The framework's own error texts for commands. Plugins use the argument texts
// when they decode a payload.
std::string command_not_found_text(std::string_view plugin, std::string_view command);
std::string command_refused_text(std::string_view permission, std::string_view label);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string bytes_payload_text(std::string_view command, std::string_view key);
inline constexpr std::string_view kInvalidInvokeKeyText = "invalid invoke key";

// Quotes a text as a JSON string literal.
std::string json_string(std::string_view text);

}  // namespace halvorin::framework
