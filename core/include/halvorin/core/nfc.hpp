#pragma once
// The bridge's NFC module: arguments of "write" and "read", record checks, NDEF
// encoding, and the reply. This build has no reader, so a request that passes
// every check is answered unsupported_platform.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "halvorin/core/bridge.hpp"
#include "halvorin/core/json.hpp"
#include "halvorin/core/result.hpp"

namespace halvorin {

inline constexpr std::size_t kMaxNfcRecords = 8;
inline constexpr std::size_t kMaxNdefMessageBytes = 8192;
inline constexpr std::uint64_t kDefaultNfcTimeoutMs = 30'000;
inline constexpr std::uint64_t kMinNfcTimeoutMs = 1'000;
inline constexpr std::uint64_t kMaxNfcTimeoutMs = 60'000;
inline constexpr std::size_t kMaxNfcPromptChars = 120;

// Records as the page gives them ("type": "text", "url" or "mime"). The variants
// live in their own namespace so that Url there does not hide ::halvorin::Url.
namespace nfc_record {
struct Text {
    std::string text;
    std::optional<std::string> lang;
};
struct Url {
    std::string url;
};
struct Mime {
    std::string mime;
    std::string data_base64;
};
}  // namespace nfc_record
using NfcRecord = std::variant<nfc_record::Text, nfc_record::Url, nfc_record::Mime>;

// Records after their checks: lang filled in, the URL as serialised, the media type
// in lower case.
namespace checked_nfc_record {
struct Text {
    std::string text;
    std::string lang;
};
struct Url {
    std::string url;
};
struct Mime {
    std::string mime;
    std::string data_base64;
};
}  // namespace checked_nfc_record
using CheckedNfcRecord =
    std::variant<checked_nfc_record::Text, checked_nfc_record::Url, checked_nfc_record::Mime>;

struct RawWrite {
    std::vector<NfcRecord> records;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> message;
};
struct RawRead {
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::string> message;
};

// Object form with exactly the known members, or array form [records, timeoutMs,
// message] / [timeoutMs, message]; nothing when the value is no such struct.
std::optional<RawWrite> read_nfc_write(const json::Json& args);
std::optional<RawRead> read_nfc_read(const json::Json& args);

Result<CheckedNfcRecord, std::string> check_nfc_record(const NfcRecord& record);

using NdefBytes = std::vector<std::uint8_t>;

// One NDEF message from 1 to 8 checked records.
Result<NdefBytes, std::string> encode_ndef_message(std::span<const CheckedNfcRecord> records);

// Appends one short-or-long record without an ID field.
Result<void, std::string> encode_ndef_record(NdefBytes& out, bool first, bool last, std::uint8_t tnf,
                                             std::string_view type, std::string_view payload);

// Standard alphabet with padding; the unused bits of the last character are ignored.
std::optional<std::string> decode_base64_strict(std::string_view text);

Result<std::uint64_t, std::string> check_nfc_timeout(std::optional<std::uint64_t> timeout_ms);
Result<std::optional<std::string>, std::string> check_nfc_message(std::optional<std::string> message);

// The reply to an admitted message of any capability other than notify.ask.
std::string handle_nfc_request(const AdmittedRequest& request);

}  // namespace halvorin
