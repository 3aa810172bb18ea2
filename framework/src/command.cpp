/*
 * Decides which windows may call which commands, carries each command's single answer back, and
 * words the errors. CapabilityList searches its grants, and a Responder passes the first result or
 * error to its sink; copies of a Responder share one state, so they share that one answer.
 */
#include "halvorin/framework/command.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace halvorin::framework {

// Adds one grant for each command, named like "plugin:fs|read" for the command "read" of the
// plugin "fs".
void CapabilityList::grant_commands(std::string_view plugin, const std::vector<std::string>& commands,
                                    std::string_view window) {
    for (const auto& command : commands) {
        grants_.push_back(CapabilityGrant{"plugin:" + std::string(plugin) + "|" + command,
                                          {std::string(window)}, true});
    }
}

// Nothing is allowed unless one grant fits in all respects: the same permission, the window's
// exact label and, for a local_only grant, a local page. The search goes on after a misfit, since
// another grant may give the same permission to this window.
bool CapabilityList::allows(std::string_view permission, std::string_view label, bool local_page) const {
    for (const auto& g : grants_) {
        if (g.permission != permission) continue;
        if (g.local_only && !local_page) continue;
        if (std::find(g.windows.begin(), g.windows.end(), label) != g.windows.end()) return true;
    }
    return false;
}

// Looks at the windows only, not at permission or page; AppCore::create_window uses it to choose
// which windows get the invoke script.
bool CapabilityList::names_window(std::string_view label) const {
    return std::any_of(grants_.begin(), grants_.end(), [&](const CapabilityGrant& g) {
        return std::find(g.windows.begin(), g.windows.end(), label) != g.windows.end();
    });
}

struct Responder::State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
        // Runs when the last copy of the Responder goes. If none of them has answered, the caller
        // gets an error instead of waiting for good.
        if (!answered.exchange(true) && sink) sink(false, json_string("the command ended without an answer"));
    }
    Sink sink;
    std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(std::string json) const {
    // The exchange returns the old value, so of several threads answering at once exactly one sees
    // false and calls the sink; later answers are dropped.
    if (!state_->answered.exchange(true)) state_->sink(true, std::move(json));
}

void Responder::reject(std::string json) const {
    if (!state_->answered.exchange(true)) state_->sink(false, std::move(json));
}

bool Responder::answered() const { return state_->answered.load(); }

std::string command_not_found_text(std::string_view plugin, std::string_view command) {
    // An empty plugin name leaves out the ending: "command save not found" against "command save
    // not found in plugin fs".
    return "command " + std::string(command) + " not found" +
           (plugin.empty() ? std::string() : " in plugin " + std::string(plugin));
}

std::string command_refused_text(std::string_view permission, std::string_view label) {
    return std::string(permission) + " not allowed on window " + std::string(label);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: the payload is raw bytes, not JSON";
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Read as unsigned so that UTF-8 bytes such as 0xC3 pass through unchanged; as a signed char
    // that byte would be negative, fall below 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace halvorin::framework
