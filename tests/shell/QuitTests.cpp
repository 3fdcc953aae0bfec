/*
 * Drives the ways of quitting a launched application: with requests in flight, during a database
 * clean-up, and with a modal window open. Each test first brings the application into a state that
 * cannot end by itself, then quits and reads quitCount(), which tells whether the quit has gone
 * through yet. Effects that arrive through the event loop are awaited with runUntil, so the order
 * of trigger, count and wait matters.
 */
#include "ShellTestSupport.h"

#include "model/DataManager.h"
#include "model/SourcesInUseProvider.h"
#include "model/User.h"
#include "store/RecordRef.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/ServiceHosts.h"
#include "service/RequestRegistry.h"
#include "support/EventLoop.h"

#include <QAction>

using namespace shell_tests;
using namespace std::chrono_literals;
using testing_support::runFor;
using testing_support::runUntil;

TEST_F(LaunchedApplication, QuitCancelsTheRunningRequestsAndEndsAtOnce) {
    launch();
    auto gate = std::make_shared<testing_support::FakeLatch>();
    fake.addOverride(testing_support::FakeOverride::on(testing_support::FakeMatch::path("/held/")).holdUntil(gate));
    std::vector<std::optional<platform::HttpResponse>> answers(2);
    // The answers are written by index into a vector of fixed size, and the callbacks hold a
    // reference to it, so both must have arrived before the test returns.
    for (int i = 0; i < 2; ++i) {
        platform::HttpRequestOptions options;
        options.url = platform::ServiceHosts::webUrl(QStringLiteral("/held/%1").arg(i));
        auto request = platform::HttpSession::shared().request(options, platform::DispatchQueue::main(),
                                                               [&answers, i](const platform::HttpResponse& r) { answers[i] = r; });
        RequestRegistry::shared().set(RequestRegistry::fetchMedia, store::RecordRef(User::schema(), QString::number(i)), request);
    }
    // Both requests are now held by the fake; without this wait the quit could come before they
    // were really under way.
    ASSERT_TRUE(runUntil([&] { return gate->waiting() == 2; }));

    delegate().quitAction()->trigger();
    // No event loop runs between the trigger and this check, so the quit did not wait for the
    // cancelled answers, which come later on the main queue.
    EXPECT_EQ(app->quitCount(), 1);
    ASSERT_TRUE(runUntil([&] { return answers[0] && answers[1]; }));
    EXPECT_TRUE(answers[0]->error.isCancelled());
    EXPECT_TRUE(answers[1]->error.isCancelled());
    gate->open();
}

namespace {

// The tabs' part of a clean-up: here no tab shows anything.
struct NoSourcesInUse : SourcesInUseProvider {
    std::vector<std::shared_ptr<MediaSource>> collectObjectsInUse() override { return {}; }
};

} // namespace

TEST_F(LaunchedApplication, QuitDuringACleanupEndsOnlyWhenTheCleanupHasEnded) {
    launch();
    SourcesInUseProvider::setShared(std::make_shared<NoSourcesInUse>());
    auto& dm = DataManager::shared();
    auto gate = std::make_shared<platform::Semaphore>(0);
    // Occupies the database queue before the clean-up is started, so the clean-up stays unfinished
    // until the gate is signalled.
    dm.dbQueue().async([gate] { gate->wait(); });
    dm.performCleanup();
    ASSERT_TRUE(dm.cleanup);
    // Quitting must put its own block here; if this one were still in place when the clean-up
    // ended, the test would fail.
    dm.cleanupBlock = [] { FAIL() << "an earlier wish is replaced"; };

    delegate().requestQuit();
    runFor(100ms);
    EXPECT_EQ(app->quitCount(), 0) << "the clean-up still runs";
    gate->signal();
    ASSERT_TRUE(runUntil([&] { return app->quitCount() == 1; }));
    EXPECT_FALSE(dm.cleanup);
}

TEST_F(LaunchedApplication, QuitWorksWhileTheSignInWindowIsOpen) {
    launch();
    delegate().showSignInWindow();
    // A QPointer turns null when the window is deleted, which the last wait depends on.
    QPointer<LogInController> window = delegate().logInController();
    ASSERT_TRUE(window);
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(window->isModal());
    EXPECT_TRUE(window->actions().contains(delegate().quitAction())) << "a modal window blocks the main menu";

    delegate().quitAction()->trigger();
    EXPECT_EQ(app->quitCount(), 1);
    ASSERT_TRUE(runUntil([&] { return window.isNull(); })) << "closed and deleted";
}
