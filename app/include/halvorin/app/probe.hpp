#pragma once
// The probe of a new copy before the switch: its full shell is run once with
// HALVORIN_PROBE=1 and must name its own version, which shows that it loads
// (every library found) and is the release it was offered as.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "halvorin/core/result.hpp"

namespace halvorin::app {

inline constexpr std::string_view kProbeVariable = "HALVORIN_PROBE";
inline constexpr std::chrono::seconds kProbeTimeout{10};

// Why a probe failed; `by_the_release` when the copy itself failed it (a
// library missing, a crash, another version named, no program), which no
// later try changes, rather than the machine (out of time, no process).
struct ProbeFailure {
    std::string text;
    bool by_the_release = false;
};
// Runs `binary` with HALVORIN_PROBE=1; it must print `version` and exit 0 in time.
Result<void, ProbeFailure> probe_version(const std::filesystem::path& binary, std::string_view version,
                                         std::chrono::milliseconds limit = kProbeTimeout);

}  // namespace halvorin::app
