#pragma once

#include "platform/DispatchQueue.h"

#include <memory>
#include <utility>

// State of one running operation that holds main-thread records but also rides along in the
// completions of other queues. Whichever thread lets go of it last, it is destroyed on the main
// thread, so a record never ends its life on a queue it does not belong to. The posted delete owns
// the state: should the main queue drop it (its loop has ended, the application is going away),
// dropping it deletes the state right there instead of leaking it.
template <class T, class... Args> std::shared_ptr<T> makeMainThreadShared(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* state) {
        if (platform::DispatchQueue::isMainThread()) {
            delete state;
            return;
        }
        auto owned = std::make_shared<std::unique_ptr<T>>(state);
        platform::DispatchQueue::main().async([owned] { owned->reset(); });
    });
}
