// A post's likes and comments, read page by page and handed over as one list. The service limits
// how fast these pages may be read: when it answers 429, what was collected is handed over and the
// position is kept, so that the next call for the post goes on from there.
#include "model/Comment.h"
#include "model/CommentsResponse.h"
#include "model/Like.h"
#include "model/LikesResponse.h"
#include "model/Media.h"
#include "model/User.h"

#include "platform/ConsoleOutput.h"
#include "InstagramClient.h"

#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/Json.h"
#include "platform/ServiceHosts.h"
#include "store/Database.h"

#include <QHash>

#include <string>
#include <type_traits>

using platform::HttpRequest;
using platform::HttpResponse;

namespace {

constexpr qint64 reactionsPageSize = 50;

// Where a post's earlier call stopped: the cursor after the last page read and how many items
// that call (and those before it) had collected by then.
struct PagingPosition {
    std::optional<QString> cursor;
    qint64 fetched = 0;
};

// By the post's shortcode; main thread only, for the life of the process.
using PagingState = QHash<QString, PagingPosition>;

template <class Item> struct ReactionsKind;

template <> struct ReactionsKind<Like> {
    using Page = LikesResponse;
    static QString queryHash() { return QStringLiteral("d5d763b1e2acf209d62d22d184488e57"); }
    static std::string keyPath() { return "data.shortcode_media.edge_liked_by"; }
    static qint64 postCount(const Media& post) { return post.likesCount(); }
    static PagingState& pagingState() {
        static PagingState likesPagingState;
        return likesPagingState;
    }
};

template <> struct ReactionsKind<Comment> {
    using Page = CommentsResponse;
    static QString queryHash() { return QStringLiteral("33ba35852cb50da46f5b5e889df7d159"); }
    static std::string keyPath() { return "data.shortcode_media.edge_media_to_comment"; }
    static qint64 postCount(const Media& post) { return post.commentsCount(); }
    static PagingState& pagingState() {
        static PagingState commentsPagingState;
        return commentsPagingState;
    }
};

// One call from its start to its completion. Main thread only.
template <class Item> struct ReactionsCall {
    QString code;
    qint64 offset = 0;
    std::vector<std::shared_ptr<Item>> collected;
    std::function<void(qint64, qint64, const std::shared_ptr<HttpRequest>&)> progress;
    std::function<void(std::optional<std::vector<std::shared_ptr<Item>>>, qint64)> completion;
    std::shared_ptr<HttpRequest> request;
};

template <class Item>
void handlePage(const std::shared_ptr<ReactionsCall<Item>>& call, const std::optional<QString>& asked,
                const HttpResponse& response);

template <class Item>
std::shared_ptr<HttpRequest> requestPage(const std::shared_ptr<ReactionsCall<Item>>& call,
                                         const std::optional<QString>& cursor) {
    platform::Json variables = platform::Json::object();
    if (cursor)
        variables["after"] = cursor->toStdString();
    variables["shortcode"] = call->code.toStdString();
    variables["first"] = reactionsPageSize;
    const auto text = JSON::serialize(variables);
    InstagramClient::Parameters parameters;
    parameters.insert(QStringLiteral("query_hash"), ReactionsKind<Item>::queryHash());
    parameters.insert(QStringLiteral("variables"), text ? QString::fromUtf8(*text) : QString());
    return InstagramClient::shared().makeRequest(
        platform::ServiceHosts::webUrl(QStringLiteral("/graphql/query/")), InstagramClient::Method::Get, parameters,
        platform::DispatchQueue::main(),
        [call, cursor](const HttpResponse& response) { handlePage<Item>(call, cursor, response); });
}

template <class Item>
void complete(ReactionsCall<Item>& call, std::type_identity_t<std::optional<std::vector<std::shared_ptr<Item>>>> items) {
    // The call is over: it starts no further page, and its handlers go with it.
    auto completion = std::move(call.completion);
    call.completion = nullptr;
    call.progress = nullptr;
    if (completion)
        completion(std::move(items), call.offset);
}

template <class Item>
void handlePage(const std::shared_ptr<ReactionsCall<Item>>& call, const std::optional<QString>& asked,
                const HttpResponse& response) {
    using Kind = ReactionsKind<Item>;
    PagingState& state = Kind::pagingState();
    const auto page = platform::decodeRecord<typename Kind::Page>(
        response, Kind::keyPath(), [](const auto& object) { return Kind::Page::jsonMapping().map(object); });
    if (page.error) {
        const bool rateLimited = response.hasResponse() && response.status == 429;
        console::writeBody(response.body);
        if (rateLimited) {
            // The position stays where the last page left it, for the next call to go on from.
            if (call->collected.empty())
                complete(*call, std::nullopt);
            else
                complete(*call, std::move(call->collected));
            return;
        }
        state.remove(call->code);
        complete(*call, std::nullopt);
        return;
    }
    const auto& nodes = page.value->nodes();
    call->collected.insert(call->collected.end(), nodes.begin(), nodes.end());
    const auto cursor = page.value->cursor();
    // A page that ends at the cursor it was asked with would be asked for again and again: it is
    // taken as the last one.
    if (cursor && page.value->hasNext() && cursor != asked) {
        const qint64 fetched = call->offset + static_cast<qint64>(call->collected.size());
        state.insert(call->code, PagingPosition{cursor, fetched});
        call->request = requestPage<Item>(call, cursor);
        if (call->progress)
            call->progress(fetched, page.value->totalCount(), call->request);
        return;
    }
    state.remove(call->code);
    complete(*call, std::move(call->collected));
}

template <class Item>
void startCall(const Media& post, std::vector<std::shared_ptr<Item>> first,
               typename Item::FetchProgress progress, typename Item::FetchCompletion completion) {
    using Kind = ReactionsKind<Item>;
    // A post deleted meanwhile has no code left to ask for.
    if (post.isInvalidated()) {
        if (completion)
            platform::DispatchQueue::main().async([completion = std::move(completion)] { completion(std::nullopt, 0); });
        return;
    }
    auto call = std::make_shared<ReactionsCall<Item>>();
    call->code = post.code();
    call->collected = std::move(first);
    call->progress = std::move(progress);
    call->completion = std::move(completion);
    std::optional<QString> cursor;
    const PagingState& state = Kind::pagingState();
    const auto saved = state.constFind(call->code);
    if (saved != state.constEnd()) {
        cursor = saved->cursor;
        call->offset = saved->fetched;
    }
    call->request = requestPage<Item>(call, cursor);
    if (call->progress)
        call->progress(0, Kind::postCount(post), call->request);
}

// The caption as the first comment, written by the post's owner: the stored user that lists the
// post, else the owner the post's data names (stored now).
std::shared_ptr<Comment> captionComment(const Media& post) {
    auto comment = std::make_shared<Comment>();
    comment->setId(QString());
    comment->setDate(post.date());
    comment->setText(post.caption());
    std::shared_ptr<User> owner;
    if (post.isStored()) {
        const auto users = post.user();
        if (!users.empty())
            owner = users.at(0);
    }
    if (!owner)
        owner = User::getOrCreate(post.ownerId(), post);
    comment->setOwner(std::move(owner));
    return comment;
}

} // namespace

void Like::fetchLikes(const Media& media, FetchProgress progress, FetchCompletion completion) {
    startCall<Like>(media, {}, std::move(progress), std::move(completion));
}

void Comment::fetchComments(const Media& media, FetchProgress progress, FetchCompletion completion) {
    std::vector<std::shared_ptr<Comment>> first;
    if (!media.isInvalidated() && !media.caption().isEmpty())
        first.push_back(captionComment(media));
    startCall<Comment>(media, std::move(first), std::move(progress), std::move(completion));
}
