#pragma once

#include "store/Object.h"

#include <optional>

class User;

// A stored, paged list of accounts attached to a user: its followers or the accounts it follows.
// Only the two kinds are ever made.
class Relations : public store::Object {
public:
    enum Property { Users, HasNext, Cursor, BasePropertyCount };

    static const store::ClassSchema& schema();
    static std::vector<store::PropertySchema> baseProperties();

    store::List<User> users() const;
    bool hasNext() const { return boolean(HasNext); }
    void setHasNext(bool v) { setValue(HasNext, v); }
    std::optional<QString> cursor() const { return optionalText(Cursor); }
    void setCursor(const std::optional<QString>& v) { setOptionalText(Cursor, v); }

    // The user whose list this is (the first of the inverse links), or nullptr.
    virtual std::shared_ptr<User> owner() const = 0;
};
