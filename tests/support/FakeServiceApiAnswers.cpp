// The mobile API host: user, hashtag and place info, friendship status and changes.
#include "FakeServiceImpl.h"

namespace testing_support {

void FakeService::Impl::requireLogin(httplib::Response& res) {
    answerJson(res, 401, json{{"message", "Please wait a few minutes before you try again."},
                              {"require_login", true},
                              {"status", "fail"}});
}

void FakeService::Impl::serveUserInfo(Exchange& ex, httplib::Response& res, bool byName) {
    // The path must have at least four segments, since the index is not checked here.
    const std::string key = ex.segments[3];
    const FakeUser* user = nullptr;
    if (byName) {
        // The map is keyed by id, so a name takes a scan. The match is exact, case included, and
        // the loop runs on after a hit: of two users with the same name, the one visited last
        // wins.
        for (const auto& [id, u] : users)
            if (u.username == key)
                user = &u;
    } else {
        const auto it = users.find(key);
        if (it != users.end())
            user = &it->second;
    }
    if (!user)
        return answerFail(res, 404, "User not found");
    const json info{{"pk", idValue(user->id)},
                    {"pk_id", user->id},
                    {"username", user->username},
                    {"full_name", user->fullName},
                    {"biography", user->biography},
                    {"external_url", user->externalUrl},
                    {"profile_pic_url", avatarUrl(user->id, 150)},
                    {"hd_profile_pic_url_info", {{"url", avatarUrl(user->id, 320)}, {"width", 320}, {"height", 320}}},
                    {"is_private", user->isPrivate},
                    {"is_verified", user->isVerified},
                    {"is_business", false},
                    {"media_count", mediaCountOf(*user)},
                    {"follower_count", followerCountOf(*user)},
                    {"following_count", followingCountOf(*user)}};
    answerJson(res, 200, json{{"user", info}, {"status", "ok"}});
}

void FakeService::Impl::serveTagInfo(Exchange& ex, httplib::Response& res) {
    const auto tag = hashtags.find(ex.segments[3]);
    if (tag == hashtags.end())
        return answerFail(res, 404, "Tag not found");
    // The list size counts only when mediaCount is absent: with three posts listed under the tag,
    // no mediaCount answers 3, while a mediaCount of 0 answers 0.
    const int64_t count = tag->second.mediaCount.value_or(listSize(hashtagPosts, tag->first));
    answerJson(res, 200, json{{"id", idValue(tag->second.id)},
                              {"name", tag->second.name},
                              {"media_count", count},
                              {"profile_pic_url", displayUrl("tag" + tag->second.id)},
                              {"following", 0},
                              {"status", "ok"}});
}

// A place without its own facebookPlacesId reuses its id: 213050058 then appears under both "pk"
// and "facebook_places_id".
json FakeService::Impl::placeLocation(const FakeLocation& place) const {
    return json{{"pk", idValue(place.id)},
                {"short_name", place.shortName},
                {"name", place.name},
                {"address", place.address},
                {"city", place.city},
                {"lng", place.lng},
                {"lat", place.lat},
                {"external_source", "facebook_places"},
                {"facebook_places_id", idValue(place.facebookPlacesId.empty() ? place.id : place.facebookPlacesId)}};
}

void FakeService::Impl::serveLocationInfo(Exchange& ex, httplib::Response& res) {
    const auto place = locations.find(ex.segments[3]);
    if (place == locations.end())
        return answerFail(res, 404, "Location not found");
    const int64_t count = place->second.mediaCount.value_or(listSize(locationPosts, place->first));
    answerJson(res, 200, json{{"location", placeLocation(place->second)}, {"media_count", count}, {"status", "ok"}});
}

// The session only decides whether there is an answer; the flags come from the user's record,
// whoever is signed in. Sign-in is checked before the lookup, so an anonymous request gets 403
// even for an unknown id.
void FakeService::Impl::serveFriendshipShow(Exchange& ex, httplib::Response& res) {
    if (!ex.viewerId)
        return answerFail(res, 403, "login_required");
    const auto user = users.find(ex.segments[4]);
    if (user == users.end())
        return answerFail(res, 404, "User not found");
    const FakeUser& u = user->second;
    answerJson(res, 200, json{{"following", u.followedByViewer},
                              {"followed_by", u.followsViewer},
                              {"blocking", u.blockedByViewer},
                              {"muting", false},
                              {"is_private", u.isPrivate},
                              {"incoming_request", u.hasRequestedViewer},
                              {"outgoing_request", u.requestedByViewer},
                              {"is_bestie", false},
                              {"is_restricted", false},
                              {"status", "ok"}});
}

// Checks run in the order method, CSRF, sign-in, user, and the data set is not changed until all
// have passed. The first two refusals are HTML pages, so a client meets a 403 here that is not
// JSON.
void FakeService::Impl::serveFriendshipChange(Exchange& ex, httplib::Response& res, bool follow) {
    const FakeRequest& r = ex.record;
    if (r.method != "POST")
        return answerHtml(res, 405, htmlPage("Not Allowed", ""));
    // The header must repeat the cookie. An absent header reads as empty, so the empty test keeps
    // a request that carries neither from passing as a match.
    const std::string token = r.header("X-CSRFToken");
    if (token.empty() || token != r.cookie("csrftoken") || !r.hasHeader("Referer"))
        return answerHtml(res, 403, htmlPage("Forbidden", "<h1>CSRF verification failed.</h1>"));
    if (!ex.viewerId)
        return answerFail(res, 403, "login_required");
    // Counted from 0, segment 2 of "/web/friendships/42/follow/" is "42".
    const auto user = users.find(ex.segments[2]);
    if (user == users.end())
        return answerFail(res, 404, "User not found");
    FakeUser& u = user->second;
    const std::string& viewer = *ex.viewerId;
    // Drops every copy of the id and does nothing when there is none, so a repeated unfollow
    // answers "ok" again.
    auto removeFrom = [](std::vector<std::string>& list, const std::string& id) {
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
    };
    // Unfollowing also withdraws a pending request. The two lists mirror each other and have to
    // change together.
    if (!follow) {
        u.followedByViewer = false;
        u.requestedByViewer = false;
        removeFrom(followers[u.id], viewer);
        removeFrom(following[viewer], u.id);
        return answerJson(res, 200, json{{"status", "ok"}});
    }
    // A private account only gets the pending flag and the lists stay as they are; asking again
    // answers "requested" again. A viewer who already follows it skips this branch.
    if (u.isPrivate && !u.followedByViewer) {
        u.requestedByViewer = true;
        return answerJson(res, 200, json{{"result", "requested"}, {"status", "ok"}});
    }
    // The guard keeps a repeated follow from inserting the viewer twice. Inserting at the front
    // turns followers b, a into v, b, a. A fixed followerCount or followingCount is not adjusted,
    // so it reads the same after a follow.
    if (!u.followedByViewer) {
        u.followedByViewer = true;
        u.requestedByViewer = false;
        followers[u.id].insert(followers[u.id].begin(), viewer);
        following[viewer].insert(following[viewer].begin(), u.id);
    }
    answerJson(res, 200, json{{"status", "ok"}});
}

} // namespace testing_support
