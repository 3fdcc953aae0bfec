// The info request of each kind against the fake service: the address and headers it sends, the
// record it maps (on the queue the caller names), the friendship status of private users, the
// failures, and the look-up of the stored record that an info update reported.
#include "SourceFetchFixture.h"

#include "model/SourceKind.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "service/ServiceQueues.h"

#include <atomic>
#include <functional>

using namespace service_tests;
using platform::HttpError;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// What the completion of one info request saw. It is filled on the queue the completion runs on
// and read by the test thread, so done is set last, from a block on the main queue: a test that
// sees it true can read the other fields.
struct InfoAnswer {
    bool done = false;
    bool onMsQueue = false;
    std::shared_ptr<MediaSource> fetched;
    HttpError error;
};

class SourceEndpointsTest : public SourceFetchTest {
protected:
    // The base set-up has to run first, since it exports the fake's address and opens the
    // database. The accounts and places added here are then what the info requests of all tests
    // below are answered from.
    void SetUp() override {
        SourceFetchTest::SetUp();
        testing_support::FakeUser nora;
        nora.id = "501";
        nora.username = "nora b";
        nora.fullName = "Nora B";
        nora.biography = "bio";
        nora.isVerified = true;
        nora.mediaCount = 321;
        fake.addUser(nora);
        testing_support::FakeUser olga; // private; the viewer follows her, she has asked to follow back
        olga.id = "502";
        olga.username = "olga";
        olga.isPrivate = true;
        olga.followedByViewer = true;
        olga.followsViewer = true;
        olga.hasRequestedViewer = true;
        // Set only so that the private user's test can show this flag is not taken over; with the
        // default it would prove nothing.
        olga.hasBlockedViewer = true;
        fake.addUser(olga);
        // The name needs escaping in a path: unescaped, # would begin a fragment and ? a query,
        // and the service would see a shorter name.
        fake.addHashtag({"77", "café #1?", 1234});
        testing_support::FakeLocation place;
        place.id = "213";
        place.name = "Porto";
        place.lat = 41.15;
        place.lng = -8.61;
        place.mediaCount = 99;
        fake.addLocation(place);
        signIn("501");
    }

    // Starts the info request of the source and runs the event loop until its completion has been
    // seen. The answer is shared with the completion, so one that comes after the time limit still
    // writes into live memory. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::shared_ptr<InfoAnswer> fetchInfo(MediaSource& source, std::shared_ptr<platform::HttpRequest>* request = nullptr) {
        auto answer = std::make_shared<InfoAnswer>();
        auto started = source.fetchInfo(msQueue(), [answer](std::shared_ptr<MediaSource> fetched, const HttpError& error) {
            // Has to be asked inside the completion, as it concerns the queue running at that
            // moment.
            answer->onMsQueue = msQueue().isCurrent();
            answer->fetched = std::move(fetched);
            answer->error = error;
            platform::DispatchQueue::main().async([answer] { answer->done = true; });
        });
        EXPECT_TRUE(started);
        if (request)
            *request = started;
        EXPECT_TRUE(runUntil([&] { return answer->done; }, 10s));
        return answer;
    }
};

// Makes a record in memory only; it is never added to the database. The function must not be
// empty, because calling an empty std::function throws.
template <class T> std::shared_ptr<T> with(std::function<void(T&)> set) {
    auto record = std::make_shared<T>();
    set(*record);
    return record;
}

} // namespace

TEST_F(SourceEndpointsTest, EachKindAsksItsInfoAddressAndMapsTheAnswer) {
    struct Case {
        const char* name;
        std::shared_ptr<MediaSource> source;
        // The path as sent, still percent-encoded. For "café #1?" the é becomes its two UTF-8
        // bytes %C3%A9, the space %20, # %23 and ? %3F.
        const char* rawPath;
        std::function<void(const MediaSource&)> check;
    };
    const std::vector<Case> cases{
        {"user by id", with<User>([](User& u) { u.setId("501"); }), "/api/v1/users/501/info/",
         [](const MediaSource& s) {
             // The cast is unchecked, so a case's check must name the same type as its source.
             const auto& u = static_cast<const User&>(s);
             EXPECT_EQ(u.username(), "nora b");
             EXPECT_EQ(u.name(), "Nora B");
             EXPECT_TRUE(u.isVerified());
             EXPECT_EQ(u.mediaCount(), 321);
         }},
        {"user by name, as typed", User::sourceKind().sourceWithName("nora b"), "/api/v1/users/nora%20b/usernameinfo/",
         [](const MediaSource& s) { EXPECT_EQ(s.id(), "501"); }},
        {"hashtag with space, # and ?", Hashtag::sourceKind().sourceWithName("café #1?"),
         "/api/v1/tags/caf%C3%A9%20%231%3F/info/",
         [](const MediaSource& s) {
             EXPECT_EQ(static_cast<const Hashtag&>(s).name(), "café #1?");
             EXPECT_EQ(s.mediaCount(), 1234);
         }},
        {"place", Location::sourceKind().sourceWithName("213"), "/api/v1/locations/213/info/",
         [](const MediaSource& s) {
             const auto& l = static_cast<const Location&>(s);
             EXPECT_EQ(l.id(), "213");
             EXPECT_EQ(l.name(), "Porto");
             EXPECT_DOUBLE_EQ(l.lat(), 41.15);
             EXPECT_EQ(l.mediaCount(), 99);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request count below is meant per case, so the earlier cases' requests have to go.
        fake.clearRequests();
        const auto answer = fetchInfo(*c.source);
        ASSERT_FALSE(answer->error) << answer->error.message.toStdString();
        ASSERT_TRUE(answer->fetched);
        EXPECT_TRUE(answer->onMsQueue);
        EXPECT_FALSE(answer->fetched->isStored());
        // The answer is mapped into a new record; the source that asked is not the one handed
        // back.
        EXPECT_NE(answer->fetched.get(), c.source.get());
        c.check(*answer->fetched);
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u); // a public source needs no friendship status
        EXPECT_EQ(requests[0].rawPath, c.rawPath);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_TRUE(requests[0].query.empty());
        // Searching backwards from position 0 can match only at the start, so this is a "starts
        // with" test.
        EXPECT_EQ(requests[0].header("User-Agent").rfind("Instagram 238.0.0.13.112 ", 0), 0u);
        EXPECT_TRUE(requests[0].hasCookie("sessionid"));
    }
}

TEST_F(SourceEndpointsTest, PrivateUserGetsTheFriendshipFlagsOfTheStatusAnswer) {
    // Only the id is set, so that the account is private has to come from the info answer.
    auto olga = with<User>([](User& u) { u.setId("502"); });
    const auto answer = fetchInfo(*olga);
    ASSERT_FALSE(answer->error) << answer->error.message.toStdString();
    const auto& fetched = static_cast<const User&>(*answer->fetched);
    EXPECT_TRUE(fetched.isPrivate());
    // followed means the viewer follows her, follows that she follows the viewer, and
    // requestedViewer that she has asked to.
    EXPECT_TRUE(fetched.followed());
    EXPECT_TRUE(fetched.follows());
    EXPECT_TRUE(fetched.requestedViewer());
    EXPECT_FALSE(fetched.blocked());
    EXPECT_FALSE(fetched.requested());
    // Not part of the status answer, so not copied from it.
    EXPECT_FALSE(fetched.blockedViewer());
    const auto status = fake.lastRequest(FakeMatch::named("friendshipShow"));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rawPath, "/api/v1/friendships/show/502/");
    EXPECT_EQ(status->header("User-Agent").rfind("Instagram ", 0), 0u);
    EXPECT_TRUE(status->hasCookie("sessionid"));
    // The info request and the friendship status, and no more.
    EXPECT_EQ(fake.requestCount(), 2u);
}

// The info answer itself is good here. The failed second request still withholds the record, so a
// caller never gets a private user with unknown friendship flags.
TEST_F(SourceEndpointsTest, PrivateUserWhoseFriendshipStatusFailsIsAFailedInfoRequest) {
    fake.addOverride(FakeOverride::on(FakeMatch::named("friendshipShow")).answerStatus(500));
    auto olga = with<User>([](User& u) { u.setId("502"); });
    const auto answer = fetchInfo(*olga);
    EXPECT_TRUE(answer->error);
    EXPECT_FALSE(answer->fetched);
    EXPECT_TRUE(answer->onMsQueue);
}

TEST_F(SourceEndpointsTest, FailedAnswersReachTheCompletionAsErrors) {
    struct Case {
        const char* name;
        FakeOverride override;
        int code;
    };
    // Only an empty body has a code of its own; a bad status, a body that is no JSON and a refusal
    // all end as a decoding failure. The last case's override matches none of the addresses used:
    // the failure comes from asking for id 999, which the fake was not given.
    const std::vector<Case> cases{
        {"HTTP 500", FakeOverride::on(FakeMatch::named("userInfo")).answerStatus(500), HttpError::DecodingFailed},
        {"not JSON", FakeOverride::on(FakeMatch::named("userInfo")).answerNonJson(), HttpError::DecodingFailed},
        {"status fail", FakeOverride::on(FakeMatch::named("userInfo")).answerStatusFail(), HttpError::DecodingFailed},
        {"empty body", FakeOverride::on(FakeMatch::named("userInfo")).answerEmptyBody(), HttpError::NoBody},
        {"no such user", FakeOverride::on(FakeMatch::path("/none/")), HttpError::DecodingFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearOverrides();
        fake.addOverride(c.override);
        // Compared as std::string, because == on two char pointers would compare addresses.
        auto user = with<User>([&](User& u) { u.setId(std::string(c.name) == "no such user" ? "999" : "501"); });
        const auto answer = fetchInfo(*user);
        EXPECT_FALSE(answer->fetched);
        EXPECT_EQ(answer->error.code, c.code) << answer->error.message.toStdString();
        EXPECT_TRUE(answer->onMsQueue);
    }
}

TEST_F(SourceEndpointsTest, CancelledInfoRequestFailsWithTheCancelCode) {
    // Keeps the answer back, so that the request cannot end by itself before it is cancelled.
    hold(FakeMatch::named("userInfo"));
    auto user = with<User>([](User& u) { u.setId("501"); });
    auto answer = std::make_shared<InfoAnswer>();
    // Not through the fixture's fetchInfo, which would wait for the end before the request could
    // be cancelled.
    auto request = user->fetchInfo(msQueue(), [answer](std::shared_ptr<MediaSource> fetched, const HttpError& error) {
        answer->fetched = fetched;
        answer->error = error;
        platform::DispatchQueue::main().async([answer] { answer->done = true; });
    });
    ASSERT_TRUE(request);
    // Cancels a request that has reached the service, not one that is still to be sent.
    ASSERT_TRUE(runUntil([&] { return fake.inFlight(FakeMatch::named("userInfo")) == 1; }, 5s));
    request->cancel();
    ASSERT_TRUE(runUntil([&] { return answer->done; }, 5s));
    EXPECT_TRUE(answer->error.isCancelled());
    EXPECT_FALSE(answer->fetched);
}

// Where no address can be made, fetchInfo returns null and the completion is not called, so a
// caller must look at the return value. The name ".." counts as having no address: as a path
// segment it would mean the parent folder.
TEST_F(SourceEndpointsTest, NoRequestWithoutInfoOrWithoutAnAddress) {
    struct Case {
        const char* name;
        std::shared_ptr<MediaSource> source;
    };
    const std::vector<Case> cases{
        {"feed", std::make_shared<Feed>()},
        {"user without id or name", std::make_shared<User>()},
        {"user named ..", User::sourceKind().sourceWithName("..")},
        {"hashtag without name", std::make_shared<Hashtag>()},
    };
    // Atomic because a completion would run on the ms-queue, not on this thread.
    std::atomic<int> completions{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = c.source->fetchInfo(msQueue(), [&](auto, auto&) { ++completions; });
        EXPECT_FALSE(request);
    }
    // A call that should not come cannot be waited for, so a stray one is given a little time.
    runFor(100ms);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(SourceEndpointsTest, FindStoredLooksUpTheReportedKeyInTheCallersKind) {
    create<User>({{"id", "501"}, {"username", "nora b"}});
    // Shares the key 501 with the user, so a look-up that ignored the kind could find the wrong
    // record.
    create<Location>({{"id", "501"}, {"name", "same key, other kind"}});
    auto typed = User::sourceKind().sourceWithName("nora b");

    std::shared_ptr<MediaSource> found;
    std::optional<bool> notFound;
    typed->findStored("501", [&](std::shared_ptr<MediaSource> s) { found = s; }, [&](bool c) { notFound = c; });
    // Checked without waiting: the handler has run by the time findStored returns.
    ASSERT_TRUE(found);
    // Tests that the optional is empty, that is, that the second handler was not called at all.
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(found->isStored());
    EXPECT_EQ(&found->kind(), &User::sourceKind());
    EXPECT_EQ(static_cast<User&>(*found).username(), "nora b");

    found.reset();
    // The source's name matches a stored user, but the key passed in decides, so nothing is found.
    typed->findStored("404", [&](std::shared_ptr<MediaSource> s) { found = s; }, [&](bool c) { notFound = c; });
    EXPECT_FALSE(found);
    // Called, and with false; an optional left empty would not compare equal.
    EXPECT_EQ(notFound, false);
    // Both handlers may be absent.
    typed->findStored("404", {}, {});
    typed->findStored("501", {}, {});
}
