/*
 * Turns what the system reports about remote notifications into PushEvents and passes them to a
 * sink that is stored once. The conversions hold no state; a report that yields no event comes
 * back as an empty optional. install_push_glue checks its conditions, stores the sink and then has
 * the PushSystem attach the callbacks. The slot publishes the sink through an atomic pointer, so
 * sending takes no lock.
 */
#include "halvorin/macos_push/push.hpp"

#include <cstdio>
#include <exception>

#include "halvorin/core/encoding.hpp"

namespace halvorin::macos_push {
namespace {

constexpr std::string_view kUnknownError = "unknown error";

// A value that is no object, a missing name and a member that is not a string all give nothing, so
// user info of an odd shape never raises an error here.
std::optional<std::string> text_member(const json::Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    auto text = json::as_text(*it);
    if (!text) return std::nullopt;
    return std::string(*text);
}

// There is no application bundle here, so the installation always stops at
// the bundle check.
class NoAppBundle final : public PushSystem {
public:
    std::optional<std::string> bundle_identifier() override { return std::nullopt; }
    std::string bundle_path() override { return {}; }
    bool has_app_delegate() override { return false; }
    bool add_delegate_method(std::string_view) override { return false; }
    void install_center_delegate() override {}
    void register_for_remote_notifications() override {}
    void unregister_for_remote_notifications() override {}
};

// constinit has the slot ready before any dynamic initialisation runs. The ProcessWide tag keeps
// its destructor from deleting the sink, so a thread still sending during exit does not meet a
// freed one.
constinit PushSinkSlot g_push_sink{PushSinkSlot::ProcessWide{}};

}  // namespace

std::string token_hex(std::string_view bytes) { return hex_lower(bytes); }

std::optional<PushEvent> token_event(const std::optional<std::string>& token_bytes) {
    if (!token_bytes) return std::nullopt;
    return push_event::Token{token_hex(*token_bytes)};
}

PushEvent registration_failure_event(const std::optional<std::string>& description) {
    return push_event::Error{description ? *description : std::string(kUnknownError)};
}

std::optional<PushEvent> response_to_event(const NotificationResponse& response) {
    if (response.action_identifier == kDismissActionIdentifier) return std::nullopt;
    auto app = text_member(response.user_info, "app");
    if (!app) return std::nullopt;
    return push_event::Open{std::move(*app), text_member(response.user_info, "path").value_or("/")};
}

bool running_from_app_bundle(const std::optional<std::string>& bundle_identifier, std::string_view bundle_path) {
    if (!bundle_identifier) return false;
    return bundle_path.ends_with(".app");
}

// A slot without the tag owns its sink and must outlive every send on it. Deleting the null
// pointer of a slot never set does nothing.
PushSinkSlot::~PushSinkSlot() {
    if (!process_wide_) delete value_.load(std::memory_order_acquire);
}

// The sink is built on the heap first and then swapped in only if the pointer is still null. A
// losing caller frees its own copy, which no other thread has seen.
bool PushSinkSlot::set(PushSink sink) {
    auto* fresh = new PushSink(std::move(sink));
    const PushSink* expected = nullptr;
    if (value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return true;
    delete fresh;
    return false;
}

void PushSinkSlot::send(const PushEvent& event) const {
    const PushSink* sink = value_.load(std::memory_order_acquire);
    // An empty std::function counts as set, but calling it would throw, so its events are dropped
    // too. The sink runs on the sender's thread.
    if (sink && *sink) (*sink)(event);
}

PushSinkSlot& push_sink() noexcept { return g_push_sink; }

void send_push_event(const PushEvent& event, const PushSinkSlot& slot) { slot.send(event); }

PushSystem& system_push() {
    static NoAppBundle system;
    return system;
}

std::optional<std::string> install_push_glue(bool on_main_thread, PushSink sink, PushSystem& system,
                                             PushSinkSlot& slot) {
    if (!on_main_thread) return std::string("not on the main thread");
    if (!running_from_app_bundle(system.bundle_identifier(), system.bundle_path())) {
        return std::string("not running from an app bundle");
    }
    // From here on the slot stays filled, even when the delegate check below refuses; the refusals
    // above leave it untouched.
    if (!slot.set(std::move(sink))) return std::string("already installed");
    if (!system.has_app_delegate()) return std::string("the app has no delegate yet");
    for (std::string_view selector : {kTokenSelector, kFailureSelector}) {
        // A selector the class already answers is only logged; the other callback and the centre
        // delegate are still installed.
        if (!system.add_delegate_method(selector)) {
            std::fprintf(stderr, "the app delegate already answers %.*s; its own method is kept\n",
                         static_cast<int>(selector.size()), selector.data());
        }
    }
    system.install_center_delegate();
    return std::nullopt;
}

}  // namespace halvorin::macos_push
