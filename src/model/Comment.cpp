/*
 * Describes how a comment is read from the "node" object of its JSON, with the owner read through
 * User's own mapping.
 */
#include "Comment.h"

#include "User.h"

using platform::jsonmap::Mapping;

const Mapping<Comment>& Comment::jsonMapping() {
    static const Mapping<Comment> m = [] {
        Mapping<Comment> m;
        m.text("node.id", "id", &Comment::setId);
        m.date("node.created_at", "date", &Comment::setDate);
        m.nested("node.owner", "owner", User::jsonMapping(), &Comment::setOwner);
        m.text("node.text", "text", &Comment::setText);
        return m;
    }();
    return m;
}
