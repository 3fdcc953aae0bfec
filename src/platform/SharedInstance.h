#pragma once

#include <memory>
#include <mutex>

namespace platform {

// The one instance of T the application registers for the process (T::setShared), read from any
// thread (T::shared()). With Weak, the slot does not keep it alive: the registrant owns it.
template <class T, bool Weak = false> class SharedInstance {
public:
    static std::shared_ptr<T> get() {
        std::lock_guard lock(mutex());
        if constexpr (Weak)
            return slot().lock();
        else
            return slot();
    }
    static void set(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex());
        slot() = std::move(instance);
    }

private:
    using Slot = std::conditional_t<Weak, std::weak_ptr<T>, std::shared_ptr<T>>;
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static Slot& slot() {
        static Slot s;
        return s;
    }
};

} // namespace platform
