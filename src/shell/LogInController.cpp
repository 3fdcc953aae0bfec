/*
 * Runs the sign-in window: it loads the sign-in address, limits where the page may go, and closes
 * once a session exists. The log-in notification closes the window, while the request filter,
 * asked for each request, notices the session by itself and blocks further traffic in the
 * meantime. Filter, page and view form one ownership chain, so deleting the view ends all three.
 * The constructor starts the load last, when filter, scroll script and observer are in place.
 */
#include "LogInController.h"

#include "ui_LogInWindow.h"

#include "ServiceWebProfile.h"

#include "platform/DispatchQueue.h"
#include "platform/ServiceHosts.h"
#include "service/InstagramClient.h"
#include "model/NotificationNames.h"

#include <QCloseEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QShortcut>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

// Q_INIT_RESOURCE declares a function and so must stand outside any namespace. Resources linked in
// from a static library may not be registered without it.
static void initShellResources() { Q_INIT_RESOURCE(shell); }

namespace {

// Compares whole labels: for the domain b.c, the host a.b.c passes, while xb.c and b.c itself do
// not. The length test refuses ".b.c", whose first label is empty.
bool isSubdomainOf(const QString& host, const QString& domain) {
    if (domain.isEmpty())
        return false;
    return host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive) && host.size() > domain.size() + 1;
}

// Fills in the scheme's default, so an https address without a port equals one that names 443.
// Other schemes without a port give -1.
int effectivePort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

} // namespace

// ---- SignInRequestFilter ------------------------------------------------------------------------

SignInRequestFilter::SignInRequestFilter(std::function<bool()> isSignedIn, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), isSignedIn_(std::move(isSignedIn)) {}

void SignInRequestFilter::interceptRequest(QWebEngineUrlRequestInfo& info) {
    // Once dropping it stays dropping, whatever the session does next: nothing more is loaded
    // while the window closes.
    if (!dropping_ && isSignedIn_ && isSignedIn_()) {
        // Set before the test below, so the very request that finds the session is blocked too,
        // and the signal goes out only once.
        dropping_ = true;
        emit droppingStarted();
    }
    if (dropping_)
        info.block(true);
}

// ---- SignInPage ---------------------------------------------------------------------------------

SignInPage::SignInPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

// The frame argument is ignored: sub-frames follow the same rule as the main frame.
bool SignInPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    return LogInController::decideNavigation(url);
}

QWebEnginePage* SignInPage::createWindow(WebWindowType) { return nullptr; }

// ---- LogInController ----------------------------------------------------------------------------

LogInController::LogInController(QWebEngineProfile* profile, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::LogInWindow>()) {
    // Must run before installScrollRule opens its script from the resources.
    initShellResources();
    ui_->setupUi(this);
    setObjectName(QStringLiteral("LogInWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);

    page_ = new SignInPage(profile, ui_->webView);
    if (profile == ServiceWebProfile::shared())
        ServiceWebProfile::addUser(page_);
    filter_ = new SignInRequestFilter([] { return InstagramClient::isLoggedIn(); }, page_);
    // Set on the page and not on the profile, so other pages of the same profile keep their
    // requests.
    page_->setUrlRequestInterceptor(filter_);
    // Queued, so that the stop runs from the event loop and not inside the handling of a request.
    connect(filter_, &SignInRequestFilter::droppingStarted, page_,
            [page = page_] { page->triggerAction(QWebEnginePage::Stop); }, Qt::QueuedConnection);
    ui_->webView->setPage(page_);
    ui_->webView->setContextMenuPolicy(Qt::NoContextMenu);
    installScrollRule();

    // Unlike a QDialog, a plain QWidget window does not close on Esc by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    logInOutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidLogInOutNotification, nullptr,
        [self = QPointer<LogInController>(this)](const platform::Notification&) {
            // The notification covers logging out too, so the session is asked for again. The
            // guarded pointer covers a call that arrives after the window is deleted.
            if (self && InstagramClient::isLoggedIn())
                self->close();
        },
        &platform::DispatchQueue::main());

    page_->load(signInUrl());
}

LogInController::~LogInController() {
    // The page goes before anything it reports to; the profile outlives both.
    logInOutObserver_.reset();
    // Takes the page and its filter along while this object's members still exist; the base class
    // would delete them only after ui_ is gone.
    delete ui_->webView;
}

QUrl LogInController::signInUrl() { return platform::ServiceHosts::webUrl(QStringLiteral("/accounts/login/")); }

QWebEngineView* LogInController::webView() const { return ui_->webView; }

bool LogInController::decideNavigation(const QUrl& url, const QString& serviceDomain, const QString& loginProviderDomain,
                                       const QUrl& webBase) {
    // Addresses without a host, such as about:blank, end here.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    if (scheme == QLatin1String("https") &&
        (isSubdomainOf(host, serviceDomain.toLower()) || isSubdomainOf(host, loginProviderDomain.toLower())))
        return true;
    // Here the port counts too: a base of http on port 8080 admits that host only with http and
    // port 8080.
    return webBase.isValid() && scheme == webBase.scheme().toLower() &&
           host == webBase.host().toLower() && effectivePort(url) == effectivePort(webBase);
}

bool LogInController::decideNavigation(const QUrl& url) {
    return decideNavigation(url, platform::ServiceHosts::serviceDomain(), platform::ServiceHosts::loginProviderDomain(),
                            platform::ServiceHosts::webBase());
}

void LogInController::installScrollRule() {
    QFile file(QStringLiteral(":/shell/sign-in-no-scroll.js"));
    // Without the resource neither the script nor the handler that undoes it is installed.
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The compact form has no line breaks, so cutting one character off each end turns ["x"] into
    // "x" with its quotes kept.
    const QString address = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{signInUrl().toString(QUrl::FullyEncoded)})
                                                  .toJson(QJsonDocument::Compact));
    QString source = QString::fromUtf8(file.readAll());
    // The address as a JavaScript string: the one element of a JSON array.
    source.replace(QStringLiteral("SIGN_IN_ADDRESS"), address.mid(1, address.size() - 2));
    QWebEngineScript script;
    script.setName(QStringLiteral("sign-in-no-scroll"));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    page_->scripts().insert(script);
    // Any other page that loads scrolls again (a refused navigation loads nothing and changes nothing).
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // Whole addresses are compared, so the sign-in address with a query added counts as
        // another page.
        if (ok && page_->url() != signInUrl())
            page_->runJavaScript(QStringLiteral("(function(){var s=document.getElementById('vistrel-no-scroll');"
                                                "if(s)s.remove();})()"),
                                 QWebEngineScript::ApplicationWorld);
    });
}

// closed() goes out only for an accepted close, and before WA_DeleteOnClose deletes the window, so
// a slot can still use it.
void LogInController::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
