// A user's followers and the accounts it follows, page by page into the stored lists, and follow
// and unfollow with the stored friendship flags kept in step with what the service accepted.
#include "model/User.h"

#include "model/NotificationNames.h"
#include "platform/ConsoleOutput.h"
#include "InstagramClient.h"
#include "platform/MainThreadShared.h"
#include "RequestRegistry.h"
#include "ServiceQueues.h"

#include "model/Followers.h"
#include "model/Following.h"
#include "model/MediaSourceError.h"
#include "model/RelationsResponse.h"
#include "model/SourceKind.h"
#include "model/WebAddress.h"

#include "platform/Http.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

#include <QLoggingCategory>

#include <string>
#include <vector>

using platform::DispatchQueue;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Json;

Q_LOGGING_CATEGORY(lcRelations, "vistrel.relations")

namespace {

// ---- Followers and following pages ----------------------------------------------------------

constexpr qint64 relationsPageSize = 50;

QString relationsQueryHash(bool following) {
    return following ? QStringLiteral("d04b0a864b4b54837c0d870b0e77e076")
                     : QStringLiteral("c76146de99bb02f6415203be841dd25a");
}

std::string relationsKeyPath(bool following) {
    return following ? "data.user.edge_follow" : "data.user.edge_followed_by";
}

// What a listed user may change in the stored user; only those the page gave are written.
const QStringList& listedUserProperties() {
    static const QStringList names{QStringLiteral("id"),   QStringLiteral("isVerified"), QStringLiteral("followed"),
                                   QStringLiteral("requested"), QStringLiteral("name"), QStringLiteral("avatarUrl"),
                                   QStringLiteral("username")};
    return names;
}

struct ListedUser {
    std::shared_ptr<User> user;
    platform::jsonmap::Given given;
};

// A page of followers or following as the ms-queue stores it.
struct RelationsPage {
    qint64 nodeCount = 0;
    std::optional<QString> cursor;
    bool hasNext = false;
    std::vector<ListedUser> users; // in page order, each with the properties its node gave
};

// The page record's own mapping gives the paging state and the node count; the users are mapped
// once more per edge, by the same user mapping and the same rules for "edges", to learn which
// properties each node gave.
// The items of an array of either kind of parsed value.
template <class Fn> void forEachItem(const Json& array, Fn fn) {
    for (const Json& item : array)
        fn(item);
}
template <class Fn> void forEachItem(const platform::jsonmap::Element& array, Fn fn) {
    simdjson::dom::array items;
    if (array.get(items) == simdjson::SUCCESS)
        for (platform::jsonmap::Element item : items)
            fn(item);
}

template <class Value> bool readRelationsPage(const Value& object, RelationsPage& page) {
    const auto record = RelationsResponse::jsonMapping().map(object);
    if (!record)
        return false;
    page.nodeCount = static_cast<qint64>(record->nodes().size());
    page.cursor = record->cursor();
    page.hasNext = record->hasNext();
    if (record->nodes().empty())
        return true;
    const auto edges = platform::jsonmap::find(object, "edges");
    if (!edges || !edges->is_array())
        return true;
    bool allObjects = true;
    forEachItem(*edges, [&](const Value& edge) { allObjects = allObjects && edge.is_object(); });
    if (!allObjects)
        return true;
    forEachItem(*edges, [&](const Value& edge) {
        const auto node = platform::jsonmap::find(edge, "node");
        if (!node)
            return;
        ListedUser listed;
        listed.user = User::jsonMapping().map(*node, &listed.given);
        if (!listed.user)
            return;
        if (listed.user->id().isEmpty()) { // would land in the row of the empty key
            qCInfo(lcRelations, "A relations page's user without an id is left out");
            return;
        }
        page.users.push_back(std::move(listed));
    });
    return true;
}

// Inside a write: the owner's list of that kind, made when missing.
std::shared_ptr<Relations> storedRelations(store::Database& db, User& owner, bool following) {
    const int property = following ? User::FollowingLink : User::FollowersLink;
    if (auto linked = owner.link<Relations>(property))
        return linked;
    std::shared_ptr<Relations> list;
    if (following)
        list = std::make_shared<Following>();
    else
        list = std::make_shared<Followers>();
    db.add(list);
    owner.setLink(property, list);
    return list;
}

// Inside a write: stores the listed users (only what the page gave) and lays them onto the list.
void appendRelationsPage(store::Database& db, User& owner, bool following, bool reset, const RelationsPage& page) {
    const QString idName = QStringLiteral("id");
    std::vector<std::shared_ptr<User>> users;
    users.reserve(page.users.size());
    for (const ListedUser& listed : page.users) {
        QVariantMap values = store::valuesDictionary(*listed.user, listedUserProperties());
        for (auto it = values.begin(); it != values.end();) {
            if (it.key() != idName && !listed.given.contains(it.key()))
                it = values.erase(it);
            else
                ++it;
        }
        values.insert(idName, listed.user->id());
        auto stored = db.create<User>(values, store::UpdatePolicy::All);
        if (!stored)
            throw store::WriteError(QStringLiteral("a listed user could not be stored"));
        users.push_back(std::move(stored));
    }
    auto list = storedRelations(db, owner, following);
    auto listed = list->users();
    if ((reset || !list->cursor()) && !listed.empty())
        listed.removeAll();
    listed.append(users);
    list->setCursor(page.cursor);
    list->setHasNext(page.hasNext);
}

// On the ms-queue. A user that is not stored (deleted meanwhile) gets nothing and is no error.
std::optional<MediaSourceError> storeRelationsPage(const QString& primaryKey, bool following, bool reset,
                                                   const RelationsPage& page) {
    auto db = store::Database::open();
    if (!db)
        return MediaSourceError::fetchFail;
    auto owner = primaryKey.isEmpty() ? nullptr : db->find<User>(primaryKey);
    if (!owner)
        return std::nullopt;
    if (!db->write([&] { appendRelationsPage(*db, *owner, following, reset, page); }))
        return MediaSourceError::fetchFail;
    return std::nullopt;
}

// One page fetch from its start to its handler. Main thread only, apart from riding along in the
// ms-queue's completion.
struct RelationsFetch {
    std::shared_ptr<User> user;
    std::optional<store::RecordRef> entry;
    std::function<void()> success;
    std::function<void(bool)> failure;
    std::shared_ptr<HttpRequest> request;
};

void finishRelationsFetch(RelationsFetch& fetch, bool failed, bool cancelled) {
    if (fetch.entry)
        RequestRegistry::shared().removeIfSame(RequestRegistry::fetchRelations, *fetch.entry, fetch.request);
    store::refreshMainDatabase();
    if (failed) {
        if (fetch.failure)
            fetch.failure(cancelled);
    } else if (fetch.success) {
        fetch.success();
    }
}

std::shared_ptr<HttpRequest> relationsPageRequest(const User& user, bool following, bool reset,
                                                  const std::optional<QString>& cursor,
                                                  std::shared_ptr<RelationsFetch> fetch) {
    const auto variables = JSON::serialize(User::sourceKind().fetchQueryVariables(user, cursor, relationsPageSize));
    InstagramClient::Parameters parameters;
    parameters.insert(QStringLiteral("query_hash"), relationsQueryHash(following));
    parameters.insert(QStringLiteral("variables"), variables ? QString::fromUtf8(*variables) : QString());
    const QString primaryKey = store::primaryKeyValue(user).value_or(QString());
    return InstagramClient::shared().makeRequest(
        platform::ServiceHosts::webUrl(QStringLiteral("/graphql/query/")), InstagramClient::Method::Get, parameters,
        msQueue(), [primaryKey, following, reset, fetch = std::move(fetch)](const HttpResponse& response) {
            RelationsPage page;
            const HttpError error = platform::decodeJsonElement(
                response, relationsKeyPath(following),
                [&](const platform::jsonmap::Element& object) { return readRelationsPage(object, page); },
                [&](const Json& object) { return readRelationsPage(object, page); });
            if (error) {
                DispatchQueue::main().async(
                    [fetch, cancelled = error.isCancelled()] { finishRelationsFetch(*fetch, true, cancelled); });
                console::writeBody(response.body);
                return;
            }
            const bool failed = storeRelationsPage(primaryKey, following, reset, page).has_value();
            DispatchQueue::main().async([fetch, failed] { finishRelationsFetch(*fetch, failed, false); });
        });
}

// ---- Follow and unfollow --------------------------------------------------------------------

// The service's account ids are numbers; anything else never reaches the authenticated path.
bool isAccountId(const QString& id) {
    if (id.isEmpty())
        return false;
    for (const QChar c : id)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

void applyFriendshipResult(User& user, bool follow, const Json& answer) {
    if (!follow) {
        user.setRequested(false);
        user.setFollowed(false);
        return;
    }
    const auto result = answer.find("result");
    const bool requested = result != answer.end() && result->is_string() && result->get<std::string>() == "requested";
    user.setRequested(requested);
    user.setFollowed(!requested);
}

struct FriendshipChange {
    std::shared_ptr<User> user;
    bool follow = false;
    std::function<void()> success;
    std::function<void()> failure;
};

void postRelationDidChange(const std::shared_ptr<User>& user) {
    platform::NotificationCenter::defaultCenter().post(names::userRelationDidChangeNotification, user);
}

// Main thread, once the stored flags were written or could not be: the service has accepted the
// change, so the caller and the user's observers always learn of it (a flag that could not be
// written stays stale until the next info update).
void finishFriendshipChange(FriendshipChange& change) {
    store::refreshMainDatabase();
    if (!change.user->isInvalidated())
        postRelationDidChange(change.user);
    if (change.success)
        change.success();
}

void handleFriendshipResponse(const std::shared_ptr<FriendshipChange>& change, const HttpResponse& response,
                              const std::optional<Json>& answer) {
    if (response.error || !answer) {
        console::writeLine(response.error ? response.error.message
                                          : QStringLiteral("The friendship answer (HTTP status %1) is not JSON.")
                                                .arg(response.status));
        if (change->failure)
            change->failure();
        return;
    }
    const bool accepted = answer->is_object() && answer->contains("status") && (*answer)["status"].is_string() &&
                          (*answer)["status"].get<std::string>() == "ok";
    if (!accepted) {
        if (change->failure)
            change->failure();
        return;
    }
    User& user = *change->user;
    if (!user.isStored()) {
        applyFriendshipResult(user, change->follow, *answer);
        postRelationDidChange(change->user);
        if (change->success)
            change->success();
        return;
    }
    if (user.isInvalidated()) {
        if (change->success)
            change->success();
        return;
    }
    store::changeRecord<User>(
        user, msQueue(),
        [follow = change->follow, answer = *answer](User& stored) { applyFriendshipResult(stored, follow, answer); },
        [change](bool) { finishFriendshipChange(*change); });
}

void failSoon(std::function<void()> failure) {
    if (failure)
        DispatchQueue::main().async(std::move(failure));
}

} // namespace

bool User::fetchRelations(bool following, bool reset, std::function<void()> success,
                          std::function<void(bool cancelled)> failure) {
    store::refreshMainDatabase();
    // A deleted user has no lists left to fetch into.
    if (isInvalidated())
        return false;
    auto list = relations(following);
    if (!list)
        return false;
    const bool hasNext = list->hasNext();
    if (!hasNext)
        return false;

    // One key for both lists: followers and following of a user are never fetched at once.
    const auto entry = RequestRegistry::entryOf(*this);
    if (entry)
        if (auto running = RequestRegistry::shared().get(RequestRegistry::fetchRelations, *entry))
            running->cancel();

    auto fetch = makeMainThreadShared<RelationsFetch>();
    fetch->user = std::static_pointer_cast<User>(mediaSource());
    fetch->entry = entry;
    fetch->success = std::move(success);
    fetch->failure = std::move(failure);
    const std::optional<QString> cursor = reset ? std::nullopt : list->cursor();
    auto request = relationsPageRequest(*this, following, reset, cursor, fetch);
    fetch->request = request;
    if (entry)
        RequestRegistry::shared().set(RequestRegistry::fetchRelations, *entry, request);
    return hasNext;
}

void User::changeFriendship(bool follow, std::function<void()> success, std::function<void()> failure) {
    if (isInvalidated()) {
        failSoon(std::move(failure));
        return;
    }
    const QString userId = id();
    const auto segment = isAccountId(userId) ? WebAddress::pathSegment(userId) : std::nullopt;
    if (!segment) {
        console::writeLine(QStringLiteral("No friendship change for a user without a numeric id."));
        failSoon(std::move(failure));
        return;
    }
    const QString path = QStringLiteral("/web/friendships/") + *segment +
                         (follow ? QStringLiteral("/follow/") : QStringLiteral("/unfollow/"));
    const QUrl url = platform::ServiceHosts::webUrl(path);
    QUrl referer = platform::ServiceHosts::webBase();
    referer.setScheme(QStringLiteral("https"));
    referer.setPath(QStringLiteral("/"));

    auto options = InstagramClient::requestOptions(url, InstagramClient::Method::Post);
    // The token travels only with this request to the web host; the session follows a redirect
    // with these headers only within the same origin.
    options.headers.append({QByteArrayLiteral("Referer"), referer.toEncoded()});
    options.headers.append(
        {QByteArrayLiteral("X-CSRFToken"), InstagramClient::shared()._csrfToken().value_or(QString()).toUtf8()});
    options.headers.append({QByteArrayLiteral("X-Instagram-AJAX"), QByteArrayLiteral("1")});

    auto change = makeMainThreadShared<FriendshipChange>();
    change->user = std::static_pointer_cast<User>(mediaSource());
    change->follow = follow;
    change->success = std::move(success);
    change->failure = std::move(failure);
    platform::requestJson(platform::HttpSession::shared(), std::move(options), DispatchQueue::main(),
                          [change](const HttpResponse& response, const std::optional<Json>& answer) {
                              handleFriendshipResponse(change, response, answer);
                          });
}
