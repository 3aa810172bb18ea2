#include "halvorin/core/json.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "halvorin/core/utf8.hpp"

namespace halvorin::json {

namespace {

bool starts_with_byte_order_mark(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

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

// Skips whole blocks of bytes that go into a JSON string as they are: none
// below 0x20, no quote, no backslash, no byte past ASCII (non-ASCII text is
// checked a character at a time). Stops at or before the first other byte.
// The compilers turn the block operations into the machine's vector ones.
std::size_t skip_plain_ascii(std::string_view text, std::size_t at) {
    using Block = signed char __attribute__((vector_size(16)));
    while (at + sizeof(Block) <= text.size()) {
        Block block;
        std::memcpy(&block, text.data() + at, sizeof block);
        // As signed bytes, those past ASCII are below 0x20 too.
        const Block care = (block < 0x20) | (block == '"') | (block == '\\');
        std::uint64_t halves[2];
        std::memcpy(halves, &care, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;
        at += sizeof block;
    }
    return at;
}

// Writes compact text exactly as the library does with the replacing handler.
// The library decodes every byte of a string through its UTF-8 automaton,
// which is most of the time of a large reply (a fetched body); valid strings
// are escaped here instead, and all else, invalid strings too, stays the
// library's own writing.
template <class BasicJson>
class CompactWriter {
public:
    explicit CompactWriter(std::string& out)
        : out_(out),
          library_(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::detail::error_handler_t::replace) {}

    void write(const BasicJson& value) {
        switch (value.type()) {
            case BasicJson::value_t::object: write_object(value); return;
            case BasicJson::value_t::array: write_array(value); return;
            case BasicJson::value_t::string:
                if (!write_valid_string(value.template get_ref<const typename BasicJson::string_t&>())) {
                    library_.dump(value, false, false, 0);
                }
                return;
            default: library_.dump(value, false, false, 0); return;
        }
    }

private:
    void write_object(const BasicJson& value) {
        out_.push_back('{');
        bool first = true;
        for (const auto& [name, member] : value.template get_ref<const typename BasicJson::object_t&>()) {
            if (!first) out_.push_back(',');
            first = false;
            if (!write_valid_string(name)) library_.dump(BasicJson(name), false, false, 0);
            out_.push_back(':');
            write(member);
        }
        out_.push_back('}');
    }

    void write_array(const BasicJson& value) {
        out_.push_back('[');
        bool first = true;
        for (const auto& item : value.template get_ref<const typename BasicJson::array_t&>()) {
            if (!first) out_.push_back(',');
            first = false;
            write(item);
        }
        out_.push_back(']');
    }

    // Writes the quoted string and says so when it is valid UTF-8; writes nothing otherwise.
    bool write_valid_string(std::string_view text) {
        const std::size_t mark = out_.size();
        // Room for a large string and the few closing characters after it, so
        // its bytes are copied once rather than again when the text grows.
        constexpr std::size_t kRoomAfter = 64;
        if (text.size() > out_.capacity() - out_.size()) out_.reserve(out_.size() + text.size() + kRoomAfter);
        out_.push_back('"');
        std::size_t start = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            at = skip_plain_ascii(text, at);
            if (at >= text.size()) break;
            const auto byte = static_cast<unsigned char>(text[at]);
            if (byte >= 0x80) {
                if (!utf8::next(text, at)) {
                    out_.resize(mark);
                    return false;
                }
                continue;
            }
            if (byte >= 0x20 && byte != '"' && byte != '\\') {
                ++at;
                continue;
            }
            out_.append(text.substr(start, at - start));
            append_escape(byte);
            start = ++at;
        }
        out_.append(text.substr(start));
        out_.push_back('"');
        return true;
    }

    void append_escape(unsigned char byte) {
        switch (byte) {
            case '"': out_ += "\\\""; return;
            case '\\': out_ += "\\\\"; return;
            case '\b': out_ += "\\b"; return;
            case '\t': out_ += "\\t"; return;
            case '\n': out_ += "\\n"; return;
            case '\f': out_ += "\\f"; return;
            case '\r': out_ += "\\r"; return;
            default: {
                constexpr std::string_view kHex = "0123456789abcdef";
                out_ += "\\u00";
                out_.push_back(kHex[byte >> 4]);
                out_.push_back(kHex[byte & 0xF]);
            }
        }
    }

    std::string& out_;
    nlohmann::detail::serializer<BasicJson> library_;
};

template <class BasicJson>
std::string dump_replacing(const BasicJson& value) {
    std::string out;
    try {
        CompactWriter<BasicJson>(out).write(value);
    } catch (const std::exception&) {
        // Only the replacing handler is used, so this is not reached in practice.
        return "null";
    }
    return out;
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

bool holds_nul_byte(std::string_view text) { return text.find('\0') != std::string_view::npos; }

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
