/*
 * Turns a friendship answer into five flags and hands them out again by property name. The names
 * used by value() must match those in the mapping's second column.
 */
#include "Relationship.h"

using platform::jsonmap::Mapping;

const Mapping<Relationship>& Relationship::jsonMapping() {
    static const Mapping<Relationship> m = [] {
        Mapping<Relationship> m;
        m.check(platform::jsonmap::statusOk);
        // The wording changes sides here: {"following": true, "followed_by": false} gives followed
        // = true and follows = false.
        m.boolean("following", "followed", &Relationship::setFollowed);
        m.boolean("followed_by", "follows", &Relationship::setFollows);
        m.boolean("blocking", "blocked", &Relationship::setBlocked);
        m.boolean("outgoing_request", "requested", &Relationship::setRequested);
        m.boolean("incoming_request", "requestedViewer", &Relationship::setRequestedViewer);
        return m;
    }();
    return m;
}

QVariant Relationship::value(const QString& name) const {
    if (name == QLatin1String("followed"))
        return followed_;
    if (name == QLatin1String("follows"))
        return follows_;
    if (name == QLatin1String("blocked"))
        return blocked_;
    if (name == QLatin1String("requested"))
        return requested_;
    if (name == QLatin1String("requestedViewer"))
        return requestedViewer_;
    // An invalid QVariant, so a caller can tell an unknown name from a flag that is false.
    return {};
}
