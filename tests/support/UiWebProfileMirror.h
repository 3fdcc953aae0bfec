#pragma once
// What a web profile holds, as its cookie store reports it: name -> cookie. The engine runs a
// profile's cookie store once a page of it loads, so the mirror keeps one (on "about:blank").
#include <QByteArray>
#include <QNetworkCookie>
#include <QObject>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <map>
#include <memory>
#include <optional>

namespace testing_support {

struct WebProfileMirror {
    explicit WebProfileMirror(QWebEngineProfile* profile) : page(std::make_unique<QWebEnginePage>(profile)) {
        page->load(QUrl(QStringLiteral("about:blank")));
        QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, page.get(),
                         [this](const QNetworkCookie& c) { cookies[c.name()] = c; });
        QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieRemoved, page.get(),
                         [this](const QNetworkCookie& c) {
                             const auto it = cookies.find(c.name());
                             if (it != cookies.end() && it->second.value() == c.value())
                                 cookies.erase(it);
                         });
    }
    std::map<QByteArray, QByteArray> values() const {
        std::map<QByteArray, QByteArray> out;
        for (const auto& [name, c] : cookies)
            out[name] = c.value();
        return out;
    }
    std::optional<QByteArray> value(const QByteArray& name) const {
        const auto it = cookies.find(name);
        return it == cookies.end() ? std::nullopt : std::optional(it->second.value());
    }
    std::unique_ptr<QWebEnginePage> page;
    std::map<QByteArray, QNetworkCookie> cookies;
};

} // namespace testing_support
