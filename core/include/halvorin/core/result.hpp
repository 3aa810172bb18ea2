/*
 * Carries a success or a failure in one object, so that a caller tests the outcome before using
 * it. A function returns a plain value, or err(...) on failure, and either converts implicitly to
 * its Result. Callers check ok() or the bool conversion first, because reading the side that is
 * not held aborts the process.
 */
#pragma once
// A value or an error value; the shell's fallible operations return one of these
// instead of throwing across module boundaries.

#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvorin {

template <class E>
struct Err {
    E error;
};

// Decay lets a literal serve as an error: err("bad") gives Err<const char*>, which a Result<T,
// std::string> accepts.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

// Marker for a successful Result<void, E>.
struct Ok {};

template <class T, class E>
class [[nodiscard]] Result {
public:
    // Sides are picked by index, not type, so T and E may be the same type.
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    Result(Err<F> e) : state_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T* operator->() { return &checked_value(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
    T& operator*() & { return checked_value(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }

    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

    // Never aborts; on success it copies the held value, even from a temporary Result.
    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }

private:
    // Reading the wrong side is a broken invariant, not a recoverable state.
    T& checked_value() {
        if (!ok()) std::abort();
        return std::get<0>(state_);
    }
    E& checked_error() {
        if (ok()) std::abort();
        return std::get<1>(state_);
    }

    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    // Default construction means success, so "return {};" reports no error.
    Result() = default;
    Result(Ok) {}
    template <class F, std::enable_if_t<std::is_convertible_v<F, E>, int> = 0>
    Result(Err<F> e) : error_(std::move(e.error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const E& error() const {
        if (!failed_) std::abort();
        return error_;
    }

private:
    // Exists on success too, so E must be default-constructible here.
    E error_{};
    bool failed_ = false;
};

}  // namespace halvorin
