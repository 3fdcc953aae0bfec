/*
 * Turns a fake session into three cookies and stores them in the shared cookie storage under the
 * web host's address. That address is read on each call, and all three cookies share it.
 */
#include "SignedInSession.h"

#include "platform/CookieStorage.h"
#include "platform/ServiceHosts.h"

namespace testing_support {

QNetworkCookie sessionCookie(const char* name, const std::string& value) {
    QNetworkCookie c(name, QByteArray::fromStdString(value));
    c.setPath(QStringLiteral("/"));
    return c;
}

void storeSessionCookies(const FakeSession& session) {
    auto& storage = platform::CookieStorage::shared();
    const QUrl web = platform::ServiceHosts::webBase();
    storage.setCookie(sessionCookie("ds_user_id", session.userId), web);
    storage.setCookie(sessionCookie("sessionid", session.sessionId), web);
    storage.setCookie(sessionCookie("csrftoken", session.csrfToken), web);
}

} // namespace testing_support
