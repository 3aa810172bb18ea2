#include "halvorin/core/json.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace halvorin::json {

namespace {

bool starts_with_byte_order_mark(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// The library stops reading at a NUL byte after a complete value, so a text
// with one would be read as its prefix; a raw NUL is invalid anywhere in JSON.
bool holds_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

template <class BasicJson>
Result<BasicJson, JsonError> parse_with_rules(std::string_view text) {
    // The library skips a leading byte order mark; only white space may surround a value.
    if (starts_with_byte_order_mark(text)) return err(JsonError{"byte order mark before the value"});
    if (holds_nul_byte(text)) return err(JsonError{"NUL byte in the text"});
    BasicJson root;
    StrictBuilder<BasicJson> builder(root);
    bool parsed = false;
    try {
        parsed = BasicJson::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& e) {
        return err(JsonError{e.what()});
    }
    if (!parsed) {
        std::string message = builder.error().empty() ? "not JSON" : builder.error();
        return err(JsonError{std::move(message)});
    }
    return root;
}

template <class BasicJson>
std::string dump_replacing(const BasicJson& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only the replacing handler is used, so this is not reached in practice.
        return "null";
    }
}

template <class BasicJson>
std::optional<std::int64_t> read_i64(const BasicJson& value) {
    if (value.is_number_unsigned()) {
        auto n = value.template get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    return std::nullopt;
}

template <class BasicJson>
std::optional<std::uint64_t> read_u64(const BasicJson& value) {
    if (value.is_number_unsigned()) return value.template get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto n = value.template get<std::int64_t>();
        if (n < 0) return std::nullopt;
        return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

}  // namespace

Result<Json, JsonError> parse_strict(std::string_view text) { return parse_with_rules<Json>(text); }

Result<OrderedJson, JsonError> parse_strict_ordered(std::string_view text) {
    return parse_with_rules<OrderedJson>(text);
}

std::string dump_compact(const Json& value) { return dump_replacing(value); }
std::string dump_compact(const OrderedJson& value) { return dump_replacing(value); }

std::optional<std::int64_t> as_i64(const Json& value) { return read_i64(value); }
std::optional<std::uint64_t> as_u64(const Json& value) { return read_u64(value); }
std::optional<std::int64_t> as_i64(const OrderedJson& value) { return read_i64(value); }
std::optional<std::uint64_t> as_u64(const OrderedJson& value) { return read_u64(value); }

std::optional<std::uint32_t> as_u32(const Json& value) {
    auto n = read_u64(value);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::string_view> as_text(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return std::string_view(value.get_ref<const std::string&>());
}

std::optional<bool> as_bool(const Json& value) {
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::vector<const Json*>> record_fields(const Json& value,
                                                      std::initializer_list<std::string_view> names) {
    std::vector<const Json*> fields;
    fields.reserve(names.size());
    if (value.is_object()) {
        for (std::string_view name : names) {
            auto found = value.find(std::string(name));
            fields.push_back(found == value.end() ? &null_json() : &*found);
        }
        return fields;
    }
    if (value.is_array()) {
        if (value.size() > names.size()) return std::nullopt;
        for (std::size_t i = 0; i < names.size(); ++i) {
            fields.push_back(i < value.size() ? &value[i] : &null_json());
        }
        return fields;
    }
    return std::nullopt;
}

const Json& null_json() {
    static const Json null_value(nullptr);
    return null_value;
}

}  // namespace halvorin::json
