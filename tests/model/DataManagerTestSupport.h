#pragma once
// What the data manager's tests share: the fake service with the system pointed at it, short
// durations, sign-in through the cookie storage, stored sources, and recorders for notifications,
// the tabs' sources and the confirmation alert.

#include "model/NotificationNames.h"
#include "support/EventLoop.h"
#include "support/FakeService.h"

#include "model/DataManager.h"
#include "model/DatabaseConfiguration.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/User.h"

#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"
#include "service/InstagramClient.h"
#include "service/RequestRegistry.h"
#include "service/ServiceQueues.h"
#include "store/Database.h"

#include <QNetworkCookie>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace dm_tests {

using namespace std::chrono_literals;
using testing_support::FakeService;

// Every notification of one name, with its object, in arrival order.
class NotificationLog {
public:
    explicit NotificationLog(const QString& name) {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            name, [this](const platform::Notification& n) { objects.push_back(n.object); });
    }
    size_t count() const { return objects.size(); }
    std::vector<std::shared_ptr<platform::SharedObject>> objects;

private:
    platform::ObserverToken token_;
};

// The tabs as the clean-up sees them.
class FixedSourcesInUse : public SourcesInUseProvider {
public:
    std::vector<std::shared_ptr<MediaSource>> collectObjectsInUse() override {
        ++calls;
        return sources;
    }
    std::vector<std::shared_ptr<MediaSource>> sources;
    int calls = 0;
};

// The Refresh All confirmation, answered by the test.
class ScriptedAlert : public AlertPresenter {
public:
    explicit ScriptedAlert(int answer) : answer(answer) {}
    int runAlert(const QString& message, const QStringList& buttons) override {
        messages.push_back(message);
        lastButtons = buttons;
        return answer;
    }
    int answer;
    std::vector<QString> messages;
    QStringList lastButtons;
};

class ScriptedDelegate : public DataManagerDelegate {
public:
    bool dataManagerCanCleanup() override {
        ++asked;
        return canCleanup;
    }
    bool canCleanup = true;
    int asked = 0;
};

class DataManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fake.exportUrlsToEnvironment();
        auto& t = DataManager::timing();
        t.cleanupCountdown = 300ms;
        t.cleanupQuietTime = 500ms;
        t.refreshWait = 2s;
        dm = &DataManager::shared();
        ASSERT_TRUE(dm->database()) << DataManager::openError().value_or(QString()).toStdString();
        db = dm->database();
    }

    // Lets what the test started come to its end before the process does: running requests, the
    // answers being stored, the background writes and their completions on the main queue.
    void TearDown() override {
        testing_support::runUntil([] { return RequestRegistry::shared().count() == 0; }, 10s);
        msQueue().sync([] {});
        if (dm)
            dm->dbQueue().sync([] {});
        testing_support::runFor(20ms);
    }

    // Signs in the way the sign-in page leaves it: the session cookies of the web host.
    void signIn(const std::string& userId) {
        const auto session = fake.signIn(userId);
        auto& storage = platform::CookieStorage::shared();
        const QUrl web = platform::ServiceHosts::webBase();
        for (const auto& [name, value] : {std::pair{"ds_user_id", session.userId}, {"sessionid", session.sessionId},
                                          {"csrftoken", session.csrfToken}}) {
            QNetworkCookie cookie(name, QByteArray::fromStdString(value));
            cookie.setPath(QStringLiteral("/"));
            storage.setCookie(cookie, web);
        }
        InstagramClient::shared().reloadFromCookies();
        ASSERT_TRUE(InstagramClient::isLoggedIn());
    }

    // Signs out and lets the sign-out event arrive (the data manager, observing since its creation,
    // has seen it first).
    void signOut() {
        NotificationLog events(names::userDidLogInOutNotification);
        InstagramClient::shared().clearSessionCookies();
        InstagramClient::shared().checkLoginState();
        ASSERT_FALSE(InstagramClient::isLoggedIn());
        ASSERT_TRUE(testing_support::runUntil([&] { return events.count() > 0; }, 5s));
    }

    // Reads DataManager.user until the created account user answers.
    std::shared_ptr<User> accountUser() {
        std::shared_ptr<User> user;
        EXPECT_TRUE(testing_support::runUntil([&] { return (user = dm->user()) != nullptr; }, 5s));
        return user;
    }

    // Waits until what is queued on the data manager's queue ran, then looks at the file again.
    void drainDbQueue() {
        dm->dbQueue().sync([] {});
        db->refresh();
    }

    template <class T> std::shared_ptr<T> stored(const QString& key) {
        db->refresh();
        return db->find<T>(key);
    }

    std::shared_ptr<User> storeUser(const QString& id, const QString& username, bool selected = false) {
        std::shared_ptr<User> user;
        EXPECT_TRUE(db->write([&] {
            user = db->create<User>({{"id", id}, {"username", username}, {"selected", selected}});
        }));
        return user;
    }
    std::shared_ptr<Hashtag> storeHashtag(const QString& name, bool selected = false) {
        std::shared_ptr<Hashtag> tag;
        EXPECT_TRUE(db->write([&] { tag = db->create<Hashtag>({{"name", name}, {"selected", selected}}); }));
        return tag;
    }
    std::shared_ptr<Location> storePlace(const QString& id, const QString& name, bool selected = false) {
        std::shared_ptr<Location> place;
        EXPECT_TRUE(db->write([&] {
            place = db->create<Location>({{"id", id}, {"name", name}, {"selected", selected}});
        }));
        return place;
    }

    FakeService fake;
    DataManager* dm = nullptr;
    std::shared_ptr<store::Database> db;
};

} // namespace dm_tests
