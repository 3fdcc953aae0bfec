#pragma once

#include "Relations.h"

// The followers of one user.
class Followers : public Relations {
public:
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
};
