#include "CommentsTabItem.h"

#include "WebTabPage.h"
#include "WebTabRequestFilter.h"

#include "model/Media.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/ServiceHosts.h"
#include "store/Database.h"
#include "model/NotificationNames.h"
#include "shell/WebCookieBridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

// The style sheet and the script live in a static library's resources, which are only linked in
// when named.
static void initCommentsResources() { Q_INIT_RESOURCE(comments); }

namespace browser {

namespace {

constexpr const char* kStyleScriptName = "vistrel-comments-style";
constexpr const char* kFriendshipScriptName = "vistrel-friendship-answers";

QString resourceText(const char* path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

} // namespace

CommentsTabItem::CommentsTabItem(QObject* parent)
    : MediaTabItem(QCoreApplication::translate("DetailTabItems", "Comments"),
                   QCoreApplication::translate("DetailTabItems", "No Comments"), parent) {
    initCommentsResources();
}

CommentsTabItem::~CommentsTabItem() {
    relationObserver_.reset();
    // Pages go before their profile; the profile leaves the cookie bridge before it is torn down,
    // so that nothing it reports meanwhile reaches the cookie storage.
    if (webView_)
        webView_->setPage(nullptr);
    delete page_;
    WebCookieBridge::shared().detach(profile_);
    delete profile_;
}

void CommentsTabItem::setup() {
    relationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::userRelationDidChangeNotification,
        [this](const platform::Notification& notification) { relationChange(notification); });
}

void CommentsTabItem::makeWebView() {
    if (webView_)
        return;
    profile_ = new QWebEngineProfile; // no storage name: off the record
    profile_->setObjectName(QString::fromLatin1(kProfileName));
    profile_->setHttpUserAgent(QString::fromLatin1(kMobileUserAgent));
    filter_ = new WebTabRequestFilter(profile_);
    profile_->setUrlRequestInterceptor(filter_);
    connect(filter_, &WebTabRequestFilter::showSourceNamedRequested, this,
            &CommentsTabItem::showSourceNamedRequested);

    // No HTTP cache: nothing a signed-out session loaded shows later, and there is nothing to
    // clear at sign-out (a clearing stalls the reload that starts meanwhile).
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    // The page's session is the cookie storage's, and what the page sets goes back to it.
    WebCookieBridge::shared().attach(profile_, WebCookieBridge::SignOut::NothingCached);

    page_ = new WebTabPage(profile_);
    connect(page_, &WebTabPage::friendshipAnswered, this, &CommentsTabItem::friendshipAnswered);
    const QString friendshipScript = resourceText(kFriendshipScriptResource);
    if (!friendshipScript.isEmpty()) {
        QWebEngineScript script;
        script.setName(QString::fromLatin1(kFriendshipScriptName));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld); // it wraps the page's own fetch and XMLHttpRequest
        script.setRunsOnSubFrames(true);
        script.setSourceCode(friendshipScript);
        page_->scripts().insert(script);
    }

    webView_ = new QWebEngineView;
    webView_->setObjectName(QString::fromLatin1(kProfileName));
    webView_->setContextMenuPolicy(Qt::NoContextMenu);
    webView_->setPage(page_);
    webView_->hide();
    webView_->installEventFilter(this);
    contentLayout()->addWidget(webView_);
    updateBackground();
}

void CommentsTabItem::loadWhenCookiesAreIn(std::function<void()> load) {
    pendingLoad_ = std::move(load);
    WebCookieBridge::shared().whenInStep(profile_, this, [this] {
        if (auto next = std::exchange(pendingLoad_, {}))
            next();
    });
}

void CommentsTabItem::update(const std::shared_ptr<Media>& media) {
    setNeedsUpdate(false);
    media_ = media;
    pendingLoad_ = {};
    if (page_)
        page_->setUrl(QUrl(QStringLiteral("about:blank"))); // the old page goes at once
    // A deleted post counts as none.
    const std::optional<QUrl> address = media && !media->isInvalidated() ? media->commentsUrl() : std::nullopt;
    if (!address) {
        placeholderView()->show();
        urlString_.clear();
        if (page_)
            page_->setUrlString(urlString_);
        if (webView_)
            webView_->hide();
        return;
    }
    makeWebView();
    placeholderView()->hide();
    urlString_ = address->toString(QUrl::FullyEncoded);
    page_->setUrlString(urlString_);
    applyStyleSheet();
    loadWhenCookiesAreIn([this, url = *address] { page_->setUrl(url); });
    webView_->show();
}

void CommentsTabItem::refresh(const std::shared_ptr<Media>& media) {
    setNeedsUpdate(false);
    if (!page_ || !media || urlString_.isEmpty() || !page_->url().toString(QUrl::FullyEncoded).startsWith(urlString_))
        return;
    // The sign-in changed: the page reloads with the session the cookie storage holds now, even
    // before the storage's change notices have reached the bridge.
    WebCookieBridge::shared().catchUp(profile_);
    loadWhenCookiesAreIn([this] { page_->triggerAction(QWebEnginePage::Reload); });
}

void CommentsTabItem::applyStyleSheet() {
    if (!page_)
        return;
    auto& scripts = page_->scripts();
    for (const QWebEngineScript& old : scripts.find(QString::fromLatin1(kStyleScriptName)))
        scripts.remove(old);
    const QString css = resourceText(kStyleSheetResource);
    if (css.isEmpty())
        return;
    // The style sheet's text goes in as a JSON string literal, so nothing in it can end the script.
    const QString literal = QString::fromUtf8(QJsonDocument::fromVariant(QVariantList{css}).toJson(QJsonDocument::Compact));
    QWebEngineScript script;
    script.setName(QString::fromLatin1(kStyleScriptName));
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setSourceCode(QStringLiteral("(function () { var style = document.createElement('style');"
                                        " style.id = 'vistrel-comments-style'; style.textContent = %1[0];"
                                        " (document.head || document.documentElement).appendChild(style); })();")
                             .arg(literal));
    scripts.insert(script);
}

void CommentsTabItem::relationChange(const platform::Notification& notification) {
    auto user = notification.objectAs<User>();
    auto media = media_.lock();
    if (!user || !media || media->isInvalidated() || user->isInvalidated() || media->ownerId() != user->id())
        return;
    if (!isShown())
        setNeedsUpdate(true);
    else
        update(media);
}

void CommentsTabItem::friendshipAnswered(const QString& userId) {
    auto db = store::Database::open();
    if (!db)
        return;
    if (auto user = std::dynamic_pointer_cast<User>(User::sourceKind().find(*db, userId)))
        user->updateInfo();
}

void CommentsTabItem::updateBackground() {
    if (!page_ || !webView_)
        return;
    // Light: no background, the pane's shows through; dark: the palette's base colour.
    const QPalette palette = webView_->palette();
    page_->setBackgroundColor(isDark(palette) ? palette.color(QPalette::Base) : QColor(Qt::transparent));
}

bool CommentsTabItem::eventFilter(QObject* watched, QEvent* event) {
    if (watched == webView_ && event->type() == QEvent::PaletteChange)
        updateBackground();
    return MediaTabItem::eventFilter(watched, event);
}

} // namespace browser
