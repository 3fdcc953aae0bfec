#pragma once

#include "platform/JsonMap.h"
#include "platform/SharedObject.h"

#include <QVariant>

// The signed-in account's friendship status with one user, as the mobile API answers it.
class Relationship : public platform::SharedObject {
public:
    // Refused when "status" is a text other than "ok".
    static const platform::jsonmap::Mapping<Relationship>& jsonMapping();

    bool followed() const { return followed_; } // "following"
    void setFollowed(bool v) { followed_ = v; }
    bool follows() const { return follows_; } // "followed_by"
    void setFollows(bool v) { follows_ = v; }
    bool blocked() const { return blocked_; } // "blocking"
    void setBlocked(bool v) { blocked_ = v; }
    bool requested() const { return requested_; } // "outgoing_request"
    void setRequested(bool v) { requested_ = v; }
    bool requestedViewer() const { return requestedViewer_; } // "incoming_request"
    void setRequestedViewer(bool v) { requestedViewer_ = v; }

    // By property name, for copying into the same-named properties of a user; null for other names.
    QVariant value(const QString& name) const;

private:
    bool followed_ = false;
    bool follows_ = false;
    bool blocked_ = false;
    bool requested_ = false;
    bool requestedViewer_ = false;
};
