/*
 * Reads the account under an edge's "node" key with User's own mapping.
 */
#include "UserNode.h"

#include "User.h"

using platform::jsonmap::Mapping;

const Mapping<UserNode>& UserNode::jsonMapping() {
    static const Mapping<UserNode> m = [] {
        Mapping<UserNode> m;
        m.nested("node", "user", User::jsonMapping(), &UserNode::setUser);
        return m;
    }();
    return m;
}
