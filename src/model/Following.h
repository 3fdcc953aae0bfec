#pragma once

#include "Relations.h"

#include "store/Results.h"

// The accounts one user follows.
class Following : public Relations {
public:
    enum Property { UserLinks = BasePropertyCount };

    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }

    // The users whose "following" link holds this list (at most one).
    store::Results<User> user() const;
    std::shared_ptr<User> owner() const override;
};
