#pragma once
// A generated, deterministic data set for the fake service: enough accounts, posts of every kind,
// a hashtag, a place, a feed, followers, likes and comments to run the application against the
// fake and to give tests realistic sizes (a user with exactly 500 posts, pages of 50, ...).

#include <string>

namespace testing_support {

class FakeService;

struct FakeDataSet {
    // The account meant to sign in (sign-in page: user name "viewer"). Follows anna, bruno, dmitri.
    static constexpr const char* viewerId = "1000";
    static constexpr const char* viewerName = "viewer";
    // Public and verified, exactly 500 posts; 130 followers, 20 followed accounts.
    static constexpr const char* annaId = "1001";
    static constexpr const char* annaName = "anna";
    static constexpr int annaPostCount = 500;
    // Public, 120 posts.
    static constexpr const char* brunoId = "1002";
    static constexpr const char* brunoName = "bruno";
    static constexpr int brunoPostCount = 120;
    // Private, not followed by the viewer, 30 posts.
    static constexpr const char* claraId = "1003";
    static constexpr const char* claraName = "clara";
    static constexpr int claraPostCount = 30;
    // Private and followed by the viewer, 40 posts.
    static constexpr const char* dmitriId = "1004";
    static constexpr const char* dmitriName = "dmitri";
    static constexpr int dmitriPostCount = 40;
    // Public without posts.
    static constexpr const char* emmaId = "1005";
    static constexpr const char* emmaName = "emma";
    // Accounts "fan001" ... with ids from 2001 on: followers, likers and commenters.
    static constexpr int fanCount = 150;
    static constexpr int fanFirstId = 2001;

    static constexpr const char* hashtagName = "sunset";
    static constexpr const char* locationId = "213050058";
    static constexpr const char* locationName = "Lisbon";
    static constexpr int feedLength = 200;

    // anna's newest post: 120 likes and 75 comments, with a caption.
    static std::string annaNewestPostId();
    // The id of the n-th post (0 = newest) of one of the generated users.
    static std::string postId(const std::string& userId, int index);

    // Fills the service with the whole data set (adds to what is there).
    static void populate(FakeService& service);
};

} // namespace testing_support
