#pragma once
// Addition that stops at the type's bounds instead of wrapping: times and sizes
// read from files may be as large as their type allows.

#include <concepts>
#include <limits>

namespace halvorin::detail {

template <std::integral T>
constexpr T saturating_add(T a, T b) {
    T sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

}  // namespace halvorin::detail
