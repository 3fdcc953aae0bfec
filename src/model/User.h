#pragma once

#include "MediaSource.h"

#include "store/Results.h"

class Followers;
class Following;
class Relations;

// An account of the service.
class User : public MediaSource {
public:
    enum Property {
        Username = BasePropertyCount,
        Name,
        Bio,
        Website,
        AvatarUrl,
        AvatarUrlHD,
        IsPrivate,
        IsVerified,
        Followed,
        Follows,
        Blocked,
        Requested,
        BlockedViewer,
        RequestedViewer,
        FollowersCount,
        FollowsCount,
        FollowersLink,
        FollowingLink,
        FollowerLists,
        FollowingLists,
        PropertyCount,
    };

    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    static const SourceKind& sourceKind();
    const SourceKind& kind() const override { return sourceKind(); }
    static const platform::jsonmap::Mapping<User>& jsonMapping();

    QString username() const { return text(Username); }
    void setUsername(const QString& v) { setValue(Username, v); }
    QString name() const { return text(Name); }
    void setName(const QString& v) { setValue(Name, v); }
    QString bio() const { return text(Bio); }
    void setBio(const QString& v) { setValue(Bio, v); }
    QString website() const { return text(Website); }
    void setWebsite(const QString& v) { setValue(Website, v); }
    QString avatarUrl() const { return text(AvatarUrl); }
    void setAvatarUrl(const QString& v) { setValue(AvatarUrl, v); }
    std::optional<QString> avatarUrlHD() const { return optionalText(AvatarUrlHD); }
    void setAvatarUrlHD(const std::optional<QString>& v) { setOptionalText(AvatarUrlHD, v); }
    bool isPrivate() const { return boolean(IsPrivate); }
    void setIsPrivate(bool v) { setValue(IsPrivate, v); }
    bool isVerified() const { return boolean(IsVerified); }
    void setIsVerified(bool v) { setValue(IsVerified, v); }
    bool followed() const { return boolean(Followed); }
    void setFollowed(bool v) { setValue(Followed, v); }
    bool follows() const { return boolean(Follows); }
    void setFollows(bool v) { setValue(Follows, v); }
    bool blocked() const { return boolean(Blocked); }
    void setBlocked(bool v) { setValue(Blocked, v); }
    bool requested() const { return boolean(Requested); }
    void setRequested(bool v) { setValue(Requested, v); }
    bool blockedViewer() const { return boolean(BlockedViewer); }
    void setBlockedViewer(bool v) { setValue(BlockedViewer, v); }
    bool requestedViewer() const { return boolean(RequestedViewer); }
    void setRequestedViewer(bool v) { setValue(RequestedViewer, v); }
    qint64 followersCount() const { return integer(FollowersCount); }
    void setFollowersCount(qint64 v) { setValue(FollowersCount, QVariant::fromValue(v)); }
    qint64 followsCount() const { return integer(FollowsCount); }
    void setFollowsCount(qint64 v) { setValue(FollowsCount, QVariant::fromValue(v)); }

    std::shared_ptr<Followers> followers() const;
    void setFollowers(const std::shared_ptr<Followers>& list);
    std::shared_ptr<Following> following() const;
    void setFollowing(const std::shared_ptr<Following>& list);
    // The followers lists (resp. following lists) whose users hold this user.
    store::Results<Followers> followerLists() const;
    store::Results<Following> followingLists() const;

    QString displayTitle() const override;
    QString listTitle() const override { return username(); }
    QString exportName() const override { return username(); }
    std::optional<QUrl> webURL() const override;
    // A private account that the signed-in account does not follow (other than the signed-in
    // account itself), or a public one that blocks the signed-in account.
    bool isRestricted() const override;

    // The user's following list (true) or followers list (false), made when missing: stored in a
    // write of its own for a stored user (so never call it inside a write of the same handle),
    // in memory for an unstored one. nullptr when that write fails.
    virtual std::shared_ptr<Relations> relations(bool following);

    // The stored user with that id, or the post's owner stored now; nullptr when there is no
    // handle, no owner or the write fails. A user that another queue stored meanwhile is
    // returned as it is, not replaced.
    static std::shared_ptr<User> getOrCreate(const QString& id, const Media& post);

    // The path of the friendship status of this user on the mobile API host; none without id.
    std::optional<QString> friendshipStatusPath() const;

    // ---- Followers, following and friendship (defined in src/service) ----------------------
    // Main thread. Fetches the next page of the following list (true) or the followers list
    // (false) into the stored list; with reset, the first page replaces the stored users. Answers
    // the list's hasNext as it was when called: when false, nothing starts and no handler is ever
    // called. Starting a fetch cancels a running one of either list of this user.
    bool fetchRelations(bool following, bool reset, std::function<void()> success = {},
                        std::function<void(bool cancelled)> failure = {});
    // Main thread. Follows (true) or unfollows (false) the user for the signed-in account; exactly
    // one handler runs, on the main thread, after the answer. When the service accepted, the
    // friendship flags are stored and "user.relation.did.change" is posted with the user.
    void changeFriendship(bool follow, std::function<void()> success = {}, std::function<void()> failure = {});
    // ---- end of followers, following and friendship ----------------------------------------
};
