#pragma once

class QObject;
class QWebEngineProfile;

// The web profile of the service's pages (the sign-in window): off the record, so it writes nothing
// to disk, and attached to the cookie bridge, so its cookies are the cookie storage's. Made on first
// use. At sign-out the profile is retired and the next use makes a fresh one: nothing the signed-out
// session loaded (its HTTP cache) reaches a later page. (Qt 6.4's clearHttpCache stalls a page load
// that starts before the clearing ends, and says nothing when it has ended.) A retired profile goes
// once the last page that uses it has gone. Main thread.
class ServiceWebProfile {
public:
    static QWebEngineProfile* shared();
    // The page (or its owner) uses the current profile; a retired profile outlives its users.
    static void addUser(QObject* user);
    // Retires the current profile (the next shared() makes a new one).
    static void renew();
};
