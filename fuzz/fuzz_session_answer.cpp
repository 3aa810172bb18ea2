// The tool-session answer reader on arbitrary bytes: no crash, and what it
// accepts meets every rule of a session cookie.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvorin/core/tool_session.hpp"

// Hands the raw bytes to parse_session_answer under a fixed clock, so the same input gives the
// same result on each run. A refused input ends the run at once; the checks after that apply to
// accepted answers and abort on the first broken rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t kNow = 1'700'000'000'000;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto answer = halvorin::parse_session_answer(bytes, kNow);
    if (!answer) return 0;
    if (size > halvorin::kMaxSessionAnswerBytes) std::abort();
    if (answer->name != halvorin::kToolSessionCookieName) std::abort();
    if (answer->value.empty() || answer->value.size() > halvorin::kMaxSessionValueBytes) std::abort();
    for (char c : answer->value) {
        auto byte = static_cast<unsigned char>(c);
        // The range leaves 0x21 to 0x7E. The four listed characters lie inside it, so they need
        // tests of their own.
        if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == ',' || c == ';' || c == '\\') std::abort();
    }
    if (!halvorin::is_session_id(answer->sessionId)) std::abort();
    // Expiry must lie strictly after kNow but may equal kNow plus the full lifetime.
    if (answer->expiresAt <= kNow || answer->expiresAt > kNow + halvorin::kMaxSessionLifetimeMs) std::abort();
    return 0;
}
