#pragma once

#include "MediaTabItem.h"

#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebEngineView>

#include <functional>
#include <memory>

class Media;
class QWebEngineProfile;

namespace browser {

class WebTabPage;
class WebTabRequestFilter;

// The comments tab: the service's own comments page of the current post, loaded as the mobile web
// site in a web view of its own (an off-the-record profile), dressed by the application's style
// sheet. The page cannot navigate away; its requests for profiles, hashtags and places become
// "show that source" requests, follows done in the page refresh the stored user, and the outside
// hosts (login provider, graph host) are never reached. The web view is made when the tab first
// shows a page. Main thread only.
class CommentsTabItem : public MediaTabItem {
    Q_OBJECT
public:
    static constexpr const char* kMobileUserAgent =
        "Mozilla/5.0 (iPhone; CPU iPhone OS 12_3_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/12.1.1 Mobile/15E148 Safari/604.1";
    static constexpr const char* kProfileName = "CommentsWebView";
    static constexpr const char* kStyleSheetResource = ":/comments/comments.css";
    static constexpr const char* kFriendshipScriptResource = ":/comments/friendship-answers.js";

    explicit CommentsTabItem(QObject* parent = nullptr);
    ~CommentsTabItem() override;

    void setup() override;
    void update(const std::shared_ptr<Media>& media) override;
    void refresh(const std::shared_ptr<Media>& media) override;

    // A follow or block of the post's owner reloads the comments page (or marks the tab).
    virtual void relationChange(const platform::Notification& notification);
    // The style sheet goes into every page the tab loads from now on.
    virtual void applyStyleSheet();

    QString urlString() const { return urlString_; }
    // nullptr until the tab first shows a page.
    QWebEngineView* webView() const { return webView_; }
    WebTabPage* page() const { return page_; }
    QWebEngineProfile* profile() const { return profile_; }

signals:
    // Queued after the page asked for a source's address: kindClassName is "User", "Hashtag" or
    // "Location", name the decoded name from the address (not checked here).
    void showSourceNamedRequested(const QString& kindClassName, const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeWebView();
    void updateBackground();
    void friendshipAnswered(const QString& userId);
    // Runs the load once the profile holds the cookies the bridge handed it (at once when none is
    // outstanding); a later load replaces one still waiting.
    void loadWhenCookiesAreIn(std::function<void()> load);

    std::weak_ptr<Media> media_;
    QString urlString_;
    QPointer<QWebEngineView> webView_;
    QWebEngineProfile* profile_ = nullptr;
    WebTabPage* page_ = nullptr;
    WebTabRequestFilter* filter_ = nullptr;
    std::function<void()> pendingLoad_;
    platform::ObserverToken relationObserver_;
};

} // namespace browser
