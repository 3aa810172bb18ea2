/*
 * Holds a fixed table that says, for each capability, how each platform supports it, from which
 * shell version, and with which methods and permissions. A window is first built from the app's
 * declarations, which are checked against the table by name; admission in bridge.cpp then looks
 * the same rows up again for each request. State overrides travel in a separate map, and the
 * descriptor states merge that map with the table and the shell version. The table is constant, so
 * pointers and spans into it stay valid while the program runs, and the functions here keep no
 * state between calls.
 */
#include "halvorin/core/allowlist.hpp"

#include <algorithm>

namespace halvorin {
namespace {

// The version stays empty because both readers of min_version test for this kind first and never
// parse it.
constexpr PlatformSupport none() { return {SupportKind::none, {}}; }
// The kind that lets decide_web_permission grant anything, and that gives a descriptor state
// without an override. Bridge admission turns away only the none kind, so a web row that has
// methods, such as "motion", still needs an override there or it counts as disabled.
constexpr PlatformSupport web(std::string_view version) { return {SupportKind::web, version}; }
// With no override in the states map, such a row counts as disabled, both in the descriptor and at
// admission.
constexpr PlatformSupport bridge(std::string_view version) { return {SupportKind::bridge, version}; }

// Stands for an empty method or permission list. As methods it makes has_method false for every
// name; as permissions it means that no grant is looked up.
constexpr std::span<const std::string_view> kNoTexts{};

// The rows of the table view these arrays and do not copy them, so the arrays must stay at
// namespace scope. Method texts are matched exactly against the request, so changing one changes
// what pages may call.
constexpr std::string_view kPushPermissions[] = {"notifications"};
constexpr std::string_view kNotifyLocalMethods[] = {"show"};
constexpr std::string_view kNotifyLocalPermissions[] = {"notifications"};
// No permission list goes with these methods: asking about notifications must work before any
// grant exists. "notify.local", which shows them, does require one.
constexpr std::string_view kNotifyAskMethods[] = {"state", "ask", "changed"};
constexpr std::string_view kBadgeMethods[] = {"set"};
constexpr std::string_view kPopupsMethods[] = {"open"};
constexpr std::string_view kCameraPermissions[] = {"camera"};
constexpr std::string_view kMicrophonePermissions[] = {"microphone"};
constexpr std::string_view kDownloadMethods[] = {"save"};
constexpr std::string_view kPrintMethods[] = {"print"};
// The pair "share"/"share" is also listed in kTapPairs in bridge.cpp, as are some methods of
// print, contacts, fullscreen and nfc. A method renamed here but not there would lose its tap
// requirement without any error.
constexpr std::string_view kShareMethods[] = {"share"};
constexpr std::string_view kSpeechRecognitionMethods[] = {"start", "stop"};
constexpr std::string_view kSpeechRecognitionPermissions[] = {"microphone", "speech"};
constexpr std::string_view kBackgroundAudioMethods[] = {"set"};
// "enter" and "lockOrientation" need a tap at admission; "exit" does not, so a page can leave
// fullscreen by itself.
constexpr std::string_view kFullscreenMethods[] = {"enter", "exit", "lockOrientation"};
constexpr std::string_view kKeepAwakeMethods[] = {"request", "release"};
constexpr std::string_view kHapticsMethods[] = {"impact", "notify", "vibrate", "pattern", "cancel"};
constexpr std::string_view kHealthMethods[] = {"availability", "read", "write"};
// Grants are kept per app slug and capability, not per permission text. One grant for "health"
// therefore admits "read" and "write" alike, although two permissions are listed.
constexpr std::string_view kHealthPermissions[] = {"health.read", "health.write"};
constexpr std::string_view kMotionMethods[] = {"subscribe", "unsubscribe"};
constexpr std::string_view kMotionPermissions[] = {"motion"};
constexpr std::string_view kMagnetometerMethods[] = {"subscribe", "unsubscribe"};
constexpr std::string_view kProximityMethods[] = {"subscribe", "unsubscribe"};
constexpr std::string_view kAmbientLightMethods[] = {"subscribe", "unsubscribe"};
constexpr std::string_view kBarometerMethods[] = {"subscribe", "unsubscribe"};
// Same text as for "motion", yet the grants are separate: admission checks only that this list is
// not empty and then looks up "barometer" by its own name.
constexpr std::string_view kBarometerPermissions[] = {"motion"};
constexpr std::string_view kActivityMethods[] = {"steps", "current"};
constexpr std::string_view kActivityPermissions[] = {"motion"};
constexpr std::string_view kDepthCaptureMethods[] = {"availability", "capture"};
constexpr std::string_view kDepthCapturePermissions[] = {"camera"};
constexpr std::string_view kLocationPermissions[] = {"location"};
constexpr std::string_view kLocationSessionMethods[] = {"start", "stop"};
constexpr std::string_view kLocationSessionPermissions[] = {"location"};
constexpr std::string_view kBleMethods[] = {"scan", "connect", "read", "write", "subscribe", "disconnect"};
constexpr std::string_view kBlePermissions[] = {"bluetooth"};
constexpr std::string_view kBluetoothClassicMethods[] = {"scan", "connect"};
constexpr std::string_view kBluetoothClassicPermissions[] = {"bluetooth"};
constexpr std::string_view kWifiCurrentMethods[] = {"current"};
constexpr std::string_view kWifiCurrentPermissions[] = {"location"};
constexpr std::string_view kWifiScanMethods[] = {"scan"};
constexpr std::string_view kWifiScanPermissions[] = {"location", "nearbyWifi"};
constexpr std::string_view kWifiJoinMethods[] = {"join"};
constexpr std::string_view kLocalNetworkMethods[] = {"discover"};
constexpr std::string_view kLocalNetworkPermissions[] = {"localNetwork"};
// Both methods are tap pairs, and the tap is checked before the grant, so a request lacking both
// is answered with needs_user_activation.
constexpr std::string_view kNfcMethods[] = {"read", "write"};
constexpr std::string_view kNfcPermissions[] = {"nfc"};
constexpr std::string_view kUwbMethods[] = {"range"};
constexpr std::string_view kUsbMethods[] = {"list", "open", "transfer"};
// Picking needs a tap but no grant, whereas "contacts.read" lists contacts without a tap and needs
// a grant. They are separate capabilities and must be declared separately.
constexpr std::string_view kContactsMethods[] = {"pick"};
constexpr std::string_view kContactsReadMethods[] = {"list"};
constexpr std::string_view kContactsReadPermissions[] = {"contacts"};
constexpr std::string_view kCalendarMethods[] = {"addEvent", "listEvents"};
constexpr std::string_view kCalendarPermissions[] = {"calendar"};
constexpr std::string_view kAiPromptMethods[] = {"availability", "prompt"};
constexpr std::string_view kAiSummarizeMethods[] = {"availability", "summarize"};
constexpr std::string_view kAiRewriteMethods[] = {"availability", "rewrite"};
constexpr std::string_view kAiProofreadMethods[] = {"availability", "proofread"};
constexpr std::string_view kAiDescribeImageMethods[] = {"availability", "describeImage"};
constexpr std::string_view kAiTranslateMethods[] = {"availability", "translate"};
constexpr std::string_view kAiDetectLanguageMethods[] = {"availability", "detectLanguage"};
constexpr std::string_view kAiOcrMethods[] = {"availability", "ocr"};
constexpr std::string_view kAiTranscribeMethods[] = {"availability", "transcribe"};
// The grant check does not look at the method, so "availability" of "ai.transcribe" needs the
// grant just as "transcribe" does.
constexpr std::string_view kAiTranscribePermissions[] = {"microphone", "speech"};

// Lookups stop at the first match, so the order is kept as listed.
constexpr CapabilityEntry kCatalogue[] = {
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "appWindow", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "signIn", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "secureStorage", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "push", kNoTexts, kPushPermissions, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "reminders", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "notify.local", kNotifyLocalMethods, kNotifyLocalPermissions, 1, true, 1},
    {{bridge("0.1.0"), bridge("0.1.0"), bridge("0.1.0"), bridge("0.1.0"), bridge("0.1.0")},
      "notify.ask", kNotifyAskMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "badge", kBadgeMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "backgroundRefresh", kNoTexts, kNoTexts, 1, false, 2},
    {{none(), web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "serviceWorkers", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "deepLinks", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "openFiles", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "shareInto", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "biometricLock", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "updates", kNoTexts, kNoTexts, 1, false, 2},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "popups", kPopupsMethods, kNoTexts, 1, true, 1},
    {{web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "camera", kNoTexts, kCameraPermissions, 1, true, 0},
    {{web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "microphone", kNoTexts, kMicrophonePermissions, 1, true, 0},
    {{web("1.0.0"), bridge("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "filePicker", kNoTexts, kNoTexts, 1, true, 0},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "download", kDownloadMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("0.1.0"), bridge("1.0.0"), web("1.0.0"), web("1.0.0")},
      "print", kPrintMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("0.1.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "share", kShareMethods, kNoTexts, 1, true, 1},
    {{web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "clipboard", kNoTexts, kNoTexts, 1, true, 0},
    {{web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "speechOut", kNoTexts, kNoTexts, 1, true, 0},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "speechRecognition", kSpeechRecognitionMethods, kSpeechRecognitionPermissions, 1, true, 1},
    {{bridge("0.1.0"), bridge("0.1.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "backgroundAudio", kBackgroundAudioMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "fullscreen", kFullscreenMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("0.1.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "keepAwake", kKeepAwakeMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("0.1.0"), bridge("1.0.0"), none(), none()},
      "haptics", kHapticsMethods, kNoTexts, 1, true, 1},
    {{none(), none(), none(), web("1.0.0"), none()},
      "fileSystemAccess", kNoTexts, kNoTexts, 1, true, 0},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), none(), none()},
      "health", kHealthMethods, kHealthPermissions, 1, true, 3},
    {{web("1.0.0"), web("1.0.0"), none(), bridge("1.0.0"), bridge("1.0.0")},
      "motion", kMotionMethods, kMotionPermissions, 1, true, 3},
    {{web("1.0.0"), web("1.0.0"), none(), bridge("1.0.0"), bridge("1.0.0")},
      "orientation", kNoTexts, kNoTexts, 1, true, 0},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), bridge("1.0.0"), bridge("1.0.0")},
      "magnetometer", kMagnetometerMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), bridge("1.0.0"), none()},
      "proximity", kProximityMethods, kNoTexts, 1, true, 3},
    {{none(), bridge("1.0.0"), none(), bridge("1.0.0"), bridge("1.0.0")},
      "ambientLight", kAmbientLightMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), none(), none()},
      "barometer", kBarometerMethods, kBarometerPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), none(), none()},
      "activity", kActivityMethods, kActivityPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), none(), none()},
      "depthCapture", kDepthCaptureMethods, kDepthCapturePermissions, 1, true, 3},
    {{web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0"), web("1.0.0")},
      "location", kNoTexts, kLocationPermissions, 1, true, 0},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), none(), none()},
      "location.session", kLocationSessionMethods, kLocationSessionPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "ble", kBleMethods, kBlePermissions, 1, true, 3},
    {{none(), bridge("1.0.0"), none(), none(), none()},
      "bluetooth.classic", kBluetoothClassicMethods, kBluetoothClassicPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "wifi.current", kWifiCurrentMethods, kWifiCurrentPermissions, 1, true, 3},
    {{none(), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "wifi.scan", kWifiScanMethods, kWifiScanPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "wifi.join", kWifiJoinMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "localNetwork", kLocalNetworkMethods, kLocalNetworkPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), none(), none(), none()},
      "nfc", kNfcMethods, kNfcPermissions, 1, true, 3},
    {{none(), none(), none(), none(), none()},
      "uwb", kUwbMethods, kNoTexts, 1, true, 3},
    {{none(), none(), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "usb", kUsbMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none(), none()},
      "contacts", kContactsMethods, kNoTexts, 1, true, 1},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none(), none()},
      "contacts.read", kContactsReadMethods, kContactsReadPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0")},
      "calendar", kCalendarMethods, kCalendarPermissions, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.prompt", kAiPromptMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.summarize", kAiSummarizeMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.rewrite", kAiRewriteMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.proofread", kAiProofreadMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.describeImage", kAiDescribeImageMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none(), none()},
      "ai.translate", kAiTranslateMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none(), none()},
      "ai.detectLanguage", kAiDetectLanguageMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.ocr", kAiOcrMethods, kNoTexts, 1, true, 3},
    {{bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), bridge("1.0.0"), none()},
      "ai.transcribe", kAiTranscribeMethods, kAiTranscribePermissions, 1, true, 3},
};

// Catches a row lost or added by accident; change the number together with the table. It does not
// notice two rows with the same name, of which find_capability would return only the first.
static_assert(std::size(kCatalogue) == 62);

}  // namespace

// The span views the static table, so callers may keep it and need not free anything.
std::span<const CapabilityEntry> capability_catalogue() { return kCatalogue; }

// Compares whole names, case included: "notify" finds neither "notify.local" nor "notify.ask". The
// returned pointer leads into the static table, which is why an AdmittedRequest can carry it
// onwards.
const CapabilityEntry* find_capability(std::string_view name) {
    for (const auto& entry : kCatalogue) {
        if (entry.name == name) return &entry;
    }
    // Callers must test for null: window building skips such a name, admission answers that the
    // capability is unknown.
    return nullptr;
}

// The platform's numeric value is the index, so the five supports in each row must stand in the
// order of the Platform enumerators. For "print", value 1 gives bridge from 0.1.0 and value 3
// gives web from 1.0.0. There is no range check; the caller must pass a real enumerator.
const PlatformSupport& support_on(const CapabilityEntry& entry, Platform platform) {
    return entry.support[static_cast<std::size_t>(platform)];
}

// A row with an empty method list matches nothing. A bridge request for "camera" is therefore
// refused as an unknown method, even when the app declared it.
bool has_method(const CapabilityEntry& entry, std::string_view method) {
    return std::find(entry.methods.begin(), entry.methods.end(), method) != entry.methods.end();
}

std::string_view capability_state_text(CapabilityState state) {
    // Has no default case, so that compilers which warn about unhandled enumerators can point here
    // when a state is added.
    switch (state) {
        case CapabilityState::ready: return "ready";
        case CapabilityState::needs_permission: return "needs_permission";
        case CapabilityState::download: return "download";
        case CapabilityState::denied: return "denied";
        case CapabilityState::unsupported_device: return "unsupported_device";
        case CapabilityState::unsupported_platform: return "unsupported_platform";
        case CapabilityState::refused_by_store: return "refused_by_store";
        case CapabilityState::disabled: return "disabled";
    }
    // Reached only by a value outside the enumerators. It falls back to the same state as
    // refusal_of_state in bridge.cpp.
    return "disabled";
}

// Builds the window that admission later checks requests against. Declarations that cannot be used
// are passed over without an error, so one bad entry does not cost the app its other capabilities.
// The page origin check and the rate counters are not set up here; admission fills them in as
// requests arrive.
BridgeWindow declared_device_capabilities(std::string apps_domain, std::string service_domain,
                                          std::string slug, VersionTriple shell_version,
                                          Platform platform,
                                          const std::vector<std::string>& declarations) {
    BridgeWindow window;
    for (const auto& declaration : declarations) {
        std::string_view text = declaration;
        // Past this test the text is at least as long as the prefix, so the substr below cannot
        // throw.
        if (text.size() < kDeclarationPrefix.size() || !text.starts_with(kDeclarationPrefix)) continue;
        const CapabilityEntry* entry = find_capability(text.substr(kDeclarationPrefix.size()));
        // Rows such as "push" or "signIn" exist in the table but cannot be obtained by declaring
        // them.
        if (entry == nullptr || !entry->declarable) continue;
        // Stores the name from the table, the same text that admission looks up through
        // entry->name. A declaration given twice leaves one item in the set.
        window.declared.emplace(entry->name);
    }
    window.apps_domain = std::move(apps_domain);
    window.service_domain = std::move(service_domain);
    window.slug = std::move(slug);
    window.shell_version = shell_version;
    window.platform = platform;
    return window;
}

// Gives a states map in the form that admission takes as overrides. Only "notify.ask" is ready
// from the start, and only if declared; a capability missing from the map counts as disabled at
// admission.
CapabilityStates builtin_capability_states(const std::vector<std::string>& declarations) {
    CapabilityStates states;
    for (const auto& declaration : declarations) {
        // Compares the whole declaration, prefix included, without consulting the table.
        if (declaration == "device:notify.ask") {
            states.emplace("notify.ask", CapabilityState::ready);
            // The map can hold no second item, so later declarations need no look.
            break;
        }
    }
    return states;
}

// Returns nothing for a missing name rather than a default, because the callers differ: admission
// falls back to disabled, while the descriptor first considers whether the platform support is
// web.
std::optional<CapabilityState> capability_state_of(const CapabilityStates& states, std::string_view name) {
    auto found = states.find(name);
    if (found == states.end()) return std::nullopt;
    return found->second;
}

// Computes the state shown for each capability on one platform and shell version. Support of kind
// none decides first, then the minimum version, then an override, then web support; whatever
// remains is disabled. Declarations and grants play no part, so the result is the same for every
// app given the same arguments.
std::map<std::string, DescriptorCapability, std::less<>> descriptor_capability_states(
    Platform platform, VersionTriple shell_version, const CapabilityStates& overrides) {
    std::map<std::string, DescriptorCapability, std::less<>> states;
    for (const auto& entry : kCatalogue) {
        if (!entry.declarable || entry.group == 2) continue;
        const PlatformSupport& support = support_on(entry, platform);
        // Remains in place for a bridge row without an override.
        CapabilityState state = CapabilityState::disabled;
        if (support.kind == SupportKind::none) {
            // The row is kept and marked, not left out, and an override cannot change it. "uwb"
            // ends here on all five platforms.
            state = CapabilityState::unsupported_platform;
        } else {
            // A minimum that does not parse keeps the row here; admission refuses it.
            auto minimum = parse_version(support.min_version);
            // A shell that is too old leaves the row out entirely. With shell 0.9.0, "badge" from
            // 1.0.0 is missing while "notify.ask" from 0.1.0 stays. Admission answers the same
            // case with needs_update.
            if (minimum && shell_version < *minimum) continue;
            // Comes before the web case so that a known state, such as denied, wins over the
            // general answer for web support.
            if (auto overridden = capability_state_of(overrides, entry.name)) {
                state = *overridden;
            } else if (support.kind == SupportKind::web) {
                // On web support, "clipboard" has no permissions and is ready, while "camera"
                // shows needs_permission even if the person has already granted it, since grants
                // are not passed in.
                state = entry.permissions.empty() ? CapabilityState::ready : CapabilityState::needs_permission;
            }
        }
        // Copies the name into a string of its own, so the map does not depend on the table.
        // emplace keeps an existing key, so the first row of a name would win, as in
        // find_capability.
        states.emplace(std::string(entry.name), DescriptorCapability{entry.version, state});
    }
    return states;
}

}  // namespace halvorin
