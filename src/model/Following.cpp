#include "Following.h"

#include "User.h"

const store::ClassSchema& Following::schema() {
    static const store::ClassSchema s = [] {
        store::ClassSchema c;
        c.name = "Following";
        c.properties = baseProperties();
        c.properties.push_back(store::props::inverse("user", "User", "following"));
        c.make = [] { return std::make_shared<Following>(); };
        return c;
    }();
    return s;
}

store::Results<User> Following::user() const { return inverse<User>(UserLinks); }

std::shared_ptr<User> Following::owner() const { return user().first(); }
