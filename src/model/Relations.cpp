#include "Relations.h"

#include "User.h"

std::vector<store::PropertySchema> Relations::baseProperties() {
    namespace P = store::props;
    return {P::list("users", "User"), P::boolean("hasNext", true), P::optionalText("cursor")};
}

const store::ClassSchema& Relations::schema() {
    static const store::ClassSchema s{"Relations", QString(), baseProperties(),
                                      // Abstract: rows live in the tables of the two kinds.
                                      [] { return std::shared_ptr<store::Object>(); },
                                      {}};
    return s;
}

store::List<User> Relations::users() const { return list<User>(Users); }

store::Results<User> Relations::user() const { return inverse<User>(UserLinks); }

std::shared_ptr<User> Relations::owner() const { return user().first(); }

store::ClassSchema Relations::kindSchema(const QString& name, const QString& userLink,
                                         std::function<std::shared_ptr<store::Object>()> make) {
    store::ClassSchema c;
    c.name = name;
    c.properties = baseProperties();
    c.properties.push_back(store::props::inverse("user", "User", userLink));
    c.make = std::move(make);
    return c;
}
