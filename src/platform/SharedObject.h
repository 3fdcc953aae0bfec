#pragma once

#include <memory>

namespace platform {

// The common base of everything that travels as a notification's object (records, the client):
// identity is the pointer, and a receiver casts back to the type it expects.
class SharedObject : public std::enable_shared_from_this<SharedObject> {
public:
    virtual ~SharedObject() = default;
};

} // namespace platform
