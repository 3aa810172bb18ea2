#pragma once
// The one strict JSON reader and the compact writers shared by the whole shell.
//
// Reading: a member given twice (at any depth) is an error; numbers keep their
// token kind, so only integer tokens are integers (1.0, 1e3 and 2^64 are not).
// Writing: `Json` keeps object members sorted by name (for objects built from
// dynamic values), `OrderedJson` keeps insertion order (for declared records).
// Writers never throw: invalid UTF-8 in a string is replaced by U+FFFD.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "halvorin/core/result.hpp"

namespace halvorin::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deeper nesting than this is refused by the reader (it keeps writers and
// destructors far from the stack's end on hostile input).
inline constexpr std::size_t kMaxDepth = 256;

struct JsonError {
    std::string message;
};

// A raw NUL is invalid anywhere in JSON, but the library stops reading at one
// after a complete value and would take the prefix: readers that drive its
// parser themselves refuse such a text first (the strict reader does).
bool holds_nul_byte(std::string_view text);

// Strict parse of a whole text (surrounding white space allowed, nothing else).
Result<Json, JsonError> parse_strict(std::string_view text);
// The same rules, keeping object members in the order the text gives them.
Result<OrderedJson, JsonError> parse_strict_ordered(std::string_view text);

// Compact text ("," and ":" without spaces).
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);

// Integer readers: only integer tokens whose value fits the asked type.
std::optional<std::int64_t> as_i64(const Json& value);
std::optional<std::uint64_t> as_u64(const Json& value);
std::optional<std::uint32_t> as_u32(const Json& value);
std::optional<std::int64_t> as_i64(const OrderedJson& value);
std::optional<std::uint64_t> as_u64(const OrderedJson& value);

// Text and boolean readers: the value when it has that type.
std::optional<std::string_view> as_text(const Json& value);
std::optional<bool> as_bool(const Json& value);

// Record fields in object form ({"a":..,"b":..}) or array form ([a, b, ..]) by
// declared member order. In object form a missing member is null and unknown
// members are ignored; in array form a shorter array leaves the missing tail
// null and a longer one is refused. Anything else is refused (nothing).
std::optional<std::vector<const Json*>> record_fields(const Json& value,
                                                      std::initializer_list<std::string_view> names);

// The shared null used by record_fields for missing members.
const Json& null_json();

// Builds a value from the parser's SAX events, refusing what the plain parser
// allows: a member name given twice in one object and nesting deeper than
// kMaxDepth. The strict reader builds whole texts with it; a reader that takes
// a text's outer level apart itself hands it the events of the values it keeps,
// saying how many containers are already open around them.
template <class BasicJson>
class StrictBuilder {
public:
    using number_integer_t = typename BasicJson::number_integer_t;
    using number_unsigned_t = typename BasicJson::number_unsigned_t;
    using number_float_t = typename BasicJson::number_float_t;
    using string_t = typename BasicJson::string_t;
    using binary_t = typename BasicJson::binary_t;

    explicit StrictBuilder(BasicJson& root, std::size_t outer_depth = 0)
        : root_(root), outer_depth_(outer_depth) {}

    bool null() { return put(BasicJson(nullptr)); }
    bool boolean(bool value) { return put(BasicJson(value)); }
    // Non-negative integer tokens arrive as unsigned, so a signed zero can only
    // be the token "-0", which is read as the number -0.0 rather than an integer.
    bool number_integer(number_integer_t value) {
        if (value == 0) return put(BasicJson(-0.0));
        return put(BasicJson(value));
    }
    bool number_unsigned(number_unsigned_t value) { return put(BasicJson(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(BasicJson(value)); }
    bool string(string_t& value) { return put(BasicJson(std::move(value))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(BasicJson::value_t::object); }
    // The object being built is its own record of the names seen so far.
    bool key(string_t& name) {
        auto& members = stack_[depth_ - 1]->template get_ref<typename BasicJson::object_t&>();
        auto [member, added] = members.emplace(name, nullptr);
        if (!added) return fail("duplicate member \"" + name + "\"");
        pending_member_ = &member->second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(BasicJson::value_t::array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        return fail(error.what());
    }

    const std::string& error() const { return error_; }
    // Containers opened and not yet closed: none once a whole value is built.
    std::size_t open_containers() const { return depth_; }

private:
    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // Places a value where the parser stands and returns where it went. Pointers
    // into parents stay valid: a parent grows only after its child is closed.
    BasicJson* place(BasicJson&& value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        BasicJson& parent = *stack_[depth_ - 1];
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *pending_member_ = std::move(value);
        return pending_member_;
    }

    bool put(BasicJson&& value) {
        place(std::move(value));
        return true;
    }

    bool open(typename BasicJson::value_t kind) {
        if (outer_depth_ + depth_ >= kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth));
        stack_[depth_] = place(BasicJson(kind));
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    BasicJson& root_;
    std::size_t outer_depth_ = 0;
    // The open containers, innermost last; fixed size, as the depth is bounded.
    std::array<BasicJson*, kMaxDepth> stack_{};
    std::size_t depth_ = 0;
    BasicJson* pending_member_ = nullptr;
    std::string error_;
};

}  // namespace halvorin::json
