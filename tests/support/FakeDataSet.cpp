/*
 * Fills a FakeService with accounts, posts, lists and a feed, all computed from loop indexes so
 * that every run gives the same data. populate() adds the people and places first, then builds
 * each author's posts newest first and hands them over with addPost, which appends. Posts that may
 * appear in the feed are gathered on the way, sorted by time and added last. Changing a modulus or
 * a count here shifts which posts have which traits, and tests may rely on them.
 */
#include "FakeDataSet.h"

#include "FakeService.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace testing_support {

namespace {

constexpr int64_t kNewestPostTime = 1700000000;

// Fills up with zeros on the left: padded(7, 3) gives "007". Longer numbers are not cut, as max()
// keeps the fill from going negative.
std::string padded(int value, int width) {
    std::string text = std::to_string(value);
    return std::string(size_t(std::max(0, width - int(text.size()))), '0') + text;
}

// fanId(1) is "2001" and fanId(150) is "2150".
std::string fanId(int n) { return std::to_string(FakeDataSet::fanFirstId + n - 1); }  // n from 1

struct Author {
    const char* id;
    const char* name;
    int posts;
    int order;           // spreads the authors' posting times
    bool tagsAndPlaces;  // public authors' posts are listed by the hashtag and the place
};

// Builds post i of an author, where 0 is the newest. Traits come from remainders of i with
// different divisors, so they mix in many combinations but stay predictable.
FakePost makePost(const Author& author, int i) {
    FakePost post;
    post.id = FakeDataSet::postId(author.id, i);
    post.ownerId = author.id;
    // Posts of one author lie two hours apart. The authors are shifted by 0, 1300, 2600 and 3900
    // seconds, all below 7200, so no two posts share a time and the feed order is clear.
    post.takenAt = kNewestPostTime - int64_t(i) * 7200 - author.order * 1300;
    static const int sizes[3][2] = {{640, 640}, {640, 800}, {800, 533}};
    post.width = sizes[i % 3][0];
    post.height = sizes[i % 3][1];
    // Video wins where both rules match: 17 leaves 2 when divided by 5 and 3 when divided by 7,
    // and becomes a video. Posts 3 and 10 become sidecars.
    if (i % 5 == 2) {
        post.kind = FakeMediaKind::video;
        post.videoViews = 100 + i * 3;
        // Among the videos 2, 7 and 12 this is true for 12.
        post.pagesOmitVideoUrl = i % 3 == 0;
    } else if (i % 7 == 3) {
        post.kind = FakeMediaKind::sidecar;
        for (int s = 0; s < 3; ++s) {
            FakeSlide slide;
            slide.id = post.id + padded(s + 1, 2);
            // The middle of the three slides is the video, so each sidecar mixes both kinds.
            slide.isVideo = s == 1;
            slide.width = post.width;
            slide.height = post.height;
            post.slides.push_back(slide);
        }
        // Alternates between sidecars: true for post 3 (3 / 7 is 0), false for post 10 (10 / 7 is
        // 1).
        post.pagesOmitSlides = (i / 7) % 2 == 0;
    }
    post.hasThumbnailSrc = i % 9 != 4;
    post.caption = "Post " + std::to_string(i + 1) + " by " + author.name;
    if (author.tagsAndPlaces) {
        if (i % 4 == 0) {
            post.hashtags.push_back(FakeDataSet::hashtagName);
            post.caption += " #sunset";
        }
        // These indexes are odd and the ones above are multiples of 4, so no post carries both
        // hashtags.
        if (i % 10 == 5) {
            post.hashtags.push_back("sunsetlovers");
            post.caption += " #sunsetlovers";
        }
        if (i % 8 == 0)
            post.locationId = FakeDataSet::locationId;
    }
    // Comes after the hashtags on purpose of order: post 28 ends up without a caption but still
    // carries its hashtag in the list.
    if (i % 11 == 6)
        post.caption.clear();
    // Likes range from 12 to 491 and comments from 0 to 39; post 1 gets 49 and 13.
    post.likeCount = 12 + (int64_t(i) * 37) % 480;
    post.commentCount = (int64_t(i) * 13) % 40;
    return post;
}

} // namespace

// Joins "30", the user id in five digits and the index in nine: user "1001" and index 3 give
// "3001001000000003". The fixed widths keep ids of different users apart. A user id that is not a
// number counts as 0.
std::string FakeDataSet::postId(const std::string& userId, int index) {
    return "30" + padded(std::atoi(userId.c_str()), 5) + padded(index, 9);
}

std::string FakeDataSet::annaNewestPostId() { return postId(annaId, 0); }

void FakeDataSet::populate(FakeService& service) {
    auto person = [](const char* id, const char* name, const char* fullName, const char* bio) {
        FakeUser u;
        u.id = id;
        u.username = name;
        u.fullName = fullName;
        u.biography = bio;
        return u;
    };

    FakeUser viewer = person(viewerId, viewerName, "Vera Viewer", "The account that signs in.");
    service.addUser(viewer);

    FakeUser anna = person(annaId, annaName, "Anna Almeida", "Sunsets and city walks.");
    anna.isVerified = true;
    anna.externalUrl = "https://example.org/anna";
    anna.followedByViewer = true;
    service.addUser(anna);

    FakeUser bruno = person(brunoId, brunoName, "Bruno Borges", "Coffee, film cameras.");
    bruno.followedByViewer = true;
    bruno.followsViewer = true;
    service.addUser(bruno);

    FakeUser clara = person(claraId, claraName, "Clara Costa", "Friends only.");
    clara.isPrivate = true;
    service.addUser(clara);

    FakeUser dmitri = person(dmitriId, dmitriName, "Dmitri Duarte", "Private, but we are friends.");
    dmitri.isPrivate = true;
    dmitri.followedByViewer = true;
    dmitri.followsViewer = true;
    service.addUser(dmitri);

    FakeUser emma = person(emmaId, emmaName, "Emma Esteves", "Nothing posted yet.");
    emma.followsViewer = true;
    emma.hasRequestedViewer = true;
    service.addUser(emma);

    for (int n = 1; n <= fanCount; ++n) {
        FakeUser fan;
        fan.id = fanId(n);
        fan.username = "fan" + padded(n, 3);
        fan.fullName = "Fan Number " + std::to_string(n);
        // The three rules overlap: fan 150 is private, verified and followed by the viewer.
        fan.isPrivate = n % 6 == 0;
        fan.isVerified = n % 25 == 0;
        fan.followedByViewer = n % 10 == 0;
        service.addUser(fan);
    }

    FakeHashtag sunset;
    sunset.id = "17843826142012701";
    sunset.name = hashtagName;
    service.addHashtag(sunset);
    FakeHashtag lovers;
    lovers.id = "17841562498105353";
    lovers.name = "sunsetlovers";
    service.addHashtag(lovers);

    FakeLocation lisbon;
    lisbon.id = locationId;
    lisbon.name = locationName;
    lisbon.shortName = "Lisbon";
    lisbon.lat = 38.7223;
    lisbon.lng = -9.1393;
    lisbon.address = "Praça do Comércio";
    lisbon.city = "Lisbon, Portugal";
    lisbon.facebookPlacesId = "110432202311659";
    service.addLocation(lisbon);

    const Author authors[] = {
        {annaId, annaName, annaPostCount, 0, true},
        {brunoId, brunoName, brunoPostCount, 1, true},
        {claraId, claraName, claraPostCount, 2, false},
        {dmitriId, dmitriName, dmitriPostCount, 3, false},
    };
    std::vector<FakePost> feedCandidates;
    for (const Author& author : authors) {
        for (int i = 0; i < author.posts; ++i) {
            FakePost post = makePost(author, i);
            // The first twelve posts of each author get real likes and comments. anna's newest is
            // left out because it gets its own, longer lists below.
            const bool hasLists = i < 12 && !(author.id == std::string(annaId) && i == 0);
            if (hasLists) {
                // The computed counts would contradict the lists: post 1 has 49 likes by formula
                // but 22 in its list.
                post.likeCount.reset();
                post.commentCount.reset();
            }
            if (author.id == std::string(annaId) && i == 0) {
                post.likeCount.reset();
                post.commentCount.reset();
                post.caption = "Golden hour over the river #sunset";
            }
            service.addPost(post);
            if (hasLists) {
                // Between 5 and 64 likes for these twelve posts, well within the 150 fans.
                const int likeTotal = 5 + (i * 17) % 60;
                for (int n = 1; n <= likeTotal; ++n)
                    service.addLike(post.id, fanId(n));
                // Gives each of the twelve posts a different number from 0 to 11; post 0 has none
                // and post 1 has 7.
                const int commentTotal = (i * 7) % 12;
                for (int n = 1; n <= commentTotal; ++n)
                    service.addComment(post.id, {post.id + padded(n, 4), fanId(n + 20), "Comment " + std::to_string(n),
                                                 post.takenAt + n * 60});
            }
            // The viewer does not follow clara, so her posts stay out of the feed.
            if (author.id != std::string(claraId))
                feedCandidates.push_back(post);
        }
    }

    const std::string newest = annaNewestPostId();
    for (int n = 1; n <= 120; ++n)
        service.addLike(newest, fanId(n));
    // Comments are 45 seconds apart and start with fan 2. The remainder keeps the fan number
    // within 1 to fanCount if the total grows.
    for (int n = 1; n <= 75; ++n)
        service.addComment(newest, {newest + padded(n, 4), fanId((n % fanCount) + 1),
                                    "Lovely light, number " + std::to_string(n), kNewestPostTime + n * 45});

    // Followers and following.
    for (int n = 1; n <= 129; ++n)
        service.addFollower(annaId, fanId(n));
    // The arguments are the followed account, then the follower, so here anna follows 20 fans. The
    // viewer, added below, is her 130th follower.
    for (int n = 131; n <= 150; ++n)
        service.addFollower(fanId(n), annaId);
    for (int n = 1; n <= 45; ++n)
        service.addFollower(brunoId, fanId(n));
    for (int n = 60; n <= 71; ++n)
        service.addFollower(claraId, fanId(n));
    for (int n = 80; n <= 99; ++n)
        service.addFollower(dmitriId, fanId(n));
    for (const char* followed : {annaId, brunoId, dmitriId})
        service.addFollower(followed, viewerId);
    for (const char* follower : {brunoId, dmitriId, emmaId})
        service.addFollower(viewerId, follower);

    // The feed: the followed accounts' posts, newest first, with one unit that is no post.
    std::stable_sort(feedCandidates.begin(), feedCandidates.end(),
                     [](const FakePost& a, const FakePost& b) { return a.takenAt > b.takenAt; });
    // 199 posts and the one unit make feedLength entries. The second bound matters if the authors'
    // post counts are cut down.
    for (int i = 0; i < feedLength - 1 && i < int(feedCandidates.size()); ++i) {
        if (i == 5) {
            FakePost unit;
            unit.id = "3099999000000001";
            unit.typenameOverride = "GraphSuggestedUserFeedUnit";
            // Takes the time of the post it precedes, so the feed stays in time order. It has no
            // owner, so addPost puts it in no user's list.
            unit.takenAt = feedCandidates[size_t(i)].takenAt;
            service.addPost(unit);
            service.addFeedPost(unit.id);
        }
        service.addFeedPost(feedCandidates[size_t(i)].id);
    }
}

} // namespace testing_support
