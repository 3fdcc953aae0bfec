#pragma once

#include "MediaReaction.h"

#include "platform/JsonMap.h"

#include <QDateTime>
#include <QString>

#include <memory>

class Media;
class User;
namespace platform {
class HttpRequest;
}

// One comment of a post.
class Comment : public MediaReaction {
public:
    static const platform::jsonmap::Mapping<Comment>& jsonMapping();

    QString id() const { return id_; }
    void setId(const QString& v) { id_ = v; }
    // When the comment was written; the moment the record was made until an answer says otherwise.
    QDateTime date() const { return date_; }
    void setDate(const QDateTime& v) { date_ = v; }
    std::shared_ptr<User> owner() const { return owner_; }
    void setOwner(std::shared_ptr<User> v) { owner_ = std::move(v); }
    QString text() const { return text_; }
    void setText(const QString& v) { text_ = v; }

    // ---- Paging of a post's comments (defined in src/service) -----------------------------
    // Reports 0 and the post's own count when a call starts, then after each page the items
    // collected for the post so far (earlier, rate-limited calls included) and the total the
    // service reports; each time with the page request now running (cancel it to stop).
    using FetchProgress =
        std::function<void(qint64 fetched, qint64 total, const std::shared_ptr<platform::HttpRequest>& request)>;
    // The collected comments (none when the fetch failed, or was stopped by the service's rate limit
    // before anything was collected) and the offset: how many the post's earlier, rate-limited
    // calls had already collected before this call went on from where they stopped.
    using FetchCompletion = std::function<void(std::optional<std::vector<std::shared_ptr<Comment>>> comments, qint64 offset)>;
    // Main thread; both handlers run on the main thread, the completion exactly once.
    // A post with a caption gets the caption, as a comment of the post's owner, first in the list.
    static void fetchComments(const Media& media, FetchProgress progress = {}, FetchCompletion completion = {});
    // ---- end of paging ---------------------------------------------------------------------

private:
    QString id_;
    QDateTime date_ = QDateTime::currentDateTimeUtc();
    std::shared_ptr<User> owner_;
    QString text_;
};
