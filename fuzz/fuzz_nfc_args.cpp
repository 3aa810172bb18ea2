// The NFC argument reader, record checks, encoder and strict base64 on arbitrary input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "halvorin/core/encoding.hpp"
#include "halvorin/core/nfc.hpp"

namespace {

using namespace halvorin;

void expect(bool condition) {
    // Unlike assert, this check stays active when NDEBUG is defined.
    if (!condition) std::abort();
}

// Builds an admitted request by hand, so the handler is reached without going through bridge
// admission.
AdmittedRequest nfc_request(std::string method, std::optional<json::Json> args) {
    AdmittedRequest request;
    request.id = "f1";
    request.slug = "notes";
    request.method = std::move(method);
    request.args = std::move(args);
    request.capability = find_capability("nfc");
    request.v = 1;
    request.needs_tap = true;
    return request;
}

void check_error_reply(const std::string& reply) {
    auto parsed = json::parse_strict(reply);
    expect(parsed.ok() && parsed->at("ok") == false && parsed->at("error").at("message").is_string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Base64: whatever decodes encodes back to a text that decodes the same.
    if (auto decoded = decode_base64_strict(text)) {
        // Four characters give three bytes, less one per padding sign: "TWE=" gives 4 / 4 * 3 - 1
        // = 2, "TQ==" gives 3 - 2 = 1, and empty text gives 0.
        expect(decoded->size() == text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
        // Compares the decoded bytes, not the two texts.
        expect(decode_base64_strict(base64_encode(*decoded)) == decoded);
    }

    // The raw text as each record's free field.
    const std::string field(text);
    // Puts the input in each free field in turn, with fixed values beside it, so one bad field
    // cannot hide the checks on another.
    for (const NfcRecord& record :
         {NfcRecord{nfc_record::Text{field, std::nullopt}}, NfcRecord{nfc_record::Text{"x", field}},
          NfcRecord{nfc_record::Url{field}}, NfcRecord{nfc_record::Mime{field, ""}},
          NfcRecord{nfc_record::Mime{"a/b", field}}}) {
        auto checked = check_nfc_record(record);
        if (!checked) continue;
        auto encoded = encode_ndef_message(std::span<const CheckedNfcRecord>(&*checked, 1));
        // Even the shortest NDEF record has a header byte, a type length and a payload length.
        expect(encoded.ok() && encoded->size() >= 3);
        // The top two header bits mark the first and last record of a message. A lone record is
        // both, so a header such as 0xD1 passes: 0xD1 & 0xC0 is 0xC0.
        expect(((*encoded)[0] & 0xC0) == 0xC0);
    }

    // The text as the arguments of both methods.
    auto args = json::parse_strict(text);
    if (!args) return 0;
    if (auto write = read_nfc_write(*args)) expect(!args->is_null());
    // Null is passed on as absent arguments. Both methods must answer with an error, even when
    // read_nfc_write accepted the same arguments.
    check_error_reply(handle_nfc_request(nfc_request("write", args->is_null() ? std::nullopt : std::optional(*args))));
    check_error_reply(handle_nfc_request(nfc_request("read", args->is_null() ? std::nullopt : std::optional(*args))));
    return 0;
}
