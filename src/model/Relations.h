#pragma once

#include "store/Object.h"
#include "store/Results.h"

#include <functional>
#include <optional>

class User;

// A stored, paged list of accounts attached to a user: its followers or the accounts it follows.
// Only the two kinds are ever made.
class Relations : public store::Object {
public:
    // UserLinks: the inverse of the owner's link to this list, in each kind's schema.
    enum Property { Users, HasNext, Cursor, BasePropertyCount, UserLinks = BasePropertyCount, PropertyCount };

    static const store::ClassSchema& schema();
    static std::vector<store::PropertySchema> baseProperties();

    store::List<User> users() const;
    bool hasNext() const { return boolean(HasNext); }
    void setHasNext(bool v) { setValue(HasNext, v); }
    std::optional<QString> cursor() const { return optionalText(Cursor); }
    void setCursor(const std::optional<QString>& v) { setOptionalText(Cursor, v); }

    // The users whose link holds this list (at most one).
    store::Results<User> user() const;
    // The user whose list this is (the first of the inverse links), or nullptr.
    std::shared_ptr<User> owner() const;

protected:
    // The schema of one kind: the base properties and the inverse of the owner's `userLink`.
    static store::ClassSchema kindSchema(const QString& name, const QString& userLink,
                                         std::function<std::shared_ptr<store::Object>()> make);
};
