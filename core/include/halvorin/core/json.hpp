#pragma once
// The one strict JSON reader and the compact writers shared by the whole shell.
//
// Reading: a member given twice (at any depth) is an error; numbers keep their
// token kind, so only integer tokens are integers (1.0, 1e3 and 2^64 are not).
// Writing: `Json` keeps object members sorted by name (for objects built from
// dynamic values), `OrderedJson` keeps insertion order (for declared records).
// Writers never throw: invalid UTF-8 in a string is replaced by U+FFFD.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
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

}  // namespace halvorin::json
