#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Drives the Qt event loop until the condition holds or the timeout passes; answers the condition.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Drives the event loop for a fixed time (to show that something does not happen).
void runFor(std::chrono::milliseconds duration);

} // namespace testing_support
