#pragma once
// The framework's own value-or-error type. The framework depends on nothing of
// the shell, so it carries its own small result with a fixed error: a text.

#include <cstdlib>
#include <string>
#include <utility>
#include <variant>

namespace halvorin::framework {

// A framework failure, shown by its text ("the window x does not exist").
struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : state_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    T* operator->() { return &checked_value(); }
    const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
    T& operator*() & { return checked_value(); }
    const T& operator*() const& { return const_cast<Result*>(this)->checked_value(); }

    const Error& error() const {
        if (ok()) std::abort();
        return std::get<1>(state_);
    }

private:
    // Reading the wrong side is a broken invariant.
    T& checked_value() {
        if (!ok()) std::abort();
        return std::get<0>(state_);
    }

    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }

    const Error& error() const {
        if (!failed_) std::abort();
        return error_;
    }

private:
    Error error_{};
    bool failed_ = false;
};

}  // namespace halvorin::framework
