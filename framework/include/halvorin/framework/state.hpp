#pragma once
// Managed state: one value per type, entered once and looked up by type from any
// thread. Values live until the process ends, so references stay valid.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace halvorin::framework {

class StateStore {
public:
    // Enters `value`; a value of that type already there is kept and the new one
    // dropped (the answer is then false).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        if (!value) return false;
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    // Builds the value in place (for states holding mutexes); same rule as manage.
    template <class T, class... Args>
    bool emplace(Args&&... args) {
        std::lock_guard lock(mutex_);
        auto key = std::type_index(typeid(T));
        if (values_.count(key) != 0) return false;
        values_.emplace(key, std::static_pointer_cast<void>(std::make_shared<T>(std::forward<Args>(args)...)));
        return true;
    }

    template <class T>
    T* try_get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
    }

    template <class T>
    std::shared_ptr<T> shared() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        return found == values_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

    // A lookup of a state that was never entered is a broken invariant.
    template <class T>
    T& get() const {
        if (T* value = try_get<T>()) return *value;
        std::fprintf(stderr, "state not managed: %s\n", typeid(T).name());
        std::abort();
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace halvorin::framework
