/*
 * Describes an account to the store, to the JSON reader and to the code that fetches sources, and
 * derives its titles, addresses and access state from the stored properties. The schema, the
 * mapping and the kind are each built once, on first use, and refer to the same property names.
 * Follower lists and users that are missing are created on demand: a lookup first, then a write
 * that looks again before it adds anything, because another queue may have been quicker.
 */
#include "User.h"

#include "Followers.h"
#include "Following.h"
#include "Media.h"
#include "SessionState.h"
#include "SourceKind.h"
#include "WebAddress.h"

#include "store/Database.h"

using platform::jsonmap::Mapping;

namespace {

class UserKind : public SourceKindOf<User> {
public:
    // The id wins over the username: id "42" gives /api/v1/users/42/info/, and only an empty id
    // leads to the username form, such as /api/v1/users/ann/usernameinfo/. An id that cannot be a
    // path segment gives no path at all; it does not fall back to the name.
    std::optional<QString> instagramInfoPath(const MediaSource& source) const override {
        // The cast is unchecked, so this kind must only be asked about User objects.
        const auto& user = static_cast<const User&>(source);
        if (!user.id().isEmpty()) {
            auto id = WebAddress::pathSegment(user.id());
            if (!id)
                return std::nullopt;
            return QStringLiteral("/api/v1/users/") + *id + QStringLiteral("/info/");
        }
        auto name = WebAddress::pathSegment(user.username());
        if (!name)
            return std::nullopt;
        return QStringLiteral("/api/v1/users/") + *name + QStringLiteral("/usernameinfo/");
    }
    std::optional<std::string> infoKeyPath() const override { return std::string("user"); }
    // These are property names as the schema and the mapping spell them, not JSON keys; a rename
    // has to be made in all three places.
    QStringList updateFetchedProperties() const override {
        return {"id",        "mediaCount", "username",      "name",           "bio",           "website",
                "avatarUrl", "avatarUrlHD", "isPrivate",    "isVerified",     "followed",      "follows",
                "blocked",   "requested",  "blockedViewer", "requestedViewer", "followersCount", "followsCount"};
    }
    QString fetchQueryHash() const override { return QStringLiteral("69cba40317214236af40e7efa697781d"); }
    std::string mediaResponseKeypath() const override { return "data.user.edge_owner_to_timeline_media"; }
    QString nameProperty() const override { return QStringLiteral("username"); }
};

} // namespace

const store::ClassSchema& User::schema() {
    static const store::ClassSchema s = [] {
        namespace P = store::props;
        store::ClassSchema c;
        c.name = "User";
        c.primaryKey = "id";
        // The Property enum starts at BasePropertyCount, so the base properties come first and the
        // user's own follow in enum order. A value added to the enum needs its entry in the list
        // below.
        c.properties = baseProperties();
        const std::vector<store::PropertySchema> own{
            P::text(Username, "username", QString(), true),
            P::text(Name, "name"),
            P::text(Bio, "bio"),
            P::text(Website, "website"),
            P::text(AvatarUrl, "avatarUrl"),
            P::optionalText(AvatarUrlHD, "avatarUrlHD"),
            P::boolean(IsPrivate, "isPrivate"),
            P::boolean(IsVerified, "isVerified"),
            P::boolean(Followed, "followed"),
            P::boolean(Follows, "follows"),
            P::boolean(Blocked, "blocked"),
            P::boolean(Requested, "requested"),
            P::boolean(BlockedViewer, "blockedViewer"),
            P::boolean(RequestedViewer, "requestedViewer"),
            P::integer(FollowersCount, "followersCount"),
            P::integer(FollowsCount, "followsCount"),
            P::link(FollowersLink, "followers", "Followers"),
            P::link(FollowingLink, "following", "Following"),
            P::inverse(FollowerLists, "followerLists", "Followers", "users"),
            P::inverse(FollowingLists, "followingLists", "Following", "users"),
        };
        c.properties.insert(c.properties.end(), own.begin(), own.end());
        c.make = [] { return std::make_shared<User>(); };
        // displayTitle is computed rather than stored; its value changes exactly when username
        // does.
        c.dependentKeys = {{"displayTitle", {"username"}}};
        return store::checked(std::move(c), PropertyCount);
    }();
    return s;
}

const SourceKind& User::sourceKind() {
    static const UserKind kind;
    return kind;
}

const Mapping<User>& User::jsonMapping() {
    static const Mapping<User> m = [] {
        // Adapts a setter that takes a plain QString to a transform that delivers an optional. It
        // dereferences without a test, so it fits only properties that cannot be null; avatarUrlHD
        // is optional and passes its setter directly.
        auto address = [](auto setter) {
            return [setter](User& u, std::optional<QString> v) { (u.*setter)(*v); };
        };
        Mapping<User> m;
        m.check(platform::jsonmap::statusOk);
        m.include(MediaSource::baseMapping());
        m.text("username", "username", &User::setUsername);
        m.text("full_name", "name", &User::setName);
        m.text("biography", "bio", &User::setBio);
        m.transform("external_url", "website", WebAddress::fromJSON, address(&User::setWebsite), false);
        m.transform("profile_pic_url", "avatarUrl", WebAddress::fromJSON, address(&User::setAvatarUrl), false);
        // Two JSON shapes feed the same property here, as they do for the follower and following
        // counts below: an answer may carry either key.
        m.transform("profile_pic_url_hd", "avatarUrlHD", WebAddress::fromJSON, &User::setAvatarUrlHD, true);
        m.transform("hd_profile_pic_url_info.url", "avatarUrlHD", WebAddress::fromJSON, &User::setAvatarUrlHD, true);
        m.boolean("is_private", "isPrivate", &User::setIsPrivate);
        m.boolean("is_verified", "isVerified", &User::setIsVerified);
        // The direction matters: "followed" means the viewer follows this user, "follows" means
        // this user follows the viewer. The blocked and requested pairs are split the same way,
        // and isRestricted relies on it.
        m.boolean("followed_by_viewer", "followed", &User::setFollowed);
        m.boolean("follows_viewer", "follows", &User::setFollows);
        m.boolean("blocked_by_viewer", "blocked", &User::setBlocked);
        m.boolean("requested_by_viewer", "requested", &User::setRequested);
        m.boolean("has_blocked_viewer", "blockedViewer", &User::setBlockedViewer);
        m.boolean("has_requested_viewer", "requestedViewer", &User::setRequestedViewer);
        m.integer("edge_followed_by.count", "followersCount", &User::setFollowersCount);
        m.integer("follower_count", "followersCount", &User::setFollowersCount);
        m.integer("edge_follow.count", "followsCount", &User::setFollowsCount);
        m.integer("following_count", "followsCount", &User::setFollowsCount);
        m.integer("edge_owner_to_timeline_media.count", "mediaCount", &User::setMediaCount);
        return m;
    }();
    return m;
}

std::shared_ptr<Followers> User::followers() const { return link<Followers>(FollowersLink); }
void User::setFollowers(const std::shared_ptr<Followers>& list) { setLink(FollowersLink, list); }
std::shared_ptr<Following> User::following() const { return link<Following>(FollowingLink); }
void User::setFollowing(const std::shared_ptr<Following>& list) { setLink(FollowingLink, list); }
store::Results<Followers> User::followerLists() const { return inverse<Followers>(FollowerLists); }
store::Results<Following> User::followingLists() const { return inverse<Following>(FollowingLists); }

// An empty username gives an empty title rather than a lone "@".
QString User::displayTitle() const {
    const QString name = username();
    return name.isEmpty() ? QString() : QStringLiteral("@") + name;
}

// Username "ann" gives the path "/ann/" on the web host. The name is encoded here because
// onWebHost expects a path that is encoded already.
std::optional<QUrl> User::webURL() const {
    auto name = WebAddress::pathSegment(username());
    if (!name)
        return std::nullopt;
    return WebAddress::onWebHost(QStringLiteral("/") + *name + QStringLiteral("/"));
}

// The order of the tests decides: a public account depends on blockedViewer alone, while a private
// one is open to a follower and to its owner. A private account that is not followed is therefore
// restricted whenever nobody is logged in.
bool User::isRestricted() const {
    if (!isPrivate())
        return blockedViewer();
    if (followed())
        return false;
    if (SessionState::isLoggedIn() && SessionState::userId() == id())
        return false;
    return true;
}

std::shared_ptr<Relations> User::relations(bool following) {
    const int property = following ? FollowingLink : FollowersLink;
    // The usual case ends here without opening a write.
    if (auto linked = link<Relations>(property))
        return linked;
    auto makeList = [following]() -> std::shared_ptr<Relations> {
        if (following)
            return std::make_shared<Following>();
        return std::make_shared<Followers>();
    };
    // An unstored user has no database to write to, so the new list is only linked in memory.
    if (!isStored()) {
        auto list = makeList();
        setLink(property, list);
        return list;
    }
    auto db = database();
    if (!db || isInvalidated())
        return nullptr;
    std::shared_ptr<Relations> result;
    const bool written = db->write([&] {
        // Another queue may have linked a list since this handle last looked.
        if (auto linked = link<Relations>(property)) {
            result = linked;
            return;
        }
        auto list = makeList();
        db->add(list);
        setLink(property, list);
        result = list;
    });
    // The callback may have set result before the write failed; such a list is not stored and must
    // not be handed out.
    return written ? result : nullptr;
}

std::shared_ptr<User> User::getOrCreate(const QString& id, const Media& post) {
    if (id.isEmpty())
        return nullptr;
    auto db = store::Database::open();
    if (!db)
        return nullptr;
    // A stored user is returned before the post is looked at, so the post's owner matters only for
    // an unknown id.
    if (auto stored = db->find<User>(id))
        return stored;
    auto owner = post.owner();
    if (!owner || owner->id().isEmpty())
        return nullptr;
    std::shared_ptr<User> result;
    const bool written = db->write([&] {
        // Another queue may have stored the user meanwhile: keep that record as it is.
        for (const QString& key : {id, owner->id()}) {
            // The owner's id may differ from the id asked for, so both are looked up. Testing only
            // the first could let the add below overwrite a stored record of the owner.
            if (auto stored = db->find<User>(key)) {
                result = stored;
                return;
            }
        }
        // Reached only when neither id is stored, so the update policy finds no record of this
        // owner to replace.
        db->add(owner, store::UpdatePolicy::All);
        result = owner;
    });
    return written ? result : nullptr;
}

// Id "42" gives /api/v1/friendships/show/42/. There is no fallback to the username here, unlike in
// instagramInfoPath.
std::optional<QString> User::friendshipStatusPath() const {
    auto segment = WebAddress::pathSegment(id());
    if (!segment)
        return std::nullopt;
    return QStringLiteral("/api/v1/friendships/show/") + *segment + QStringLiteral("/");
}
