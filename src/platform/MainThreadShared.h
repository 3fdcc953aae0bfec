#pragma once

#include "platform/DispatchQueue.h"

#include <memory>
#include <utility>

// State of one running operation that holds main-thread records but also rides along in the
// completions of other queues. Whichever thread lets go of it last, it is destroyed on the main
// thread, so a record never ends its life on a queue it does not belong to. (When the main loop has
// already ended the state is left to the process exit.)
template <class T, class... Args> std::shared_ptr<T> makeMainThreadShared(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* state) {
        if (platform::DispatchQueue::isMainThread())
            delete state;
        else
            platform::DispatchQueue::main().async([state] { delete state; });
    });
}
