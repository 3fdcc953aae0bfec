#pragma once

#include "Relations.h"

#include "store/Results.h"

// The followers of one user.
class Followers : public Relations {
public:
    enum Property { UserLinks = BasePropertyCount };

    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }

    // The users whose "followers" link holds this list (at most one).
    store::Results<User> user() const;
    std::shared_ptr<User> owner() const override;
};
