#pragma once

#include "platform/JsonMap.h"
#include "platform/SharedObject.h"

#include <memory>

class User;

// One edge of a page of followers or following.
class UserNode : public platform::SharedObject {
public:
    static const platform::jsonmap::Mapping<UserNode>& jsonMapping();

    std::shared_ptr<User> user() const { return user_; }
    void setUser(std::shared_ptr<User> user) { user_ = std::move(user); }

private:
    std::shared_ptr<User> user_;
};
