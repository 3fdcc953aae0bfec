/*
 * Reads a like by passing its "node" object to the user mapping.
 */
#include "Like.h"

#include "User.h"

using platform::jsonmap::Mapping;

const Mapping<Like>& Like::jsonMapping() {
    static const Mapping<Like> m = [] {
        Mapping<Like> m;
        m.nested("node", "user", User::jsonMapping(), &Like::setUser);
        return m;
    }();
    return m;
}
