/*
 * Pins the capability catalogue and the functions that derive a window's declarations and states
 * from it. The first tests check the table as a whole and then chosen rows by value. Later ones
 * feed declaration strings, a platform and a shell version through the deriving functions and
 * compare the result with names and counts written out here, so a change to the catalogue has to
 * be matched in several tests. The tests share no state.
 */
#include "halvorin/core/allowlist.hpp"

#include <gtest/gtest.h>

#include <set>

namespace halvorin {
namespace {

// Copies the views into owned strings so a list can be compared with a vector literal.
std::vector<std::string> texts(std::span<const std::string_view> list) {
    return std::vector<std::string>(list.begin(), list.end());
}

TEST(Catalogue, RowsAreWellFormed) {
    auto rows = capability_catalogue();
    // Stops the test on a wrong size, since front and back below need rows to exist.
    ASSERT_EQ(rows.size(), 62u);
    std::set<std::string_view> names;
    int declarable = 0;
    for (const auto& row : rows) {
        // insert reports false for a name already present, so a repeated row name fails here.
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_EQ(row.version, 1u) << row.name;
        EXPECT_LE(row.group, 3) << row.name;
        // Group 2 rows can never be declared by an app; appWindow is such a row.
        if (row.group == 2) {
            EXPECT_FALSE(row.declarable) << row.name;
        }
        if (row.declarable) ++declarable;
        for (const auto& support : row.support) {
            // Support of kind none carries no minimum version, and any other kind must have one
            // that parses.
            if (support.kind == SupportKind::none) {
                EXPECT_TRUE(support.min_version.empty()) << row.name;
            } else {
                EXPECT_TRUE(parse_version(support.min_version).has_value()) << row.name;
            }
        }
    }
    // The same 50 returns as the number of states in FromShellOneOnMacos, so both change when a
    // declarable row is added.
    EXPECT_EQ(declarable, 50);
    // Pins the order of the table at both ends, not only its contents.
    EXPECT_EQ(rows.front().name, "appWindow");
    EXPECT_EQ(rows.back().name, "ai.transcribe");
}

// Checks a few rows that differ in how they are served. Each lookup is asserted first, because the
// pointer is dereferenced right after it.
TEST(Catalogue, DistinctiveRowsMatchTheTable) {
    const auto* ask = find_capability("notify.ask");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(texts(ask->methods), (std::vector<std::string>{"state", "ask", "changed"}));
    EXPECT_TRUE(ask->permissions.empty());
    EXPECT_TRUE(ask->declarable);
    EXPECT_EQ(ask->group, 1);
    // notify.ask is served by the bridge from 0.1.0 on each platform, which is why the old shell
    // in the tests below can already offer it.
    for (const auto& support : ask->support) {
        EXPECT_EQ(support.kind, SupportKind::bridge);
        EXPECT_EQ(support.min_version, "0.1.0");
    }

    const auto* print = find_capability("print");
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(support_on(*print, Platform::android).min_version, "0.1.0");
    // The kind is set for each platform separately: print goes through the bridge on macOS but
    // through the web on Windows.
    EXPECT_EQ(support_on(*print, Platform::macos).kind, SupportKind::bridge);
    EXPECT_EQ(support_on(*print, Platform::windows).kind, SupportKind::web);

    const auto* picker = find_capability("filePicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(support_on(*picker, Platform::android).kind, SupportKind::bridge);
    EXPECT_EQ(support_on(*picker, Platform::macos).kind, SupportKind::web);
    EXPECT_EQ(picker->group, 0);

    const auto* scan = find_capability("wifi.scan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(texts(scan->permissions), (std::vector<std::string>{"location", "nearbyWifi"}));
    EXPECT_EQ(support_on(*scan, Platform::ios).kind, SupportKind::none);

    const auto* transcribe = find_capability("ai.transcribe");
    ASSERT_NE(transcribe, nullptr);
    EXPECT_EQ(texts(transcribe->methods), (std::vector<std::string>{"availability", "transcribe"}));
    EXPECT_EQ(texts(transcribe->permissions), (std::vector<std::string>{"microphone", "speech"}));
    EXPECT_EQ(support_on(*transcribe, Platform::linux_).kind, SupportKind::none);

    const auto* push = find_capability("push");
    ASSERT_NE(push, nullptr);
    // push is in the catalogue and has a permission, yet it cannot be declared, so it must also be
    // missing from the descriptor states below.
    EXPECT_FALSE(push->declarable);
    EXPECT_EQ(texts(push->permissions), (std::vector<std::string>{"notifications"}));

    const auto* uwb = find_capability("uwb");
    ASSERT_NE(uwb, nullptr);
    // A row may have no support on any platform; it remains in the catalogue and is reported as
    // unsupported.
    for (const auto& support : uwb->support) EXPECT_EQ(support.kind, SupportKind::none);
}

// Lookup compares exact names: no case folding, no trimming, and the device: prefix belongs to
// declarations, not to catalogue names.
TEST(Catalogue, FindsByExactName) {
    EXPECT_NE(find_capability("notify.ask"), nullptr);
    EXPECT_NE(find_capability("ai.describeImage"), nullptr);
    for (const char* name : {"Notify.ask", "NOTIFY.ASK", "", "device:", "device:notify.ask", "notify.ask "}) {
        EXPECT_EQ(find_capability(name), nullptr) << name;
    }
}

// The texts are written out as literals, so renaming an enumerator cannot silently change what is
// sent.
TEST(CapabilityStateText, PagesSeeTheseTexts) {
    EXPECT_EQ(capability_state_text(CapabilityState::ready), "ready");
    EXPECT_EQ(capability_state_text(CapabilityState::needs_permission), "needs_permission");
    EXPECT_EQ(capability_state_text(CapabilityState::download), "download");
    EXPECT_EQ(capability_state_text(CapabilityState::denied), "denied");
    EXPECT_EQ(capability_state_text(CapabilityState::unsupported_device), "unsupported_device");
    EXPECT_EQ(capability_state_text(CapabilityState::unsupported_platform), "unsupported_platform");
    EXPECT_EQ(capability_state_text(CapabilityState::refused_by_store), "refused_by_store");
    EXPECT_EQ(capability_state_text(CapabilityState::disabled), "disabled");
}

// Of these nine strings only camera survives, and only once. The others fail for one reason each:
// no prefix, a row that is not declarable, an unknown name, nothing after the prefix, no colon, a
// capital letter in the prefix, or a trailing space.
TEST(DeclaredCapabilities, KeepsOnlyPrefixedDeclarableRows) {
    const std::vector<std::string> declarations = {
        "device:camera", "device:camera", "camera", "device:appWindow", "device:unknown",
        "device:", "device", "Device:clipboard", "device:notify.ask ",
    };
    auto window = declared_device_capabilities("apps.halvorin.example", "halvorin.example", "notes",
                                               VersionTriple{0, 3, 4}, Platform::macos, declarations);
    EXPECT_EQ(window.declared, (CapabilityNames{"camera"}));
    EXPECT_EQ(window.apps_domain, "apps.halvorin.example");
    EXPECT_EQ(window.service_domain, "halvorin.example");
    EXPECT_EQ(window.slug, "notes");
    EXPECT_EQ(window.shell_version, (VersionTriple{0, 3, 4}));
    EXPECT_EQ(window.platform, Platform::macos);
    // A new window allows 300 messages in 10,000 ms and starts counting from time 0; the admission
    // tests in the bridge suite rely on these values.
    EXPECT_EQ(window.rate_window_ms, 10'000u);
    EXPECT_EQ(window.rate_window_start_ms, 0u);
    EXPECT_EQ(window.rate_limit, 300u);
    EXPECT_EQ(window.rate_count, 0u);
}

// device:camera adds no override; only the exact string for notify.ask does, and it sets the state
// to ready.
TEST(BuiltinStates, OnlyAnExactNotifyAskDeclarationOverrides) {
    EXPECT_EQ(builtin_capability_states({"device:camera", "device:notify.ask"}),
              (CapabilityStates{{"notify.ask", CapabilityState::ready}}));
    EXPECT_TRUE(builtin_capability_states({"device:notify.ask "}).empty());
    EXPECT_TRUE(builtin_capability_states({"notify.ask"}).empty());
    EXPECT_TRUE(builtin_capability_states({"device:Notify.ask"}).empty());
    EXPECT_TRUE(builtin_capability_states({}).empty());

    auto states = builtin_capability_states({"device:notify.ask"});
    EXPECT_EQ(capability_state_of(states, "notify.ask"), CapabilityState::ready);
    // A name without an override gives nullopt, not a default state, so callers can tell the two
    // apart.
    EXPECT_EQ(capability_state_of(states, "camera"), std::nullopt);
}

// On macOS at 0.3.4 the result holds 15 entries: the 14 names below, which have no support there,
// and notify.ask. Declarable rows that need a newer shell are left out altogether, which the size
// check proves.
TEST(DescriptorStates, ShellZeroThreeFourOnMacos) {
    const std::set<std::string> unsupported = {
        "fileSystemAccess", "health", "motion", "orientation", "magnetometer", "proximity", "ambientLight",
        "barometer", "activity", "depthCapture", "location.session", "bluetooth.classic", "nfc", "uwb",
    };
    // Runs with and without the override: notify.ask is ready with it and disabled without it, and
    // the unsupported names do not change.
    for (bool declared : {true, false}) {
        CapabilityStates overrides;
        if (declared) overrides = builtin_capability_states({"device:notify.ask"});
        auto states = descriptor_capability_states(Platform::macos, VersionTriple{0, 3, 4}, overrides);
        ASSERT_EQ(states.size(), unsupported.size() + 1);
        EXPECT_EQ(states.at("notify.ask"),
                  (DescriptorCapability{1, declared ? CapabilityState::ready : CapabilityState::disabled}));
        for (const auto& name : unsupported) {
            ASSERT_TRUE(states.contains(name)) << name;
            EXPECT_EQ(states.at(name).state, CapabilityState::unsupported_platform) << name;
        }
    }
}

// Shows the default states without overrides at 1.0.0. filePicker, served by the web on macOS, is
// ready; camera waits for a permission; print and notify.ask, served by the bridge, stay disabled
// until an override says otherwise.
TEST(DescriptorStates, FromShellOneOnMacos) {
    auto states = descriptor_capability_states(Platform::macos, VersionTriple{1, 0, 0}, {});
    for (const char* name : {"clipboard", "speechOut", "filePicker"}) {
        EXPECT_EQ(states.at(name).state, CapabilityState::ready) << name;
    }
    for (const char* name : {"camera", "microphone", "location"}) {
        EXPECT_EQ(states.at(name).state, CapabilityState::needs_permission) << name;
    }
    for (const char* name : {"notify.local", "notify.ask", "badge", "print", "ble", "ai.ocr"}) {
        EXPECT_EQ(states.at(name).state, CapabilityState::disabled) << name;
    }
    EXPECT_EQ(states.at("nfc").state, CapabilityState::unsupported_platform);
    EXPECT_FALSE(states.contains("appWindow"));  // group 2
    EXPECT_FALSE(states.contains("push"));
    // Equals the number of declarable rows, so at this version none is held back by its minimum.
    EXPECT_EQ(states.size(), 50u);

    // An override replaces the default, which for camera would be needs_permission.
    auto overridden = descriptor_capability_states(Platform::macos, VersionTriple{1, 0, 0},
                                                   {{"camera", CapabilityState::denied}});
    EXPECT_EQ(overridden.at("camera").state, CapabilityState::denied);
}

TEST(DescriptorStates, RowsBelowTheirMinimumAreLeftOut) {
    // On android print and haptics are served from 0.1.0, camera from 1.0.0.
    auto states = descriptor_capability_states(Platform::android, VersionTriple{0, 3, 4}, {});
    EXPECT_TRUE(states.contains("print"));
    EXPECT_TRUE(states.contains("haptics"));
    // A missing entry means the shell is too old for the row, whereas a row without support on the
    // platform stays listed because it has no minimum to compare.
    EXPECT_FALSE(states.contains("camera"));
    EXPECT_TRUE(states.contains("fileSystemAccess"));  // none on android: listed as unsupported
    EXPECT_EQ(states.at("fileSystemAccess").state, CapabilityState::unsupported_platform);
}

}  // namespace
}  // namespace halvorin
