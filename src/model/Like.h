#pragma once

#include "MediaReaction.h"

#include "platform/JsonMap.h"

#include <QVariant>

#include <memory>

class User;

// One like of a post: the account that liked it.
class Like : public MediaReaction {
public:
    static const platform::jsonmap::Mapping<Like>& jsonMapping();

    std::shared_ptr<User> user() const { return user_; }
    void setUser(std::shared_ptr<User> user) { user_ = std::move(user); }

private:
    std::shared_ptr<User> user_;
};
