// The registry of running requests, with real requests to the fake service held open until the
// test lets them finish, so cancellation and replacement happen while requests are in flight.
#include "service/RequestRegistry.h"
#include "RegistryEntry.h"

#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/ServiceHosts.h"

#include "support/EventLoop.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using platform::HttpRequest;
using platform::HttpResponse;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

class RequestRegistryTest : public ::testing::Test {
protected:
    // One request as a fetch makes it: registered right after its start, and on its end (on main)
    // deregistered only if the entry is still its own.
    struct Running {
        std::shared_ptr<HttpRequest> request;
        std::optional<HttpResponse> response;
        // The result of removeIfSame in the completion: false when the entry had been removed or
        // replaced before this request ended.
        bool removedOwnEntry = false;
        // Read after the request has tried to remove its own entry, so true means that another
        // request is registered under the same operation, kind and key.
        bool registeredAtEnd = false;
    };

    void SetUp() override {
        fake.exportUrlsToEnvironment();
        // Matches the path that start() builds, so each request started here stays in flight until
        // the gate opens, and the tests decide when it ends.
        fake.addOverride(FakeOverride::on(FakeMatch::path("/held/")).holdUntil(gate));
    }
    // Releases held requests even when a failed ASSERT left the test early, before it opened the
    // gate itself.
    void TearDown() override { gate->open(); }

    // The returned object has to be kept by the test, as the completion does not keep it alive.
    // Only the key goes into the URL; operation and kind exist for the registry alone.
    std::shared_ptr<Running> start(const QString& operation, const QString& kind, const QString& key) {
        auto running = std::make_shared<Running>();
        platform::HttpRequestOptions options;
        options.url = platform::ServiceHosts::webUrl(QStringLiteral("/held/%1").arg(key));
        running->request = platform::HttpSession::shared().request(
            options, platform::DispatchQueue::main(),
            [weak = std::weak_ptr<Running>(running), operation, kind, key, this](const HttpResponse& response) {
                auto running = weak.lock();
                if (!running)
                    return;
                running->response = response;
                running->removedOwnEntry = registry.removeIfSame(operation, registryEntry(kind, key), running->request);
                running->registeredAtEnd = registry.has(operation, registryEntry(kind, key));
            });
        // The completion is delivered through the main queue, so it comes after this registration
        // and finds the entry it is to remove.
        registry.set(operation, registryEntry(kind, key), running->request);
        return running;
    }

    FakeService fake;
    std::shared_ptr<FakeLatch> gate = std::make_shared<FakeLatch>();
    // One registry is shared by the whole process, so an entry left by one test would be seen by
    // the next and upset its counts.
    RequestRegistry& registry = RequestRegistry::shared();
};

} // namespace

TEST_F(RequestRegistryTest, KeysJoinOperationKindAndPrimaryKey) {
    EXPECT_EQ(RequestRegistry::key(RequestRegistry::update, "User", "123"), "Update:User:123");
    EXPECT_EQ(RequestRegistry::key(RequestRegistry::fetchMedia, "Feed", "feed"), "FetchMedia:Feed:feed");
    EXPECT_EQ(RequestRegistry::key(RequestRegistry::fetchRelations, "User", "9"), "FetchRelations:User:9");
}

TEST_F(RequestRegistryTest, EntriesAreSeparatePerOperationKindAndKey) {
    auto a = start(RequestRegistry::fetchMedia, "User", "1");
    auto b = start(RequestRegistry::update, "User", "1");
    auto c = start(RequestRegistry::fetchMedia, "Hashtag", "1");
    // Key "12" begins with "1", so this entry would be mixed up with the first if keys were
    // compared by prefix.
    auto d = start(RequestRegistry::fetchMedia, "User", "12");
    ASSERT_TRUE(runUntil([&] { return gate->waiting() == 4; }, 5s));

    EXPECT_EQ(registry.get(RequestRegistry::fetchMedia, registryEntry("User", "1")), a->request);
    EXPECT_EQ(registry.get(RequestRegistry::update, registryEntry("User", "1")), b->request);
    EXPECT_EQ(registry.get(RequestRegistry::fetchMedia, registryEntry("Hashtag", "1")), c->request);
    EXPECT_EQ(registry.get(RequestRegistry::fetchMedia, registryEntry("User", "12")), d->request);
    EXPECT_FALSE(registry.has(RequestRegistry::fetchRelations, registryEntry("User", "1")));
    EXPECT_FALSE(registry.get(RequestRegistry::fetchMedia, registryEntry("Location", "1")));
    EXPECT_EQ(registry.count(), 4);

    // Removal by key takes whatever is there; a null request removes as well.
    registry.remove(RequestRegistry::update, registryEntry("User", "1"));
    EXPECT_FALSE(registry.has(RequestRegistry::update, registryEntry("User", "1")));
    registry.set(RequestRegistry::fetchMedia, registryEntry("Hashtag", "1"), nullptr);
    EXPECT_FALSE(registry.has(RequestRegistry::fetchMedia, registryEntry("Hashtag", "1")));
    EXPECT_TRUE(registry.has(RequestRegistry::fetchMedia, registryEntry("User", "1")));

    gate->open();
    ASSERT_TRUE(runUntil([&] { return a->response && b->response && c->response && d->response; }, 10s));
    EXPECT_TRUE(a->removedOwnEntry);
    EXPECT_FALSE(b->removedOwnEntry) << "its entry was already gone";
    EXPECT_TRUE(d->removedOwnEntry);
    EXPECT_EQ(registry.count(), 0);
}

TEST_F(RequestRegistryTest, CancelledFetchLeavesTheEntryOfTheFetchThatReplacedIt) {
    const QString op = RequestRegistry::fetchMedia;
    auto first = start(op, "User", "1");
    ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }, 5s));

    // A new fetch of the same source: cancel the running one, register the new one.
    registry.get(op, registryEntry("User", "1"))->cancel();
    auto second = start(op, "User", "1");
    EXPECT_EQ(registry.get(op, registryEntry("User", "1")), second->request);

    ASSERT_TRUE(runUntil([&] { return first->response.has_value(); }, 5s));
    EXPECT_TRUE(first->response->error.isCancelled());
    // The entry was found under the right key but holds the second request, so the comparison by
    // request leaves it in place.
    EXPECT_FALSE(first->removedOwnEntry);
    EXPECT_TRUE(first->registeredAtEnd) << "the newer fetch is still running";
    EXPECT_EQ(registry.get(op, registryEntry("User", "1")), second->request);
    EXPECT_TRUE(second->request->isRunning());

    gate->open();
    ASSERT_TRUE(runUntil([&] { return second->response.has_value(); }, 10s));
    EXPECT_FALSE(second->response->error) << second->response->error.message.toStdString();
    EXPECT_TRUE(second->removedOwnEntry);
    EXPECT_FALSE(registry.has(op, registryEntry("User", "1")));
}

TEST_F(RequestRegistryTest, CancelAllEndsEveryRequestThroughItsFailurePath) {
    std::vector<std::shared_ptr<Running>> all = {
        start(RequestRegistry::fetchMedia, "User", "1"),
        start(RequestRegistry::update, "Location", "213050058"),
        start(RequestRegistry::fetchRelations, "User", "1"),
        start(RequestRegistry::fetchMedia, "Feed", "feed"),
    };
    ASSERT_TRUE(runUntil([&] { return gate->waiting() == 4; }, 5s));

    registry.cancelAll();
    // Cancelling does not empty the registry by itself. All four entries are still there until the
    // loop runs the completions, each of which removes its own, and the count then falls from 4 to
    // 0.
    EXPECT_EQ(registry.count(), 4) << "entries leave through their requests' completions";

    ASSERT_TRUE(runUntil([&] {
        for (const auto& r : all)
            if (!r->response)
                return false;
        return true;
    }, 5s));
    for (const auto& r : all) {
        EXPECT_TRUE(r->response->error.isCancelled());
        EXPECT_TRUE(r->removedOwnEntry);
    }
    EXPECT_EQ(registry.count(), 0);

    // With nothing registered it is harmless.
    registry.cancelAll();
    EXPECT_EQ(registry.count(), 0);
}

TEST_F(RequestRegistryTest, RemoveIfSameIgnoresOtherAndMissingRequests) {
    auto running = start(RequestRegistry::update, "User", "5");
    ASSERT_TRUE(runUntil([&] { return gate->waiting() == 1; }, 5s));
    auto other = start(RequestRegistry::update, "User", "6");

    // Three ways not to match: a different request under the key, a null request, and a running
    // request under a key without an entry. Each returns false and leaves the entry of "5" as it
    // was.
    EXPECT_FALSE(registry.removeIfSame(RequestRegistry::update, registryEntry("User", "5"), other->request));
    EXPECT_FALSE(registry.removeIfSame(RequestRegistry::update, registryEntry("User", "5"), nullptr));
    EXPECT_FALSE(registry.removeIfSame(RequestRegistry::update, registryEntry("User", "7"), running->request));
    EXPECT_TRUE(registry.has(RequestRegistry::update, registryEntry("User", "5")));
    EXPECT_TRUE(registry.removeIfSame(RequestRegistry::update, registryEntry("User", "5"), running->request));
    EXPECT_FALSE(registry.has(RequestRegistry::update, registryEntry("User", "5")));

    gate->open();
    ASSERT_TRUE(runUntil([&] { return running->response && other->response; }, 10s));
    // The test took this entry out while the request was running, so its own completion had
    // nothing left to remove. The request for "6" was untouched by the calls above and still
    // removes its entry.
    EXPECT_FALSE(running->removedOwnEntry);
    EXPECT_TRUE(other->removedOwnEntry);
}
