#include "ServiceWebProfile.h"

#include "WebCookieBridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

QWebEngineProfile* ServiceWebProfile::shared() {
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance()); // no name: off the record
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        profile->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        WebCookieBridge::shared().attach(profile);
    }
    return profile;
}
