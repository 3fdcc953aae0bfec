#pragma once

#include <QString>

#include <optional>

// The signed-in state as the service client last saw it. The client writes it (on the main thread)
// whenever its session changes; records read it from any queue, so the values are guarded.
class SessionState {
public:
    static bool isLoggedIn();
    // The signed-in account's id; none when signed out.
    static std::optional<QString> userId();
    static void set(bool loggedIn, std::optional<QString> userId);
};
