#include "halvorin/core/bridge.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include "halvorin/core/links.hpp"

namespace halvorin {
namespace {

using json::Json;

constexpr std::string_view kJsonWhiteSpace = " \t\n\r";

// Texts of the fixed refusals.
constexpr std::string_view kTooManyRequests = "too many requests";
constexpr std::string_view kUnsupportedProtocol = "unsupported bridge protocol";
constexpr std::string_view kUnknownCapability = "unknown capability";
constexpr std::string_view kUnknownMethod = "unknown method";
constexpr std::string_view kNotDeclared = "the app did not declare this capability";
constexpr std::string_view kNotOnThisSystem = "not on this system";
constexpr std::string_view kUpdateShell = "update Halvorin";
constexpr std::string_view kNotAvailable = "not available";
constexpr std::string_view kNeedsTap = "needs a tap";
constexpr std::string_view kNeedsPermission = "needs the person's permission";
constexpr std::string_view kPersonSaidNo = "the person said no";
constexpr std::string_view kMalformed = "malformed request";

// Reply sizes reserved up front: the fixed member names, flags and version,
// and room for a small result, so that the text is written without regrowing.
constexpr std::size_t kReplyFrameBytes = 64;
constexpr std::size_t kSmallResultBytes = 64;

struct TapPair {
    std::string_view cap;
    std::string_view method;
};
constexpr std::array<TapPair, 7> kTapPairs = {{
    {"share", "share"},
    {"print", "print"},
    {"contacts", "pick"},
    {"fullscreen", "enter"},
    {"fullscreen", "lockOrientation"},
    {"nfc", "read"},
    {"nfc", "write"},
}};

// Reads a RawRequest straight from the parser's events: the outer object or
// array is taken apart here and only "args" is built as a value (by the strict
// builder), so the members the page always sends cost no value of their own.
// Anything that makes the text no RawRequest stops the parse.
class RequestReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The request, once the whole text has been read.
    std::optional<RawRequest> take() {
        if (!has(Member::v) || !has(Member::id) || !has(Member::cap) || !has(Member::method)) return std::nullopt;
        if (!args_.is_null()) request_.args = std::move(args_);
        return std::move(request_);
    }

    bool null() { return at_args() ? built(args_builder_.null()) : false; }
    bool boolean(bool value) {
        if (at_args()) return built(args_builder_.boolean(value));
        if (!take_slot(Member::activation)) return false;
        request_.activation = value;
        return true;
    }
    // Negative integer tokens (and "-0") can only be inside "args": the version is unsigned.
    bool number_integer(number_integer_t value) {
        return at_args() ? built(args_builder_.number_integer(value)) : false;
    }
    bool number_unsigned(number_unsigned_t value) {
        if (at_args()) return built(args_builder_.number_unsigned(value));
        if (!take_slot(Member::v) || value > std::numeric_limits<std::uint32_t>::max()) return false;
        request_.v = static_cast<std::uint32_t>(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t& text) {
        return at_args() ? built(args_builder_.number_float(value, text)) : false;
    }
    bool string(string_t& value) {
        if (at_args()) return built(args_builder_.string(value));
        const Member slot = current_slot();
        std::string* target = slot == Member::id       ? &request_.id
                              : slot == Member::cap    ? &request_.cap
                              : slot == Member::method ? &request_.method
                                                       : nullptr;
        if (target == nullptr || !take_slot(slot)) return false;
        *target = std::move(value);
        return true;
    }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t size) {
        if (at_args()) return args_builder_.start_object(size);
        return open_outer(Form::object);
    }
    bool key(string_t& name) {
        if (inside_args()) return args_builder_.key(name);
        auto at = std::find(kMemberNames.begin(), kMemberNames.end(), name);
        if (at == kMemberNames.end()) return false;
        slot_ = static_cast<Member>(at - kMemberNames.begin());
        return !has(slot_);
    }
    bool end_object() { return inside_args() ? built(args_builder_.end_object()) : close_outer(); }
    bool start_array(std::size_t size) {
        if (at_args()) return args_builder_.start_array(size);
        return open_outer(Form::array);
    }
    bool end_array() { return inside_args() ? built(args_builder_.end_array()) : close_outer(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // The members in array-form order; the first four are required.
    enum class Member { v, id, cap, method, args, activation, count };
    static constexpr std::array<std::string_view, 6> kMemberNames = {"v",    "id",   "cap",
                                                                     "method", "args", "activation"};
    static constexpr std::size_t kRequiredMembers = 4;
    enum class Form { none, object, array };

    bool has(Member member) const { return (seen_ & (1u << static_cast<unsigned>(member))) != 0; }

    // In the array form each element's position names its member.
    Member current_slot() const {
        if (form_ != Form::array) return slot_;
        return elements_ < static_cast<std::size_t>(Member::count) ? static_cast<Member>(elements_) : Member::count;
    }

    // Events inside an "args" container go to the builder, and so does a value
    // event where "args" stands (it starts that value).
    bool inside_args() const { return args_builder_.open_containers() > 0; }
    bool at_args() const {
        return inside_args() || (form_ != Form::none && current_slot() == Member::args && !has(Member::args));
    }

    // Records a finished member value of the expected member; false when the
    // outer level holds no member there.
    bool take_slot(Member expected) {
        if (form_ == Form::none || current_slot() != expected) return false;
        seen_ |= 1u << static_cast<unsigned>(expected);
        if (form_ == Form::array) ++elements_;
        return true;
    }

    // After an event handed to the builder: a whole "args" value ends its member.
    bool built(bool accepted) {
        if (!accepted) return false;
        if (args_builder_.open_containers() == 0) take_slot(Member::args);
        return true;
    }

    bool open_outer(Form form) {
        if (form_ != Form::none) return false;  // a member value that is no args
        form_ = form;
        return true;
    }
    bool close_outer() { return form_ != Form::array || elements_ >= kRequiredMembers; }

    RawRequest request_;
    Json args_;
    json::StrictBuilder<Json> args_builder_{args_, 1};
    Form form_ = Form::none;
    Member slot_ = Member::count;
    std::size_t elements_ = 0;
    unsigned seen_ = 0;
};

// Reads any JSON text (members given twice allowed, the last one counting) and
// keeps the top-level object's "v" and "id" when they are usable. No document is
// built, so a hostile body costs one pass.
class EchoReader : public nlohmann::json_sax<Json> {
public:
    std::optional<std::uint32_t> v;
    std::optional<std::string> id;
    bool top_is_object = false;

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t value) override {
        if (at_top_member() && key_ == Slot::v) {
            key_ = Slot::other;
            v = value < (std::uint64_t{1} << 32) ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(value))
                                                 : std::nullopt;
            return true;
        }
        return scalar();
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (at_top_member() && key_ == Slot::id) {
            key_ = Slot::other;
            id = is_bridge_id(value) ? std::optional<std::string>(std::move(value)) : std::nullopt;
            return true;
        }
        return scalar();
    }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& name) override {
        if (depth_ == 1) key_ = name == "v" ? Slot::v : name == "id" ? Slot::id : Slot::other;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Slot { other, v, id };

    bool at_top_member() const { return depth_ == 1; }

    // A value of the wrong kind under "v" or "id" makes that member unusable.
    void spoil_slot() {
        if (!at_top_member()) return;
        if (key_ == Slot::v) v.reset();
        if (key_ == Slot::id) id.reset();
        key_ = Slot::other;
    }
    bool scalar() {
        spoil_slot();
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) top_is_object = object;
        spoil_slot();
        ++depth_;
        return depth_ <= json::kMaxDepth;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    Slot key_ = Slot::other;
};

// The refusal for a body that is no RawRequest but still names a usable v and id.
AdmissionOutcome malformed_outcome(std::string_view body) {
    // The library would skip a byte order mark; as JSON text it is not white space.
    if (body.starts_with("\xEF\xBB\xBF")) return BridgeDropped{};
    // The library ends the text at a NUL byte; a body holding one is no JSON at all.
    if (json::holds_nul_byte(body)) return BridgeDropped{};
    EchoReader reader;
    bool read = false;
    try {
        read = Json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        read = false;
    }
    if (!read || !reader.top_is_object || !reader.v || !reader.id) return BridgeDropped{};
    return BridgeRefusal{bridge_error_reply(*reader.v, *reader.id, BridgeErrorCode::invalid_argument, kMalformed)};
}

// Starts a new window when due; false when the window's limit is reached.
bool count_in_rate_window(BridgeWindow& window, std::uint64_t now_ms) {
    if (now_ms < window.rate_window_start_ms || now_ms - window.rate_window_start_ms >= window.rate_window_ms) {
        window.rate_window_start_ms = now_ms;
        window.rate_count = 0;
    }
    if (window.rate_count >= window.rate_limit) return false;
    ++window.rate_count;
    return true;
}

std::optional<BridgeErrorCode> refusal_of_state(CapabilityState state) {
    switch (state) {
        case CapabilityState::ready:
        case CapabilityState::needs_permission:
        case CapabilityState::download: return std::nullopt;
        case CapabilityState::denied: return BridgeErrorCode::denied;
        case CapabilityState::unsupported_device: return BridgeErrorCode::unsupported_device;
        case CapabilityState::unsupported_platform: return BridgeErrorCode::unsupported_platform;
        case CapabilityState::refused_by_store: return BridgeErrorCode::refused_by_store;
        case CapabilityState::disabled: return BridgeErrorCode::disabled;
    }
    return BridgeErrorCode::disabled;
}

// Appends a text as a JSON string, exactly as the shared writer would write it.
// Replies are built by hand: they are made for every message.
void append_json_string(std::string& out, std::string_view text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
    });
    if (!plain) {
        out += json::dump_compact(Json(std::string(text)));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// Appends a value exactly as the shared compact writer would. Replies carry
// small results of objects, texts, integers and flags, written here without
// setting up a writer; other kinds go through the shared writer.
void append_json_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
        case Json::value_t::object: {
            out += '{';
            std::string_view separator;
            for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
                out += separator;
                append_json_string(out, name);
                out += ':';
                append_json_value(out, member);
                separator = ",";
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            std::string_view separator;
            for (const Json& element : value) {
                out += separator;
                append_json_value(out, element);
                separator = ",";
            }
            out += ']';
            return;
        }
        default: out += json::dump_compact(value); return;
    }
}

}  // namespace

std::optional<RawRequest> read_raw_request(std::string_view body) {
    auto start = body.find_first_not_of(kJsonWhiteSpace);
    if (start == std::string_view::npos) return std::nullopt;
    const char first = body[start];
    if (first != '[' && first != '{') return std::nullopt;
    // The library ends the text at a NUL byte and would read the prefix alone.
    if (json::holds_nul_byte(body)) return std::nullopt;
    RequestReader reader;
    try {
        if (!Json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.take();
}

bool is_bridge_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string_view bridge_error_code_text(BridgeErrorCode code) {
    switch (code) {
        case BridgeErrorCode::unsupported: return "unsupported";
        case BridgeErrorCode::invalid_argument: return "invalid_argument";
        case BridgeErrorCode::too_large: return "too_large";
        case BridgeErrorCode::busy: return "busy";
        case BridgeErrorCode::denied: return "denied";
        case BridgeErrorCode::needs_permission: return "needs_permission";
        case BridgeErrorCode::needs_update: return "needs_update";
        case BridgeErrorCode::disabled: return "disabled";
        case BridgeErrorCode::refused_by_store: return "refused_by_store";
        case BridgeErrorCode::unsupported_device: return "unsupported_device";
        case BridgeErrorCode::unsupported_platform: return "unsupported_platform";
        case BridgeErrorCode::not_declared: return "not_declared";
        case BridgeErrorCode::needs_user_activation: return "needs_user_activation";
        case BridgeErrorCode::cancelled: return "cancelled";
        case BridgeErrorCode::failed: return "failed";
    }
    return "failed";
}

std::string bridge_error_reply(std::uint32_t v, std::string_view id, BridgeErrorCode code,
                               std::string_view message) {
    const std::string_view code_text = bridge_error_code_text(code);
    std::string reply;
    reply.reserve(kReplyFrameBytes + code_text.size() + message.size() + id.size());
    // Members in name order: error, id, ok, v.
    reply += R"({"error":{"code":")";
    reply += code_text;
    reply += R"(","message":)";
    append_json_string(reply, message);
    reply += R"(},"id":)";
    append_json_string(reply, id);
    reply += R"(,"ok":false,"v":)";
    reply += std::to_string(v);
    reply += '}';
    return reply;
}

std::string bridge_ok_reply(std::uint32_t v, std::string_view id, Json result) {
    std::string reply;
    reply.reserve(kReplyFrameBytes + id.size() + kSmallResultBytes);
    // Members in name order: id, ok, result, v.
    reply += R"({"id":)";
    append_json_string(reply, id);
    reply += R"(,"ok":true,"result":)";
    append_json_value(reply, result);
    reply += R"(,"v":)";
    reply += std::to_string(v);
    reply += '}';
    return reply;
}

bool is_tap_pair(std::string_view cap, std::string_view method) {
    return std::any_of(kTapPairs.begin(), kTapPairs.end(),
                       [&](const TapPair& pair) { return pair.cap == cap && pair.method == method; });
}

GrantDecision lookup_grant(const GrantsMap& grants, std::string_view slug, std::string_view capability) {
    auto found = grants.find(GrantKey{std::string(slug), std::string(capability)});
    if (found == grants.end()) return GrantDecision::unset;
    return found->second == GrantState::granted ? GrantDecision::granted : GrantDecision::denied;
}

GrantDecision decide_web_permission(const BridgeWindow& window, std::string_view kind, const GrantsMap& grants) {
    std::string_view capability;
    if (kind == "camera") {
        capability = "camera";
    } else if (kind == "microphone") {
        capability = "microphone";
    } else if (kind == "geolocation") {
        capability = "location";
    } else if (kind == "clipboard-read") {
        capability = "clipboard";
    } else {
        return GrantDecision::denied;
    }
    const CapabilityEntry* entry = find_capability(capability);
    if (entry == nullptr || !window.declared.contains(entry->name) ||
        support_on(*entry, window.platform).kind != SupportKind::web) {
        return GrantDecision::denied;
    }
    if (entry->permissions.empty()) return GrantDecision::granted;
    return lookup_grant(grants, window.slug, entry->name);
}

std::vector<std::string> sorted_set_items(const CapabilityNames& names) {
    // The set is already in ascending byte order.
    return std::vector<std::string>(names.begin(), names.end());
}

AdmissionOutcome admit_bridge_request(BridgeWindow& window, std::string_view body, std::string_view page_url,
                                      std::uint64_t now_ms, const CapabilityStates& overrides,
                                      const GrantsMap& grants) {
    // A page that has left its app's origin gets no answer.
    if (window.origin_checked_page.empty() || page_url != window.origin_checked_page) {
        auto page_slug = app_slug_of_origin(window.apps_domain, page_url);
        if (!page_slug || *page_slug != window.slug) return BridgeDropped{};
        window.origin_checked_page = std::string(page_url);
    }
    // Measured before anything is read.
    if (body.size() > kMaxBridgeBodyBytes) return BridgeDropped{};

    auto read = read_raw_request(body);
    if (!read) return malformed_outcome(body);
    RawRequest& request = *read;
    if (!is_bridge_id(request.id)) return BridgeDropped{};

    auto refuse = [&](BridgeErrorCode code, std::string_view message) -> AdmissionOutcome {
        return BridgeRefusal{bridge_error_reply(request.v, request.id, code, message)};
    };

    if (!count_in_rate_window(window, now_ms)) return refuse(BridgeErrorCode::busy, kTooManyRequests);
    if (request.v != kBridgeProtocolVersion) return refuse(BridgeErrorCode::unsupported, kUnsupportedProtocol);

    const CapabilityEntry* entry = find_capability(request.cap);
    if (entry == nullptr || !entry->declarable) return refuse(BridgeErrorCode::unsupported, kUnknownCapability);
    if (!has_method(*entry, request.method)) return refuse(BridgeErrorCode::invalid_argument, kUnknownMethod);
    if (!window.declared.contains(entry->name)) return refuse(BridgeErrorCode::not_declared, kNotDeclared);

    const PlatformSupport& support = support_on(*entry, window.platform);
    if (support.kind == SupportKind::none) return refuse(BridgeErrorCode::unsupported_platform, kNotOnThisSystem);
    auto minimum = parse_version(support.min_version);
    if (!minimum || window.shell_version < *minimum) return refuse(BridgeErrorCode::needs_update, kUpdateShell);

    auto state = capability_state_of(overrides, entry->name).value_or(CapabilityState::disabled);
    if (auto code = refusal_of_state(state)) return refuse(*code, kNotAvailable);

    const bool needs_tap = is_tap_pair(request.cap, request.method);
    if (needs_tap && !request.activation) return refuse(BridgeErrorCode::needs_user_activation, kNeedsTap);

    if (!entry->permissions.empty()) {
        switch (lookup_grant(grants, window.slug, entry->name)) {
            case GrantDecision::unset: return refuse(BridgeErrorCode::needs_permission, kNeedsPermission);
            case GrantDecision::denied: return refuse(BridgeErrorCode::denied, kPersonSaidNo);
            case GrantDecision::granted: break;
        }
    }

    return AdmittedRequest{std::move(request.id), window.slug, std::move(request.method),
                           std::move(request.args), entry, request.v, needs_tap};
}

}  // namespace halvorin
