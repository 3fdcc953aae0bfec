/*
 * Carries the account fields of one search result between the JSON mapping, which fills them
 * through the setters, and the source list, which reads them.
 */
#pragma once

#include "SearchItem.h"

// An account found by the search.
class SearchUser : public SearchItem {
public:
    static const platform::jsonmap::Mapping<SearchUser>& jsonMapping();

    // Key of the User made from this result; while it is empty, sourceValues gives none.
    QString id() const { return id_; }
    void setId(const QString& v) { id_ = v; }
    QString username() const { return username_; }
    void setUsername(const QString& v) { username_ = v; }
    QString name() const { return name_; }
    void setName(const QString& v) { name_ = v; }
    QString avatarUrl() const { return avatarUrl_; }
    void setAvatarUrl(const QString& v) { avatarUrl_ = v; }
    // Stays with the search result: sourceValues does not pass it on.
    QString byline() const { return byline_; }
    void setByline(const QString& v) { byline_ = v; }
    bool isPrivate() const { return isPrivate_; }
    void setIsPrivate(bool v) { isPrivate_ = v; }
    bool isVerified() const { return isVerified_; }
    void setIsVerified(bool v) { isVerified_ = v; }
    qint64 followersCount() const { return followersCount_; }
    void setFollowersCount(qint64 v) { followersCount_ = v; }

    // The username is the title even when a full name is present, and the title is empty when no
    // username was set.
    QString listTitle() const override { return username_; }
    // A User with id, username, name, avatarUrl, isPrivate, isVerified and followersCount.
    std::optional<SourceValues> sourceValues() const override;

private:
    QString id_;
    QString username_;
    QString name_;
    QString avatarUrl_;
    QString byline_;
    // Both flags start as false, so an account counts as neither private nor verified until the
    // setters say otherwise.
    bool isPrivate_ = false;
    bool isVerified_ = false;
    qint64 followersCount_ = 0;
};
