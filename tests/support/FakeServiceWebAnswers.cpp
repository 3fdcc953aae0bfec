// The web host: the JSON shapes of users, posts and pages, the GraphQL answers, search, the post
// and comments pages and the sign-in page.
#include "FakeServiceComments.h"
#include "FakeServiceImpl.h"

namespace testing_support {

// A count set on the user wins over the number of stored posts, so a test can claim 1000 posts
// while storing three. Without either, the count is 0.
int64_t FakeService::Impl::mediaCountOf(const FakeUser& user) const {
    if (user.mediaCount)
        return *user.mediaCount;
    const auto it = userPosts.find(user.id);
    return it == userPosts.end() ? 0 : int64_t(it->second.size());
}

// Looks the key up with find, so a missing key counts as 0 and adds no entry to the map.
int64_t FakeService::Impl::listSize(const std::map<std::string, std::vector<std::string>>& lists, const std::string& key) const {
    const auto it = lists.find(key);
    return it == lists.end() ? 0 : int64_t(it->second.size());
}

int64_t FakeService::Impl::followerCountOf(const FakeUser& user) const {
    return user.followerCount ? *user.followerCount : listSize(followers, user.id);
}

int64_t FakeService::Impl::followingCountOf(const FakeUser& user) const {
    return user.followingCount ? *user.followingCount : listSize(following, user.id);
}

int64_t FakeService::Impl::likeCountOf(const FakePost& post) const {
    return post.likeCount ? *post.likeCount : listSize(likes, post.id);
}

// Follows the same rule as likeCountOf but does its own lookup, because comments holds FakeComment
// objects and not the id lists that listSize takes.
int64_t FakeService::Impl::commentCountOf(const FakePost& post) const {
    if (post.commentCount)
        return *post.commentCount;
    const auto it = comments.find(post.id);
    return it == comments.end() ? 0 : int64_t(it->second.size());
}

// The size appears twice in the name: user "7" at 150 gives "/media/avatars/7_s150x150.jpg" after
// the base.
std::string FakeService::Impl::avatarUrl(const std::string& userId, int size) const {
    return base + "/media/avatars/" + userId + "_s" + std::to_string(size) + "x" + std::to_string(size) + ".jpg";
}

std::string FakeService::Impl::thumbnailUrl(const std::string& mediaId) const {
    return base + "/media/s640x640/" + mediaId + "_n.jpg";
}

// Decides whether a user's posts and relations are shown to this viewer; no viewer means not
// signed in. The listing finders use it to empty a list, and visiblePostByCode uses it to hide a
// post.
bool FakeService::Impl::canSeeContentOf(const FakeUser& user, const std::optional<std::string>& viewer) const {
    // For a public account, hasBlockedViewer hides the content from whoever is signed in, while a
    // request without a viewer still sees it.
    if (!user.isPrivate)
        return !user.hasBlockedViewer || !viewer;
    // followedByViewer is a flag on the user, not a lookup in the following lists, so it opens a
    // private account to every signed-in viewer alike.
    return viewer && (*viewer == user.id || user.followedByViewer);
}

// The short form of a user inside posts, lists of likes and relations.
json FakeService::Impl::userNode(const FakeUser& user) const {
    return json{{"id", user.id},
                {"username", user.username},
                {"full_name", user.fullName},
                {"profile_pic_url", avatarUrl(user.id, 150)},
                {"is_private", user.isPrivate},
                {"is_verified", user.isVerified},
                {"followed_by_viewer", user.followedByViewer},
                {"requested_by_viewer", user.requestedByViewer}};
}

// An id with no stored user still gets a node, so lists may name users that were never added: "42"
// becomes "user42". That short node has no is_verified, is_private or full_name, so code reading
// those keys must supply a default.
json FakeService::Impl::userNodeById(const std::string& id) const {
    const auto it = users.find(id);
    if (it != users.end())
        return userNode(it->second);
    return json{{"id", id}, {"username", "user" + id}, {"profile_pic_url", avatarUrl(id, 150)}};
}

// The slide's shortcode is the post's plus the last four characters of the slide id, or the whole
// id when it is shorter: slide "12345678" in post "AbC" gives "AbC5678". Empty URLs are replaced
// by ones made from the slide id.
json FakeService::Impl::slideNode(const FakeSlide& slide, const FakePost& post) const {
    json n{{"__typename", slide.isVideo ? "GraphVideo" : "GraphImage"},
           {"id", slide.id},
           {"shortcode", shortcodeFor(post) + slide.id.substr(slide.id.size() > 4 ? slide.id.size() - 4 : 0)},
           {"dimensions", {{"height", slide.height}, {"width", slide.width}}},
           {"display_url", slide.displayUrl.empty() ? displayUrl(slide.id) : slide.displayUrl},
           {"is_video", slide.isVideo}};
    if (slide.isVideo) {
        n["video_url"] = slide.videoUrl.empty() ? videoUrl(slide.id) : slide.videoUrl;
        n["video_view_count"] = 0;
    }
    return n;
}

// A post without its own shortcode gets one computed from its id, so nodes and envelopes built
// through here agree on the code.
std::string FakeService::Impl::shortcodeFor(const FakePost& post) const {
    return post.shortcode.empty() ? FakeService::shortcodeForId(post.id) : post.shortcode;
}

// Builds the JSON of a post in two forms. With details set, as servePostDetails asks, it adds the
// full owner, the location and viewer_has_liked and ignores the pagesOmit flags. Without it, as in
// the listings, the owner is cut down to id and username, and those flags can hold back the video
// URL and the slides.
json FakeService::Impl::postNode(const FakePost& post, bool details) const {
    const bool isVideo = post.kind == FakeMediaKind::video;
    // The first match wins: the post's own URL, then for a sidecar with slides the first slide's
    // URL or one made from that slide's id, then one made from the post id.
    const std::string display = !post.displayUrl.empty() ? post.displayUrl
                                : (post.kind == FakeMediaKind::sidecar && !post.slides.empty())
                                    ? (post.slides.front().displayUrl.empty() ? displayUrl(post.slides.front().id)
                                                                              : post.slides.front().displayUrl)
                                    : displayUrl(post.id);
    json n;
    // The override changes only the type name. is_video and the video and slide fields still
    // follow kind, so a test can send an unknown type name with otherwise normal data.
    n["__typename"] = post.typenameOverride.empty() ? typenameOf(post.kind) : post.typenameOverride;
    n["id"] = post.id;
    n["shortcode"] = shortcodeFor(post);
    n["dimensions"] = {{"height", post.height}, {"width", post.width}};
    n["display_url"] = display;
    // Without this flag both thumbnail keys are absent, not null or empty, which lets a test cover
    // nodes that lack them.
    if (post.hasThumbnailSrc) {
        const std::string thumb = post.thumbnailSrc.empty() ? thumbnailUrl(post.id) : post.thumbnailSrc;
        n["thumbnail_src"] = thumb;
        json resources = json::array();
        for (int size : {150, 240, 320, 480, 640})
            resources.push_back({{"src", base + "/media/s" + std::to_string(size) + "x" + std::to_string(size) +
                                             "/" + post.id + "_n.jpg"},
                                 {"config_width", size},
                                 {"config_height", size}});
        n["thumbnail_resources"] = resources;
    }
    n["is_video"] = isVideo;
    // A post without a caption gets an empty edges array and not an edge with empty text.
    json captionEdges = json::array();
    if (!post.caption.empty())
        captionEdges.push_back({{"node", {{"text", post.caption}}}});
    n["edge_media_to_caption"] = {{"edges", captionEdges}};
    n["edge_media_to_comment"] = {{"count", commentCountOf(post)}};
    n["comments_disabled"] = false;
    n["taken_at_timestamp"] = post.takenAt;
    // The same number goes out under two keys, so a reader of either one sees the same likes.
    n["edge_liked_by"] = {{"count", likeCountOf(post)}};
    n["edge_media_preview_like"] = {{"count", likeCountOf(post)}};
    if (isVideo) {
        if (details || !post.pagesOmitVideoUrl)
            n["video_url"] = post.videoUrl.empty() ? videoUrl(post.id) : post.videoUrl;
        n["video_view_count"] = post.videoViews;
    }
    if (post.kind == FakeMediaKind::sidecar && (details || !post.pagesOmitSlides)) {
        json edges = json::array();
        for (const auto& slide : post.slides)
            edges.push_back({{"node", slideNode(slide, post)}});
        n["edge_sidecar_to_children"] = {{"edges", edges}};
    }
    const auto owner = users.find(post.ownerId);
    // The owner may be missing from users. The detailed form then carries only the id, and the
    // short form leaves out the username. A short node whose post has no ownerId gets no owner key
    // at all.
    if (details) {
        if (owner != users.end()) {
            json o = userNode(owner->second);
            o["is_unpublished"] = false;
            o["edge_owner_to_timeline_media"] = {{"count", mediaCountOf(owner->second)}};
            o["edge_followed_by"] = {{"count", followerCountOf(owner->second)}};
            n["owner"] = o;
        } else {
            n["owner"] = {{"id", post.ownerId}};
        }
        if (!post.locationId.empty()) {
            const auto place = locations.find(post.locationId);
            // A locationId with no stored location leaves the key out and does not fail.
            if (place != locations.end())
                n["location"] = {{"id", place->second.id}, {"has_public_page", true},
                                 {"name", place->second.name}, {"slug", lower(place->second.shortName)}};
        }
        n["viewer_has_liked"] = false;
    } else if (!post.ownerId.empty()) {
        json o{{"id", post.ownerId}};
        if (owner != users.end())
            o["username"] = owner->second.username;
        n["owner"] = o;
    }
    return n;
}

// A page of a connection: "count", "page_info", "edges". Cursors are opaque: they name the
// list and the last item delivered, so a page after newer items were added continues where
// the previous page ended.
std::optional<json> FakeService::Impl::page(const std::vector<std::string>& keys, const std::string& scope, const json& after, const json& first, int64_t count, const std::function<json(const std::string&)>& node, std::string& error) const {
    // Index of the first key to deliver. A null or empty cursor leaves it at 0, the first page.
    size_t start = 0;
    if (!after.is_null()) {
        if (!after.is_string()) {
            error = "invalid cursor";
            return std::nullopt;
        }
        const std::string cursor = after.get<std::string>();
        if (!cursor.empty()) {
            const auto decoded = unbase64Url(cursor);
            // The newline after the scope makes the match exact: without it, a cursor of scope
            // "u12" would pass for the list "u1". A cursor taken from another list is refused as
            // invalid.
            const std::string prefix = scope + "\n";
            if (!decoded || !startsWith(*decoded, prefix)) {
                error = "invalid cursor";
                return std::nullopt;
            }
            // What follows the scope is the last delivered key, a newline and the offset after it.
            // Scope "u7" with a first page of 12 ending in post 42 was encoded from "u7", "42" and
            // "12" on three lines.
            const std::string rest = decoded->substr(prefix.size());
            const auto nl = rest.find('\n');
            const std::string lastKey = rest.substr(0, nl);
            size_t offset = 0;
            try {
                offset = nl == std::string::npos ? 0 : size_t(std::stoull(rest.substr(nl + 1)));
            } catch (const std::exception&) {
                error = "invalid cursor";
                return std::nullopt;
            }
            const auto found = std::find(keys.begin(), keys.end(), lastKey);
            // The key decides and the offset is only the fallback. If one newer post was put in
            // front, post 42 moved from index 11 to 12, so the next page starts at 13 and repeats
            // nothing. If post 42 was removed, the page starts at offset 12, cut to the list's
            // length.
            start = found != keys.end() ? size_t(found - keys.begin()) + 1 : std::min(offset, keys.size());
        }
    }
    // The size may come as a number or as text. A missing or null value gives 12, 80 is cut to 50,
    // a negative number becomes 0, and text that atoi cannot read also gives 0.
    int size = kDefaultPageSize;
    if (first.is_number_integer() || first.is_number_float())
        size = std::clamp(int(first.get<double>()), 0, kMaxPageSize);
    else if (first.is_string())
        size = std::clamp(std::atoi(first.get<std::string>().c_str()), 0, kMaxPageSize);
    json edges = json::array();
    size_t end = std::min(keys.size(), start + size_t(size));
    for (size_t i = start; i < end; ++i)
        edges.push_back({{"node", node(keys[i])}});
    // Depends on the keys alone and not on count, so a count set higher than the stored list does
    // not promise pages that cannot be delivered.
    const bool hasNext = end < keys.size();
    json cursor = nullptr;
    // The cursor names the last key before end, so it needs end above 0. A first page of size 0
    // over a filled list reports a next page with a null cursor.
    if (hasNext && end > 0)
        cursor = base64Url(scope + "\n" + keys[end - 1] + "\n" + std::to_string(end));
    return json{{"count", count},
                {"page_info", {{"has_next_page", hasNext}, {"end_cursor", cursor}}},
                {"edges", edges}};
}

// An absent name, an explicit null and variables that are not an object all come back as null,
// which page reads as no cursor or the default size.
json FakeService::Impl::variable(const json& vars, const char* name) {
    if (vars.is_object() && vars.contains(name))
        return vars.at(name);
    return nullptr;
}

// Whole numbers become text, so an id sent as 7 or as "7" finds the same entry. Other types give
// an empty string.
std::string FakeService::Impl::textVariable(const json& vars, const char* name) {
    const json v = variable(vars, name);
    if (v.is_string())
        return v.get<std::string>();
    if (v.is_number_integer())
        return std::to_string(v.get<int64_t>());
    return {};
}

// Common start of the post listings: it fills keys, scope and node, and the finder then sets
// envelope and, where needed, a different count. Null keys mean an empty list. The ids must exist
// in posts, because node uses at, which throws otherwise. node also holds this, so the listing
// must not outlive the service.
GraphqlListing FakeService::Impl::postsListing(const std::vector<std::string>* keys, std::string scope) {
    GraphqlListing l;
    if (keys)
        l.keys = *keys;
    l.scope = std::move(scope);
    l.count = int64_t(l.keys.size());
    l.node = [this](const std::string& key) { return postNode(posts.at(key), false); };
    return l;
}

GraphqlListing FakeService::Impl::userPostsListing(const Exchange& ex, const json& vars) {
    const std::string id = textVariable(vars, "id");
    const auto user = users.find(id);
    if (user == users.end())
        return GraphqlListing::missing("user");
    const auto list = userPosts.find(id);
    // The test for list end also guards the dereference in the next line, since a user may have no
    // stored posts.
    const bool visible = canSeeContentOf(user->second, ex.viewerId) && list != userPosts.end();
    GraphqlListing l = postsListing(visible ? &list->second : nullptr, "u" + id);
    // The count stays even when the posts are hidden: a private account with 5 posts answers a
    // stranger with count 5 and no edges, so a client can tell it from an empty account.
    l.count = mediaCountOf(user->second);
    l.envelope = [](json page) { return json{{"user", {{"edge_owner_to_timeline_media", std::move(page)}}}}; };
    return l;
}

GraphqlListing FakeService::Impl::hashtagPostsListing(const Exchange&, const json& vars) {
    const std::string name = textVariable(vars, "tag_name");
    // The name is matched exactly as sent, with no lowercasing, unlike in serveSearch.
    const auto tag = hashtags.find(name);
    if (tag == hashtags.end())
        return GraphqlListing::missing("hashtag");
    const auto list = hashtagPosts.find(name);
    GraphqlListing l = postsListing(list != hashtagPosts.end() ? &list->second : nullptr, "t" + name);
    // The tag's own count wins; otherwise the length that postsListing stored stays.
    l.count = tag->second.mediaCount.value_or(l.count);
    // The closure keeps its own copy of the tag, so it does not depend on the iterator once this
    // method returns.
    l.envelope = [this, t = tag->second](json page) {
        return json{{"hashtag",
                     {{"id", t.id},
                      {"name", t.name},
                      {"allow_following", true},
                      {"is_following", false},
                      {"profile_pic_url", displayUrl("tag" + t.id)},
                      {"edge_hashtag_to_media", std::move(page)},
                      {"edge_hashtag_to_top_posts", {{"edges", json::array()}}}}}};
    };
    return l;
}

GraphqlListing FakeService::Impl::locationPostsListing(const Exchange&, const json& vars) {
    const std::string id = textVariable(vars, "id");
    const auto place = locations.find(id);
    if (place == locations.end())
        return GraphqlListing::missing("location");
    const auto list = locationPosts.find(id);
    // The leading "l" keeps location cursors apart from those of users ("u") and hashtags ("t"),
    // even where the ids are equal.
    GraphqlListing l = postsListing(list != locationPosts.end() ? &list->second : nullptr, "l" + id);
    l.count = place->second.mediaCount.value_or(l.count);
    l.envelope = [p = place->second](json page) {
        return json{{"location",
                     {{"id", p.id},
                      {"name", p.name},
                      {"has_public_page", true},
                      {"lat", p.lat},
                      {"lng", p.lng},
                      {"slug", lower(p.shortName)},
                      {"edge_location_to_media", std::move(page)},
                      {"edge_location_to_top_posts", {{"count", 0}, {"edges", json::array()}}}}}};
    };
    return l;
}

GraphqlListing FakeService::Impl::feedListing(const Exchange& ex, const json&) {
    // Reads viewerId without a check, which holds because the table in serveGraphql marks the feed
    // as needing login and tests that before calling. The posts are the same for each viewer, but
    // the viewer's id in the scope ties a cursor to that viewer.
    GraphqlListing l = postsListing(&feedPosts, "f" + *ex.viewerId);
    json viewer{{"id", *ex.viewerId}};
    const auto me = users.find(*ex.viewerId);
    if (me != users.end()) {
        viewer["username"] = me->second.username;
        viewer["profile_pic_url"] = avatarUrl(me->second.id, 150);
    }
    // mutable lets the closure write the page into its own copy of viewer.
    l.envelope = [viewer](json page) mutable {
        viewer["edge_web_feed_timeline"] = std::move(page);
        return json{{"user", viewer}};
    };
    return l;
}

// Serves both directions of following. The flag picks the map, the scope prefix, the count and the
// envelope key, and these four must stay in step.
GraphqlListing FakeService::Impl::relationsListing(const Exchange& ex, const json& vars, bool isFollowers) {
    const std::string id = textVariable(vars, "id");
    const auto user = users.find(id);
    if (user == users.end())
        return GraphqlListing::missing("user");
    const auto& lists = isFollowers ? followers : following;
    const auto list = lists.find(id);
    GraphqlListing l;
    // A hidden account keeps its count but lists nobody, as in userPostsListing.
    if (canSeeContentOf(user->second, ex.viewerId) && list != lists.end())
        l.keys = list->second;
    l.scope = (isFollowers ? "fr" : "fg") + id;
    l.count = isFollowers ? followerCountOf(user->second) : followingCountOf(user->second);
    l.node = [this](const std::string& uid) { return userNodeById(uid); };
    l.envelope = [isFollowers](json page) {
        return json{{"user", {{isFollowers ? "edge_followed_by" : "edge_follow", std::move(page)}}}};
    };
    return l;
}

// Lists the likes or the comments of a post found by shortcode. Likes use user ids as keys and
// comments use comment ids, so each branch sets its own node function; the envelope is shared
// apart from the name of its edge.
GraphqlListing FakeService::Impl::reactionsListing(const Exchange&, const json& vars, bool isLikes) {
    const std::string code = textVariable(vars, "shortcode");
    const auto id = codeToId.find(code);
    if (id == codeToId.end())
        return GraphqlListing::missing("shortcode_media");
    const FakePost& post = posts.at(id->second);
    GraphqlListing l;
    if (isLikes) {
        const auto list = likes.find(post.id);
        if (list != likes.end())
            l.keys = list->second;
        l.scope = "lk" + code;
        l.count = likeCountOf(post);
        l.node = [this](const std::string& uid) { return userNodeById(uid); };
    } else {
        // page asks for nodes by key, so this map leads from a comment id back to its comment. The
        // shared pointer lets copies of the node function share one map. Its values point into
        // comments, so that list must not change while the listing is in use. Comment ids must be
        // unique within a post: of two equal ones, both edges would show the later comment.
        auto byId = std::make_shared<std::map<std::string, const FakeComment*>>();
        const auto list = comments.find(post.id);
        if (list != comments.end())
            for (const auto& c : list->second) {
                l.keys.push_back(c.id);
                (*byId)[c.id] = &c;
            }
        l.scope = "cm" + code;
        l.count = commentCountOf(post);
        l.node = [this, byId](const std::string& cid) {
            // The author may be a user who was never stored. userNodeById then gives a node
            // without is_verified, hence the default of false below.
            const FakeComment& c = *byId->at(cid);
            json owner = userNodeById(c.ownerId);
            return json{{"id", c.id},
                        {"text", c.text},
                        {"created_at", c.createdAt},
                        {"did_report_as_spam", false},
                        {"owner",
                         {{"id", owner["id"]},
                          {"is_verified", owner.value("is_verified", false)},
                          {"profile_pic_url", owner["profile_pic_url"]},
                          {"username", owner["username"]}}},
                        {"viewer_has_liked", false}};
        };
    }
    // Takes the id and shortcode by value, so the closure keeps no reference to the post.
    l.envelope = [isLikes, postId = post.id, shortcode = shortcodeFor(post)](json page) {
        return json{{"shortcode_media",
                     {{"id", postId}, {"shortcode", shortcode}, {isLikes ? "edge_liked_by" : "edge_media_to_comment", std::move(page)}}}};
    };
    return l;
}

// Answers a query in a fixed order: variables that are not an object, then an unknown hash, each
// give 400; then comes the login check; only then does the finder run. The finder returns the
// whole list, page cuts out the part asked for, and envelope wraps it under the key the query
// expects.
void FakeService::Impl::serveGraphql(Exchange& ex, httplib::Response& res) {
    // Query hash -> whether it needs a signed-in viewer, the variables that page it, and the finder
    // that gives its list and envelope.
    struct Query {
        const char* hash;
        bool needsLogin;
        const char* afterVariable;
        const char* firstVariable;
        std::function<GraphqlListing(Impl&, const Exchange&, const json&)> listing;
    };
    // Built once and shared by all instances, so the entries take the Impl as an argument and
    // capture none. A new query needs a row here with the names of its two paging variables; the
    // feed's differ from the others.
    static const std::vector<Query> table = {
        {fake_query_hash::userPosts, false, "after", "first", &Impl::userPostsListing},
        {fake_query_hash::hashtagPosts, false, "after", "first", &Impl::hashtagPostsListing},
        {fake_query_hash::locationPosts, false, "after", "first", &Impl::locationPostsListing},
        {fake_query_hash::feed, true, "fetch_media_item_cursor", "fetch_media_item_count", &Impl::feedListing},
        {fake_query_hash::followers, true, "after", "first", [](Impl& i, const Exchange& e, const json& v) { return i.relationsListing(e, v, true); }},
        {fake_query_hash::following, true, "after", "first", [](Impl& i, const Exchange& e, const json& v) { return i.relationsListing(e, v, false); }},
        {fake_query_hash::likes, true, "after", "first", [](Impl& i, const Exchange& e, const json& v) { return i.reactionsListing(e, v, true); }},
        {fake_query_hash::comments, true, "after", "first", [](Impl& i, const Exchange& e, const json& v) { return i.reactionsListing(e, v, false); }},
    };

    const FakeRequest& r = ex.record;
    const json& vars = r.variables;
    if (!vars.is_object())
        return answerFail(res, 400, "invalid variables");
    const auto query = std::find_if(table.begin(), table.end(), [&](const Query& q) { return r.queryHash == q.hash; });
    if (query == table.end())
        return answerFail(res, 400, "invalid query_hash");
    // Must come before the finder runs, because feedListing dereferences viewerId.
    if (query->needsLogin && !ex.viewerId)
        return requireLogin(res);
    const GraphqlListing listing = query->listing(*this, ex, vars);
    json data;
    if (listing.missingKey.empty()) {
        std::string error;
        const auto p = page(listing.keys, listing.scope, variable(vars, query->afterVariable),
                            variable(vars, query->firstVariable), listing.count, listing.node, error);
        if (!p)
            return answerFail(res, 400, error);
        data = listing.envelope(*p);
    } else {
        // An unknown user, tag, place or post is not an HTTP error: the answer is 200 with, for
        // example, "user" set to null.
        data = json{{listing.missingKey, nullptr}};
    }
    answerJson(res, 200, json{{"data", data}, {"status", "ok"}});
}

// Results registered for a query replace the computed ones entirely. Otherwise users, hashtags and
// places are searched for the text, and either way the same code below turns ids into JSON.
void FakeService::Impl::serveSearch(Exchange& ex, httplib::Response& res) {
    // The lookup uses the trimmed, lowercased text, so keys in searchResults must have that form
    // to be found: " Sun " looks for "sun".
    const std::string query = lower(trim(ex.record.param("query")));
    FakeSearchResults results;
    const auto explicitResults = searchResults.find(query);
    if (explicitResults != searchResults.end()) {
        results = explicitResults->second;
    } else if (!query.empty()) {
        // The '#' is dropped only for the computed search; registered results are looked up with
        // it. A lone "#" leaves an empty needle, which matches everything up to the limits of 30
        // users, 10 hashtags and 10 places.
        const std::string needle = query[0] == '#' ? query.substr(1) : query;
        // One counter runs through all three kinds, giving a single ranking: with two users found,
        // they get 0 and 1 and the first hashtag gets 2. It moves on only when an entry is added.
        int position = 0;
        for (const auto& [id, u] : users)
            if (lower(u.username).find(needle) != std::string::npos ||
                lower(u.fullName).find(needle) != std::string::npos)
                if (results.users.size() < 30)
                    results.users.emplace_back(position++, id);
        for (const auto& [name, tag] : hashtags)
            if (lower(name).find(needle) != std::string::npos && results.hashtags.size() < 10)
                results.hashtags.emplace_back(position++, name);
        for (const auto& [id, place] : locations)
            if (lower(place.name).find(needle) != std::string::npos && results.places.size() < 10)
                results.places.emplace_back(position++, id);
    }
    json usersJson = json::array();
    for (const auto& [position, id] : results.users) {
        const auto u = users.find(id);
        // Registered results may name ids that are not stored. They are skipped and the others
        // keep their positions, so gaps can appear; hashtags and places below work the same way.
        if (u == users.end())
            continue;
        usersJson.push_back({{"position", position},
                             {"user",
                              {{"pk", u->second.id},
                               {"username", u->second.username},
                               {"full_name", u->second.fullName},
                               {"is_private", u->second.isPrivate},
                               {"profile_pic_url", avatarUrl(u->second.id, 150)},
                               {"is_verified", u->second.isVerified},
                               {"follower_count", followerCountOf(u->second)},
                               {"byline", std::to_string(followerCountOf(u->second)) + " followers"},
                               {"friendship_status",
                                {{"following", u->second.followedByViewer},
                                 {"is_private", u->second.isPrivate},
                                 {"outgoing_request", u->second.requestedByViewer}}}}}});
    }
    json tagsJson = json::array();
    for (const auto& [position, name] : results.hashtags) {
        const auto tag = hashtags.find(name);
        if (tag == hashtags.end())
            continue;
        tagsJson.push_back({{"position", position},
                            {"hashtag",
                             {{"name", tag->second.name},
                              {"id", idValue(tag->second.id)},
                              {"media_count", tag->second.mediaCount.value_or(listSize(hashtagPosts, name))},
                              {"search_result_subtitle", "posts"}}}});
    }
    json placesJson = json::array();
    for (const auto& [position, id] : results.places) {
        const auto place = locations.find(id);
        if (place == locations.end())
            continue;
        placesJson.push_back({{"position", position},
                              {"place",
                               {{"location", placeLocation(place->second)},
                                {"title", place->second.name},
                                {"subtitle", place->second.address},
                                {"media_bundles", json::array()},
                                {"slug", lower(place->second.shortName)}}}});
    }
    answerJson(res, 200, json{{"users", usersJson},
                              {"places", placesJson},
                              {"hashtags", tagsJson},
                              {"has_more", results.hasMore},
                              {"rank_token", "0.0"},
                              {"clear_client_cache", false},
                              {"status", "ok"}});
}

// Returns null both for an unknown code and for a post the viewer may not see, so callers give the
// same 404 and do not reveal that a hidden post exists. A post whose owner is not stored counts as
// visible. The pointer leads into posts and holds only while that entry stays.
const FakePost* FakeService::Impl::visiblePostByCode(const std::string& code, const std::optional<std::string>& viewer) const {
    const auto id = codeToId.find(code);
    if (id == codeToId.end())
        return nullptr;
    const FakePost& post = posts.at(id->second);
    const auto owner = users.find(post.ownerId);
    if (owner != users.end() && !canSeeContentOf(owner->second, viewer))
        return nullptr;
    return &post;
}

void FakeService::Impl::servePostDetails(Exchange& ex, httplib::Response& res) {
    // The shortcode is the second segment, as in "/p/CODE/", so the request must have at least two
    // segments before it gets here.
    const FakePost* post = visiblePostByCode(ex.segments[1], ex.viewerId);
    if (!post)
        return answerHtml(res, 404, kNotFoundPage);
    answerJson(res, 200, json{{"graphql", {{"shortcode_media", postNode(*post, true)}}}});
}

void FakeService::Impl::servePostPage(Exchange& ex, httplib::Response& res, bool commentsPage) {
    const FakePost* post = visiblePostByCode(ex.segments[1], ex.viewerId);
    if (!post)
        return answerHtml(res, 404, kNotFoundPage);
    const auto owner = users.find(post->ownerId);
    // Falls back to the owner's id, so the link and the title are never built from a missing user.
    const std::string ownerName = owner != users.end() ? owner->second.username : post->ownerId;
    std::string body = "<article><header><a href=\"/" + htmlEscape(ownerName) + "/\">" + htmlEscape(ownerName) +
                       "</a></header><img src=\"" + htmlEscape(displayUrl(post->id)) + "\" width=\"320\">";
    if (!post->caption.empty())
        body += "<p>" + htmlEscape(post->caption) + "</p>";
    if (commentsPage) {
        body += "<ul>";
        const auto list = comments.find(post->id);
        if (list != comments.end())
            for (const auto& c : list->second) {
                const auto author = users.find(c.ownerId);
                const std::string name = author != users.end() ? author->second.username : c.ownerId;
                body += "<li><a href=\"/" + htmlEscape(name) + "/\">" + htmlEscape(name) + "</a> " +
                        htmlEscape(c.text) + "</li>";
            }
        body += "</ul>";
        // The extras are added as markup, without escaping here. They get the comments, or an
        // empty list when none are stored, and a lookup that turns a user id into a username or
        // gives the id back.
        body += fakeCommentsPageExtras(*post, ownerName, list != comments.end() ? list->second : std::vector<FakeComment>{},
                                       [&](const std::string& id) { return users.count(id) ? users.at(id).username : id; }, base);
    }
    body += "</article>";
    // The name goes in raw because htmlPage escapes the title; escaping it here as well would show
    // "&amp;" as text.
    answerHtml(res, 200, htmlPage(ownerName + " on Instagram", body));
}

// Tries the page forms in turn: the index, a profile, a hashtag, a location. Whatever matches
// none, including a profile path with an unknown name, ends at the 404 below.
void FakeService::Impl::servePage(Exchange& ex, httplib::Response& res) {
    const auto& s = ex.segments;
    if (ex.record.path == "/") {
        std::string body = "<h1>Vistrel fake service</h1><ul>";
        // The index links only users whose count is above 0. A count set on the user is enough,
        // even with no posts stored.
        for (const auto& [id, u] : users)
            if (mediaCountOf(u) > 0)
                body += "<li><a href=\"/" + htmlEscape(u.username) + "/\">" + htmlEscape(u.username) + "</a></li>";
        body += "</ul>";
        return answerHtml(res, 200, htmlPage("Instagram", body));
    }
    // A path ending in a slash has an empty last segment, so "/name/" matches as "name" and "",
    // while "/name" does not and gets the 404. The username is compared exactly, case included.
    if (s.size() == 2 && s[1].empty()) {
        for (const auto& [id, u] : users)
            if (u.username == s[0])
                return answerHtml(res, 200,
                                  htmlPage(u.fullName + " (@" + u.username + ")",
                                           "<h1>" + htmlEscape(u.username) + "</h1><p>" +
                                               htmlEscape(u.biography) + "</p>"));
    }
    if (s.size() == 4 && s[0] == "explore" && s[1] == "tags" && hashtags.count(s[2]))
        return answerHtml(res, 200, htmlPage("#" + s[2], "<h1>#" + htmlEscape(s[2]) + "</h1>"));
    // Takes four segments or more, so a slug may follow the id: "/explore/locations/5/" has four
    // and "/explore/locations/5/some-place/" has five. The slug itself is not checked.
    if (s.size() >= 4 && s[0] == "explore" && s[1] == "locations" && locations.count(s[2]))
        return answerHtml(res, 200, htmlPage(locations.at(s[2]).name, "<h1>" + htmlEscape(locations.at(s[2]).name) + "</h1>"));
    answerHtml(res, 404, kNotFoundPage);
}

} // namespace testing_support
