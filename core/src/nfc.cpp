/*
 * Answers NFC read and write requests by reading, checking and encoding their arguments, then
 * replying with an error in each case because no reader is present. A write passes through
 * read_nfc_write for the shape, check_nfc_record for the values and encode_ndef_message for the
 * bytes, whose size is then held against a limit. The checked record types carry normalised
 * values, so the encoder relies on the checks having run first. Failures travel up as an empty
 * optional from the readers and as message text from the checkers, and handle_nfc_request turns
 * both into the reply.
 */
#include "halvorin/core/nfc.hpp"

#include <algorithm>
#include <array>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/text.hpp"
#include "halvorin/core/url.hpp"
#include "halvorin/core/utf8.hpp"

namespace halvorin {
namespace {

using json::Json;

constexpr std::string_view kWriteArgsAbsent = "write takes { records, timeoutMs?, message? }";
constexpr std::string_view kWriteArgsUnreadable =
    "write takes { records, timeoutMs?, message? } with text, url and mime records";
constexpr std::string_view kReadArgsUnreadable = "read takes { timeoutMs?, message? }";
constexpr std::string_view kEmptyText = "a text record is not empty";
constexpr std::string_view kBadLang = "lang is a language tag such as en or pt-BR";
constexpr std::string_view kBadUrl = "url is an http, https, tel or mailto address";
constexpr std::string_view kBadMime = "mime is a type such as application/json";
constexpr std::string_view kBadBase64 = "dataBase64 is not valid base64";
// The 120 is written out here while check_nfc_message compares with kMaxNfcPromptChars, so the two
// have to be changed together.
constexpr std::string_view kBadMessage = "message is plain text up to 120 characters";
constexpr std::string_view kNoReader = "NFC is not available on computers";

// Type name format values, which encode_ndef_record puts in the low three bits of a record's first
// byte.
constexpr std::uint8_t kTnfWellKnown = 1;
constexpr std::uint8_t kTnfMediaType = 2;
constexpr std::size_t kMaxLangBytes = 35;
constexpr std::size_t kMaxUrlChars = 2048;
constexpr std::size_t kMaxMimeBytes = 127;

// NFC Forum URI Record Type Definition: identifier code = index.
constexpr std::array<std::string_view, 0x24> kUriPrefixes = {
    "",
    "http://www.",
    "https://www.",
    "http://",
    "https://",
    "tel:",
    "mailto:",
    "ftp://anonymous:anonymous@",
    "ftp://ftp.",
    "ftps://",
    "sftp://",
    "smb://",
    "nfs://",
    "ftp://",
    "dav://",
    "news:",
    "telnet://",
    "imap:",
    "rtsp://",
    "urn:",
    "pop:",
    "sip:",
    "sips:",
    "tftp:",
    "btspp://",
    "btl2cap://",
    "btgoep://",
    "tcpobex://",
    "irdaobex://",
    "file://",
    "urn:epc:id:",
    "urn:epc:tag:",
    "urn:epc:pat:",
    "urn:epc:raw:",
    "urn:epc:",
    "urn:nfc:",
};

// --- reading the arguments -------------------------------------------------

// The members of an object when every name is one of `names`; slots follow `names`.
template <std::size_t N>
std::optional<std::array<const Json*, N>> members_of(const Json& object,
                                                     const std::array<std::string_view, N>& names) {
    // A name the object lacks leaves its slot null, and callers treat that as absent. The pointers
    // lead into the object itself, so it has to outlive the slots.
    std::array<const Json*, N> slots{};
    for (const auto& [name, value] : object.items()) {
        auto at = std::find(names.begin(), names.end(), name);
        // One unknown name refuses the whole object, so a misspelt timeoutMs is reported and not
        // silently ignored.
        if (at == names.end()) return std::nullopt;
        slots[static_cast<std::size_t>(at - names.begin())] = &value;
    }
    return slots;
}

std::optional<std::string> required_text(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// An optional string: absent or null is none; any other type fails.
bool optional_text(const Json* value, std::optional<std::string>& out) {
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_string()) return false;
    out = value->get<std::string>();
    return true;
}

// An optional unsigned 64-bit integer token: absent or null is none.
bool optional_u64(const Json* value, std::optional<std::uint64_t>& out) {
    if (value == nullptr || value->is_null()) return true;
    auto number = json::as_u64(*value);
    if (!number) return false;
    out = *number;
    return true;
}

// Checks only the shape: type picks the kind, and each kind has its own set of allowed members.
// Values such as an empty text or a bad URL pass here and are refused later by check_nfc_record.
std::optional<NfcRecord> read_record(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto type = value.find("type");
    if (type == value.end() || !type->is_string()) return std::nullopt;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "text") {
        // type has been read already but must be listed, or members_of would refuse it as unknown.
        // Slot 0 is therefore unused, text is slot 1 and lang slot 2.
        auto slots = members_of<3>(value, {"type", "text", "lang"});
        if (!slots) return std::nullopt;
        nfc_record::Text record;
        auto text = required_text((*slots)[1]);
        if (!text || !optional_text((*slots)[2], record.lang)) return std::nullopt;
        record.text = std::move(*text);
        return record;
    }
    if (kind == "url") {
        auto slots = members_of<2>(value, {"type", "url"});
        if (!slots) return std::nullopt;
        auto url = required_text((*slots)[1]);
        if (!url) return std::nullopt;
        return nfc_record::Url{std::move(*url)};
    }
    if (kind == "mime") {
        auto slots = members_of<3>(value, {"type", "mime", "dataBase64"});
        if (!slots) return std::nullopt;
        auto mime = required_text((*slots)[1]);
        auto data = required_text((*slots)[2]);
        if (!mime || !data) return std::nullopt;
        return nfc_record::Mime{std::move(*mime), std::move(*data)};
    }
    return std::nullopt;
}

// One unreadable record fails the whole list, so no shortened message goes on. An empty array is
// readable and gives an empty list, which handle_nfc_request refuses with its own text.
std::optional<std::vector<NfcRecord>> read_records(const Json* value) {
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<NfcRecord> records;
    records.reserve(value->size());
    for (const auto& item : *value) {
        auto record = read_record(item);
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

// Slots of a struct in object form (named members) or array form (exactly N values).
template <std::size_t N>
std::optional<std::array<const Json*, N>> struct_slots(const Json& args,
                                                       const std::array<std::string_view, N>& names) {
    if (args.is_object()) return members_of<N>(args, names);
    // Array form has no names, so each position must be there: a write with only records is
    // [records, null, null], and a shorter array is refused.
    if (args.is_array() && args.size() == N) {
        std::array<const Json*, N> slots{};
        for (std::size_t i = 0; i < N; ++i) slots[i] = &args[i];
        return slots;
    }
    return std::nullopt;
}

// --- record checks ---------------------------------------------------------

bool is_language_tag(std::string_view lang) {
    if (lang.empty() || lang.size() > kMaxLangBytes || !is_ascii_letter(lang.front())) return false;
    // Each part between hyphens is 1 to 8 letters or digits: pt-BR gives pt and BR and passes,
    // while a part of nine letters fails.
    for (std::string_view subtag : split(lang, '-')) {
        if (subtag.empty() || subtag.size() > 8) return false;
        if (!std::all_of(subtag.begin(), subtag.end(), is_ascii_alnum)) return false;
    }
    return true;
}

bool is_refused_url_char(char32_t c) {
    return c < 0x21 || (c >= 0x7F && c <= 0x9F) || utf8::is_white_space(c);
}

// Gives the URL in the parser's form, or none when it is refused. Characters are tested on the raw
// text before parsing, so the limit and the ban on spaces apply to what the caller sent.
std::optional<std::string> checked_url(std::string_view text) {
    std::size_t chars = 0;
    bool refused = false;
    utf8::for_each_char(text, [&](char32_t c) {
        ++chars;
        if (is_refused_url_char(c)) refused = true;
    });
    if (chars == 0 || chars > kMaxUrlChars || refused) return std::nullopt;
    auto url = Url::parse(text);
    if (!url) return std::nullopt;
    const auto scheme = url->scheme();
    if (scheme == "http" || scheme == "https") {
        auto host = url->host();
        auto password = url->password();
        if (!host || host->empty() || !url->username().empty() || (password && !password->empty())) {
            return std::nullopt;
        }
        return url->href();
    }
    if (scheme == "tel" || scheme == "mailto") {
        // For these two schemes the path is the number or the mail address, so a bare tel: is
        // refused.
        if (url->path().empty()) return std::nullopt;
        return url->href();
    }
    return std::nullopt;
}

bool is_media_type_char(char c) {
    constexpr std::string_view kMarks = "!#$&-^_.+";
    return is_ascii_lower(c) || is_ascii_digit(c) || kMarks.find(c) != std::string_view::npos;
}

std::optional<std::string> checked_media_type(std::string_view text) {
    std::string mime = ascii_lower(text);
    if (mime.size() > kMaxMimeBytes) return std::nullopt;
    auto slash = mime.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == mime.size()) return std::nullopt;
    std::string_view type = std::string_view(mime).substr(0, slash);
    std::string_view subtype = std::string_view(mime).substr(slash + 1);
    // Neither a slash, a semicolon nor a space is in the allowed set, so a/b/c and a type with
    // parameters such as text/plain; charset=utf-8 are refused.
    if (!std::all_of(type.begin(), type.end(), is_media_type_char) ||
        !std::all_of(subtype.begin(), subtype.end(), is_media_type_char)) {
        return std::nullopt;
    }
    return mime;
}

// --- encoding ----------------------------------------------------------------

std::uint8_t uri_identifier_code(std::string_view url) {
    std::size_t best = 0;
    for (std::size_t code = 1; code < kUriPrefixes.size(); ++code) {
        if (url.starts_with(kUriPrefixes[code]) && kUriPrefixes[code].size() > kUriPrefixes[best].size()) {
            best = code;
        }
    }
    return static_cast<std::uint8_t>(best);
}

// The position of a character is its six-bit value, which decode_base64_strict relies on in both
// directions.
constexpr std::string_view kBase64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::optional<RawWrite> read_nfc_write(const Json& args) {
    auto slots = struct_slots<3>(args, {"records", "timeoutMs", "message"});
    if (!slots) return std::nullopt;
    auto records = read_records((*slots)[0]);
    if (!records) return std::nullopt;
    RawWrite write;
    write.records = std::move(*records);
    if (!optional_u64((*slots)[1], write.timeout_ms) || !optional_text((*slots)[2], write.message)) {
        return std::nullopt;
    }
    return write;
}

std::optional<RawRead> read_nfc_read(const Json& args) {
    auto slots = struct_slots<2>(args, {"timeoutMs", "message"});
    if (!slots) return std::nullopt;
    RawRead read;
    if (!optional_u64((*slots)[0], read.timeout_ms) || !optional_text((*slots)[1], read.message)) {
        return std::nullopt;
    }
    return read;
}

Result<CheckedNfcRecord, std::string> check_nfc_record(const NfcRecord& record) {
    if (const auto* text = std::get_if<nfc_record::Text>(&record)) {
        if (text->text.empty()) return err(std::string(kEmptyText));
        std::string lang = text->lang.value_or("en");
        if (!is_language_tag(lang)) return err(std::string(kBadLang));
        return CheckedNfcRecord{checked_nfc_record::Text{text->text, std::move(lang)}};
    }
    if (const auto* url = std::get_if<nfc_record::Url>(&record)) {
        auto kept = checked_url(url->url);
        if (!kept) return err(std::string(kBadUrl));
        return CheckedNfcRecord{checked_nfc_record::Url{std::move(*kept)}};
    }
    // The last kind is taken without a test, so a new kind added to the variant needs its own
    // branch above, or std::get throws here.
    const auto& mime = std::get<nfc_record::Mime>(record);
    auto type = checked_media_type(mime.mime);
    if (!type) return err(std::string(kBadMime));
    // The decoded bytes are dropped: this is only a test, and encode_ndef_message decodes the kept
    // text again.
    if (!decode_base64_strict(mime.data_base64)) return err(std::string(kBadBase64));
    return CheckedNfcRecord{checked_nfc_record::Mime{std::move(*type), mime.data_base64}};
}

// Appends one record as header, type length, payload length, type and payload. Both size tests
// come before the first push_back, so a failure leaves out as it was. A lone text record hi in en
// has header 0xD1 (0x80 first, 0x40 last, 0x10 short, 1 for the type format), then 01, 05, the
// letter T and five payload bytes.
Result<void, std::string> encode_ndef_record(NdefBytes& out, bool first, bool last, std::uint8_t tnf,
                                             std::string_view type, std::string_view payload) {
    if (type.size() >= 256) return err(std::string("record type too long"));
    if (payload.size() > 0xFFFF'FFFFull) return err(std::string("record too long"));
    const bool short_record = payload.size() < 256;
    std::uint8_t header = static_cast<std::uint8_t>(tnf & 0x07);
    if (first) header |= 0x80;
    if (last) header |= 0x40;
    if (short_record) header |= 0x10;
    out.push_back(header);
    out.push_back(static_cast<std::uint8_t>(type.size()));
    const auto length = static_cast<std::uint32_t>(payload.size());
    if (short_record) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        // Longer payloads have a four-byte length, highest byte first: 300 is written as 00 00 01
        // 2C. The short flag in the header tells a reader which form follows.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return Ok{};
}

// The first and last flags frame the message, so a single record carries both. An empty span gives
// no bytes at all, which handle_nfc_request prevents by refusing an empty list.
Result<NdefBytes, std::string> encode_ndef_message(std::span<const CheckedNfcRecord> records) {
    NdefBytes out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == records.size();
        std::uint8_t tnf = kTnfWellKnown;
        std::string type;
        std::string payload;
        if (const auto* text = std::get_if<checked_nfc_record::Text>(&records[i])) {
            if (text->lang.size() >= 256) return err(std::string("lang too long"));
            type = "T";
            // The first payload byte holds the length of the language, 2 for en, and its clear top
            // bit marks the text as UTF-8. The limit of kMaxLangBytes in is_language_tag keeps the
            // length inside the low six bits meant for it.
            payload.push_back(static_cast<char>(text->lang.size()));
            payload += text->lang;
            payload += text->text;
        } else if (const auto* url = std::get_if<checked_nfc_record::Url>(&records[i])) {
            // The code stands in for the prefix, which is cut from the text: tel:123 becomes byte
            // 5 followed by 123.
            const std::uint8_t code = uri_identifier_code(url->url);
            type = "U";
            payload.push_back(static_cast<char>(code));
            payload += std::string_view(url->url).substr(kUriPrefixes[code].size());
        } else {
            const auto& mime = std::get<checked_nfc_record::Mime>(records[i]);
            auto data = decode_base64_strict(mime.data_base64);
            if (!data) return err(std::string(kBadBase64));
            tnf = kTnfMediaType;
            type = mime.mime;
            payload = std::move(*data);
        }
        auto appended = encode_ndef_record(out, first, last, tnf, type, payload);
        if (!appended) return err(appended.error());
    }
    return out;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    // The shared decoder also wants the bits past the last byte to be zero; here
    // they are ignored, so they are cleared first.
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding != 1 && padding != 2) return base64_decode(text);
    std::string cleaned(text);
    char& last = cleaned[cleaned.size() - 1 - padding];
    const std::size_t value = kBase64Chars.find(last);
    if (value == std::string_view::npos) return std::nullopt;
    // One padding sign means 18 bits for two bytes, leaving 2 unused; two mean 12 bits for one
    // byte, leaving 4.
    const std::size_t unused_mask = padding == 1 ? 0x03 : 0x0F;
    // QR== shows the effect: R is 17, clearing the low four bits gives 16, which is Q, and QQ==
    // decodes to the single byte 0x41.
    last = kBase64Chars[value & ~unused_mask];
    return base64_decode(cleaned);
}

Result<std::uint64_t, std::string> check_nfc_timeout(std::optional<std::uint64_t> timeout_ms) {
    const std::uint64_t value = timeout_ms.value_or(kDefaultNfcTimeoutMs);
    if (value < kMinNfcTimeoutMs || value > kMaxNfcTimeoutMs) {
        return err("timeoutMs is " + std::to_string(kMinNfcTimeoutMs) + " to " + std::to_string(kMaxNfcTimeoutMs));
    }
    return value;
}

// No message is valid and stays none. Length is counted in characters, not bytes, so text outside
// ASCII gets the same room.
Result<std::optional<std::string>, std::string> check_nfc_message(std::optional<std::string> message) {
    if (!message) return std::optional<std::string>();
    if (utf8::count_chars(*message) > kMaxNfcPromptChars || utf8::has_control(*message)) {
        return err(std::string(kBadMessage));
    }
    return message;
}

// Arguments are checked in full before the unsupported_platform reply, so a caller with a bad
// request learns what is wrong with it even without a reader. The first failure decides the reply.
std::string handle_nfc_request(const AdmittedRequest& request) {
    auto fault = [&](std::string_view text) {
        return bridge_error_reply(request.v, request.id, BridgeErrorCode::invalid_argument, text);
    };
    if (request.capability == nullptr || request.capability->name != "nfc") {
        return bridge_error_reply(request.v, request.id, BridgeErrorCode::failed, "not implemented in this build");
    }
    // A null args counts as absent.
    const Json* args = request.args && !request.args->is_null() ? &*request.args : nullptr;
    if (request.method == "write") {
        if (args == nullptr) return fault(kWriteArgsAbsent);
        auto write = read_nfc_write(*args);
        if (!write) return fault(kWriteArgsUnreadable);
        if (write->records.empty() || write->records.size() > kMaxNfcRecords) {
            return fault("a message has 1 to " + std::to_string(kMaxNfcRecords) + " records");
        }
        std::vector<CheckedNfcRecord> checked;
        checked.reserve(write->records.size());
        for (const auto& record : write->records) {
            auto result = check_nfc_record(record);
            if (!result) return fault(result.error());
            checked.push_back(std::move(*result));
        }
        // Encoding is needed even though the bytes go nowhere: the size limit applies to the
        // finished message with its headers, not to the sum of the texts.
        auto encoded = encode_ndef_message(checked);
        if (!encoded) return fault(encoded.error());
        if (encoded->size() > kMaxNdefMessageBytes) {
            return fault("the message is " + std::to_string(encoded->size()) + " bytes; the most is " +
                         std::to_string(kMaxNdefMessageBytes));
        }
        auto timeout = check_nfc_timeout(write->timeout_ms);
        if (!timeout) return fault(timeout.error());
        auto prompt = check_nfc_message(std::move(write->message));
        if (!prompt) return fault(prompt.error());
    } else if (request.method == "read") {
        RawRead read;
        if (args != nullptr) {
            auto parsed = read_nfc_read(*args);
            if (!parsed) return fault(kReadArgsUnreadable);
            read = std::move(*parsed);
        }
        auto timeout = check_nfc_timeout(read.timeout_ms);
        if (!timeout) return fault(timeout.error());
        auto prompt = check_nfc_message(std::move(read.message));
        if (!prompt) return fault(prompt.error());
    } else {
        return fault("unknown nfc method");
    }
    // The checked message, time-out and prompt would go to a reader; this build has none.
    return bridge_error_reply(request.v, request.id, BridgeErrorCode::unsupported_platform, kNoReader);
}

}  // namespace halvorin
