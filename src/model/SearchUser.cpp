/*
 * Reads an account result from the nested "user" object and turns it into the values of a stored
 * User. Unlike the hashtag and place results, it keeps the fields itself instead of holding a
 * nested record, so the values are listed by hand.
 */
#include "SearchUser.h"

#include "SourceKind.h"
#include "User.h"
#include "WebAddress.h"

#include "platform/StringTransform.h"

using platform::jsonmap::Mapping;

const Mapping<SearchUser>& SearchUser::jsonMapping() {
    static const Mapping<SearchUser> m = [] {
        Mapping<SearchUser> m;
        m.include(SearchItem::baseMapping());
        // The setter dereferences the optional, so it may run only when the transform produced a
        // value; the avatar rule below relies on the same.
        m.transform(
            "user.pk", "id", StringTransform::fromJSON, [](SearchUser& u, std::optional<QString> v) { u.setId(*v); },
            false);
        m.text("user.username", "username", &SearchUser::setUsername);
        m.text("user.full_name", "name", &SearchUser::setName);
        m.transform(
            "user.profile_pic_url", "avatarUrl", WebAddress::fromJSON,
            [](SearchUser& u, std::optional<QString> v) { u.setAvatarUrl(*v); }, false);
        m.text("user.byline", "byline", &SearchUser::setByline);
        m.boolean("user.is_private", "isPrivate", &SearchUser::setIsPrivate);
        m.boolean("user.is_verified", "isVerified", &SearchUser::setIsVerified);
        m.integer("user.follower_count", "followersCount", &SearchUser::setFollowersCount);
        return m;
    }();
    return m;
}

std::optional<SourceValues> SearchUser::sourceValues() const {
    if (id_.isEmpty()) // no "pk": nothing to store it under
        return std::nullopt;
    // Every entry is handed over whatever it holds: a follower count that was never set goes in as
    // 0. The byline is left out, as it serves the search result alone.
    QVariantMap values{
        {"id", id_},
        {"username", username_},
        {"name", name_},
        {"avatarUrl", avatarUrl_},
        {"isPrivate", isPrivate_},
        {"isVerified", isVerified_},
        {"followersCount", QVariant::fromValue(followersCount_)},
    };
    return SourceValues{&User::sourceKind(), values};
}
