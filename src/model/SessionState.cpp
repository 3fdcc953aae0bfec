/*
 * Keeps one process-wide sign-in state behind a mutex.
 */
#include "SessionState.h"

#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    bool loggedIn = false;
    std::optional<QString> userId;
};

State& state() {
    static State s;
    return s;
}

} // namespace

bool SessionState::isLoggedIn() {
    std::lock_guard lock(state().mutex);
    return state().loggedIn;
}

std::optional<QString> SessionState::userId() {
    std::lock_guard lock(state().mutex);
    return state().userId;
}

// Both values change under one lock, but the getters lock separately, so two reads in a row may
// fall on either side of a change.
void SessionState::set(bool loggedIn, std::optional<QString> userId) {
    std::lock_guard lock(state().mutex);
    state().loggedIn = loggedIn;
    state().userId = std::move(userId);
}
