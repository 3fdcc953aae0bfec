/*
 * Keeps one in-memory web profile as the current one and counts its users, so that a replaced
 * profile is deleted only after its last user has gone. shared() makes the profile on demand, and
 * renew() detaches and drops it, also when a log-in or log-out notification finds nobody logged
 * in. addUser counts against whichever profile is current, so a page must be registered before a
 * renew() replaces the profile it uses.
 */
#include "ServiceWebProfile.h"

#include "WebCookieBridge.h"

#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "service/InstagramClient.h"
#include "model/NotificationNames.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <memory>

namespace {

// One profile and how many pages use it.
struct Current {
    QPointer<QWebEngineProfile> profile;
    // Shared with the destroyed handlers, so a retired profile's count lives on after this struct
    // is overwritten.
    std::shared_ptr<int> users = std::make_shared<int>(0);
    bool retired = false;
};

Current& current() {
    static Current* c = new Current; // kept for the process
    return *c;
}

void deleteWhenUnused(QWebEngineProfile* profile, const std::shared_ptr<int>& users, bool retired) {
    // The count can reach zero inside a user's destructor; deleteLater lets that destructor finish
    // before the profile goes.
    if (retired && profile && *users == 0)
        profile->deleteLater();
}

} // namespace

QWebEngineProfile* ServiceWebProfile::shared() {
    Current& c = current();
    if (!c.profile) {
        c = Current();
        c.profile = new QWebEngineProfile(QCoreApplication::instance()); // no name: off the record
        c.profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        c.profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        c.profile->setSpellCheckEnabled(false);
        c.profile->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        c.profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        WebCookieBridge::shared().attach(c.profile, WebCookieBridge::SignOut::Renew);
        // Static, so the observer is registered once however many profiles are made.
        static platform::ObserverToken signOut = platform::NotificationCenter::defaultCenter().addObserver(
            names::userDidLogInOutNotification, nullptr,
            [](const platform::Notification&) {
                if (!InstagramClient::isLoggedIn())
                    renew();
            },
            &platform::DispatchQueue::main());
    }
    return c.profile;
}

void ServiceWebProfile::addUser(QObject* user) {
    Current& c = current();
    if (!c.profile || !user)
        return;
    ++*c.users;
    // With the profile as context object, the handler is dropped if the profile is destroyed
    // first.
    QObject::connect(user, &QObject::destroyed, c.profile, [profile = c.profile, users = c.users] {
        --*users;
        // Retired meanwhile when it is no longer the current one.
        deleteWhenUnused(profile, users, current().profile != profile);
    });
}

void ServiceWebProfile::renew() {
    Current& c = current();
    if (!c.profile)
        return;
    // Both are copied first because c refers to the slot that is reset below. With two users left
    // the old profile stays, and the destruction of the second one deletes it.
    QWebEngineProfile* old = c.profile;
    const auto users = c.users;
    WebCookieBridge::shared().detach(old);
    c = Current();
    deleteWhenUnused(old, users, true);
}
