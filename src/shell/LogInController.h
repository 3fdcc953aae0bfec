#pragma once

#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWidget>

#include <functional>
#include <memory>

class QWebEngineProfile;
class QWebEngineView;
namespace Ui {
class LogInWindow;
}

// Drops every request of the sign-in page from the first moment a complete session exists until the
// window closes (the page has nothing more to load while the window goes), and stops the page then.
class SignInRequestFilter : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit SignInRequestFilter(std::function<bool()> isSignedIn, QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    bool isDropping() const { return dropping_; }

signals:
    void droppingStarted();

private:
    std::function<bool()> isSignedIn_;
    bool dropping_ = false;
};

// The sign-in window's page: follows only the service's and its login provider's pages, opens no
// windows.
class SignInPage : public QWebEnginePage {
    Q_OBJECT
public:
    SignInPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// The sign-in window: an application-modal window with the service's own sign-in page in a web view
// (the system never sees the credentials; the page leaves its cookies in the cookie storage through
// the profile's cookie bridge). It closes itself once the service client reports a complete session;
// Esc or the close button close it without changing the session. The sign-in page does not scroll,
// the pages after it do. No context menu. Deleted when closed, with its view and page (the profile
// outlives them). Main thread.
class LogInController : public QWidget {
    Q_OBJECT
public:
    explicit LogInController(QWebEngineProfile* profile, QWidget* parent = nullptr);
    ~LogInController() override;

    static QUrl signInUrl();

    // Whether the sign-in window may follow a navigation to that address: https to a sub-domain of
    // the service's or the login provider's domain (by whole labels, any case), or the configured
    // web host's exact origin (scheme, host and port; how the loopback fake is reached).
    static bool decideNavigation(const QUrl& url, const QString& serviceDomain, const QString& loginProviderDomain,
                                 const QUrl& webBase);
    // The same with the configured domains and web host.
    static bool decideNavigation(const QUrl& url);

    QWebEngineView* webView() const;
    QWebEnginePage* page() const { return page_; }
    SignInRequestFilter* requestFilter() const { return filter_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void installScrollRule();

    std::unique_ptr<Ui::LogInWindow> ui_;
    SignInPage* page_ = nullptr;
    SignInRequestFilter* filter_ = nullptr;
    platform::ObserverToken logInOutObserver_;
};
