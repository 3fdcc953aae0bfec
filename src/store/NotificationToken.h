#pragma once

#include <functional>

namespace store {

// Keeps an observer registered while it lives; destroying or resetting it removes the observer, so
// an owner that goes away is never called. The token also keeps the observed record, list or
// result alive, so observing never dangles.
class NotificationToken {
public:
    NotificationToken() = default;
    explicit NotificationToken(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    NotificationToken(NotificationToken&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
    NotificationToken& operator=(NotificationToken&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = nullptr;
        }
        return *this;
    }
    NotificationToken(const NotificationToken&) = delete;
    NotificationToken& operator=(const NotificationToken&) = delete;
    ~NotificationToken() { reset(); }

    void reset() {
        if (cancel_) {
            auto cancel = std::move(cancel_);
            cancel_ = nullptr;
            cancel();
        }
    }
    bool isActive() const { return static_cast<bool>(cancel_); }
    explicit operator bool() const { return isActive(); }

private:
    std::function<void()> cancel_;
};

} // namespace store
