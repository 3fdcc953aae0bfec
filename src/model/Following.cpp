/*
 * Builds the class's schema once, through the inherited kindSchema helper.
 */
#include "Following.h"

const store::ClassSchema& Following::schema() {
    static const store::ClassSchema s = kindSchema("Following", "following", [] { return std::make_shared<Following>(); });
    return s;
}
