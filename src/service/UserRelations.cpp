// A user's followers and following, page by page, and follow and unfollow.
#include "model/User.h"

bool User::fetchRelations(bool, bool, std::function<void()>, std::function<void(bool)>) { return false; }

void User::changeFriendship(bool, std::function<void()>, std::function<void()> failure) {
    if (failure)
        failure();
}
