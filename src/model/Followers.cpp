#include "Followers.h"

#include "User.h"

const store::ClassSchema& Followers::schema() {
    static const store::ClassSchema s = [] {
        store::ClassSchema c;
        c.name = "Followers";
        c.properties = baseProperties();
        c.properties.push_back(store::props::inverse("user", "User", "followers"));
        c.make = [] { return std::make_shared<Followers>(); };
        return c;
    }();
    return s;
}

store::Results<User> Followers::user() const { return inverse<User>(UserLinks); }

std::shared_ptr<User> Followers::owner() const { return user().first(); }
