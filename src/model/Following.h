#pragma once

#include "Relations.h"

// The accounts one user follows.
class Following : public Relations {
public:
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
};
