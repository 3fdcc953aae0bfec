/*
 * Builds the class's schema once, through the inherited kindSchema helper.
 */
#include "Followers.h"

const store::ClassSchema& Followers::schema() {
    static const store::ClassSchema s = kindSchema("Followers", "followers", [] { return std::make_shared<Followers>(); });
    return s;
}
