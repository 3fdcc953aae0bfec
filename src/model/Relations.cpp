/*
 * Describes the stored lists of accounts and follows their links to users. The abstract schema and
 * the one built for each kind both start from the same base properties, and a kind adds the
 * inverse link through which the list's owner is found.
 */
#include "Relations.h"

#include "User.h"

std::vector<store::PropertySchema> Relations::baseProperties() {
    namespace P = store::props;
    return {P::list(Users, "users", "User"), P::boolean(HasNext, "hasNext", true), P::optionalText(Cursor, "cursor")};
}

const store::ClassSchema& Relations::schema() {
    static const store::ClassSchema s = store::checked({"Relations", QString(), baseProperties(),
                                                        // Abstract: rows live in the tables of the two kinds.
                                                        [] { return std::shared_ptr<store::Object>(); },
                                                        {}},
                                                       BasePropertyCount);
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
    // The enum makes BasePropertyCount 3 and gives UserLinks that same value, so this inverse
    // takes index 3, right after Users, HasNext and Cursor, and PropertyCount becomes 4. A new
    // base property must go before BasePropertyCount.
    c.properties.push_back(store::props::inverse(UserLinks, "user", "User", userLink));
    c.make = std::move(make);
    return store::checked(std::move(c), PropertyCount);
}
