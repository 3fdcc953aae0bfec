#pragma once
// A signed-in session as the service's sign-in page leaves it: its three cookies in the cookie
// storage, for the service's web host. For every test that needs a signed-in client.
#include "support/FakeService.h"

#include <QNetworkCookie>

#include <string>

namespace testing_support {

// A cookie with path "/" and no domain (the web host's Set-Cookie answer completes it).
QNetworkCookie sessionCookie(const char* name, const std::string& value);

// Puts "ds_user_id", "sessionid" and "csrftoken" of the session into the cookie storage, as Set-Cookie
// answers of the service's web host (ServiceHosts::webBase(), so export the fake's addresses first).
void storeSessionCookies(const FakeSession& session);

} // namespace testing_support
