#pragma once

#include "MediaReaction.h"

#include "platform/JsonMap.h"

#include <QVariant>

#include <memory>

class Media;
class User;
namespace platform {
class HttpRequest;
}

// One like of a post: the account that liked it.
class Like : public MediaReaction {
public:
    static const platform::jsonmap::Mapping<Like>& jsonMapping();

    std::shared_ptr<User> user() const { return user_; }
    void setUser(std::shared_ptr<User> user) { user_ = std::move(user); }

    // ---- Paging of a post's likes (defined in src/service) -----------------------------
    // Reports 0 and the post's own count when a call starts, then after each page the items
    // collected for the post so far (earlier, rate-limited calls included) and the total the
    // service reports; each time with the page request now running (cancel it to stop).
    using FetchProgress =
        std::function<void(qint64 fetched, qint64 total, const std::shared_ptr<platform::HttpRequest>& request)>;
    // The collected likes (none when the fetch failed, or was stopped by the service's rate limit
    // before anything was collected) and the offset: how many the post's earlier, rate-limited
    // calls had already collected before this call went on from where they stopped.
    using FetchCompletion = std::function<void(std::optional<std::vector<std::shared_ptr<Like>>> likes, qint64 offset)>;
    // Main thread; both handlers run on the main thread, the completion exactly once.
    static void fetchLikes(const Media& media, FetchProgress progress = {}, FetchCompletion completion = {});
    // ---- end of paging ---------------------------------------------------------------------

private:
    std::shared_ptr<User> user_;
};
