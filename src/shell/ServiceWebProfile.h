#pragma once

class QWebEngineProfile;

// The web profile of the service's pages (the sign-in window): off the record, so it writes nothing
// to disk, and attached to the cookie bridge, so its cookies are the cookie storage's. Made on first
// use, kept for the process (a child of the application object). Main thread.
class ServiceWebProfile {
public:
    static QWebEngineProfile* shared();
};
