#pragma once

// The fake service's state and the members that answer, shared by the files that define them:
// FakeService.cpp (start, stop, handling, data set changes), FakeServiceRequests.cpp (request
// records, matching, latches, overrides), FakeServiceWebAnswers.cpp (the web host's GraphQL and
// pages, and the JSON shapes), FakeServiceApiAnswers.cpp (the mobile API) and FakeServiceMedia.cpp.
#include "FakeService.h"
#include "FakeServiceText.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace testing_support {

using namespace fake_service;

// A request being answered: its record plus what routing needs.
struct Exchange {
    FakeRequest record;
    std::vector<std::string> segments;
    std::optional<std::string> viewerId;  // the account of a valid session
};

// What a GraphQL query lists: the keys of its items, the cursor scope, the total count, an item's
// node and the envelope around the page; or, when its owner is not found, the key answered as null.
struct GraphqlListing {
    std::vector<std::string> keys;
    std::string scope;
    int64_t count = 0;
    std::function<json(const std::string&)> node;
    std::function<json(json page)> envelope;
    std::string missingKey;

    static GraphqlListing missing(std::string key) {
        GraphqlListing l;
        l.missingKey = std::move(key);
        return l;
    }
};

struct FakeService::Impl {
    FakeService* owner = nullptr;
    Options options;
    httplib::Server server;
    std::thread listener;
    int port = 0;
    std::string base;

    // Stop handling: delays wake up, latches are abandoned.
    std::mutex stopMutex;
    std::condition_variable stopCv;
    bool stopping = false;
    std::set<std::shared_ptr<FakeLatch>> heldLatches;

    mutable std::mutex dataMutex;
    std::map<std::string, FakeUser> users;
    std::map<std::string, std::vector<std::string>> userPosts;
    std::map<std::string, FakeHashtag> hashtags;  // by name
    std::map<std::string, std::vector<std::string>> hashtagPosts;
    std::map<std::string, FakeLocation> locations;
    std::map<std::string, std::vector<std::string>> locationPosts;
    std::map<std::string, FakePost> posts;
    std::map<std::string, std::string> codeToId;
    std::map<std::string, std::pair<int, int>> mediaSizes;  // post and slide ids
    std::set<std::string> goneMedia;
    std::vector<std::string> feedPosts;
    std::map<std::string, std::vector<std::string>> followers;
    std::map<std::string, std::vector<std::string>> following;
    std::map<std::string, std::vector<std::string>> likes;
    std::map<std::string, std::vector<FakeComment>> comments;
    std::map<std::string, FakeSearchResults> searchResults;
    std::map<std::string, FakeSession> sessions;
    struct OverrideEntry {
        int id;
        FakeOverride override;
        int seen = 0;
        int applied = 0;
    };
    std::vector<OverrideEntry> overrides;
    int nextOverrideId = 1;

    mutable std::mutex logMutex;
    std::vector<FakeRequest> log;
    int64_t nextSequence = 1;

    // ---- lifecycle (FakeService.cpp) ----

    void start();
    void stop();
    bool isStopping();

    // ---- request handling (FakeService.cpp; describe and pickOverride in FakeServiceRequests.cpp) ----

    void handle(const httplib::Request& req, httplib::Response& res);
    Exchange describe(const httplib::Request& req);
    std::optional<FakeOverride> pickOverride(const FakeRequest& record);
    void route(Exchange& ex, httplib::Response& res);

    // ---- JSON shapes (dataMutex held; FakeServiceWebAnswers.cpp) ----

    int64_t mediaCountOf(const FakeUser& user) const;
    int64_t listSize(const std::map<std::string, std::vector<std::string>>& lists, const std::string& key) const;
    int64_t followerCountOf(const FakeUser& user) const;
    int64_t followingCountOf(const FakeUser& user) const;
    int64_t likeCountOf(const FakePost& post) const;
    int64_t commentCountOf(const FakePost& post) const;
    std::string avatarUrl(const std::string& userId, int size) const;
    std::string displayUrl(const std::string& mediaId) const { return base + "/media/e35/" + mediaId + "_n.jpg"; }
    std::string thumbnailUrl(const std::string& mediaId) const;
    std::string videoUrl(const std::string& mediaId) const { return base + "/media/v/" + mediaId + "_n.mp4"; }

    bool canSeeContentOf(const FakeUser& user, const std::optional<std::string>& viewer) const;

    // The short form of a user inside posts, lists of likes and relations.
    json userNode(const FakeUser& user) const;
    json userNodeById(const std::string& id) const;
    json slideNode(const FakeSlide& slide, const FakePost& post) const;
    std::string shortcodeFor(const FakePost& post) const;
    json postNode(const FakePost& post, bool details) const;

    // A page of a connection: "count", "page_info", "edges". Cursors are opaque: they name the
    // list and the last item delivered, so a page after newer items were added continues where
    // the previous page ended.
    std::optional<json> page(const std::vector<std::string>& keys, const std::string& scope, const json& after,
                             const json& first, int64_t count, const std::function<json(const std::string&)>& node,
                             std::string& error) const;
    static json variable(const json& vars, const char* name);
    static std::string textVariable(const json& vars, const char* name);

    // ---- endpoints (dataMutex held): the web host in FakeServiceWebAnswers.cpp, the mobile API in FakeServiceApiAnswers.cpp ----

    void serveGraphql(Exchange& ex, httplib::Response& res);
    // Posts by key (none for no list), counted by the list unless the caller says otherwise.
    GraphqlListing postsListing(const std::vector<std::string>* keys, std::string scope);
    GraphqlListing userPostsListing(const Exchange& ex, const json& vars);
    GraphqlListing hashtagPostsListing(const Exchange& ex, const json& vars);
    GraphqlListing locationPostsListing(const Exchange& ex, const json& vars);
    GraphqlListing feedListing(const Exchange& ex, const json& vars);
    GraphqlListing relationsListing(const Exchange& ex, const json& vars, bool isFollowers);
    GraphqlListing reactionsListing(const Exchange& ex, const json& vars, bool isLikes);
    void requireLogin(httplib::Response& res);
    void serveUserInfo(Exchange& ex, httplib::Response& res, bool byName);
    void serveTagInfo(Exchange& ex, httplib::Response& res);
    json placeLocation(const FakeLocation& place) const;
    void serveLocationInfo(Exchange& ex, httplib::Response& res);
    void serveFriendshipShow(Exchange& ex, httplib::Response& res);
    void serveFriendshipChange(Exchange& ex, httplib::Response& res, bool follow);
    void serveSearch(Exchange& ex, httplib::Response& res);
    const FakePost* visiblePostByCode(const std::string& code, const std::optional<std::string>& viewer) const;
    void servePostDetails(Exchange& ex, httplib::Response& res);
    void servePostPage(Exchange& ex, httplib::Response& res, bool commentsPage);
    void servePage(Exchange& ex, httplib::Response& res);

    // ---- media files (FakeServiceMedia.cpp) ----

    std::mutex imageMutex;
    std::map<std::string, std::string> imageCache;

    void serveMedia(Exchange& ex, httplib::Response& res);

    // ---- data set changes (dataMutex held; FakeService.cpp) ----

    void insertPost(const FakePost& input, bool newest);
};

} // namespace testing_support
