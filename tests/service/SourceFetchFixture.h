#pragma once
// What the fetching tests share: the fake service with its address exported, the database in a
// temporary folder, a signed-in session in the cookie storage, a recorder of the update and fetch
// notifications, and small helpers to store sources and read them back on the main thread.

#include "model/DatabaseConfiguration.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include "model/NotificationNames.h"
#include "platform/CookieStorage.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"
#include "service/CurrentSource.h"
#include "service/RequestRegistry.h"
#include "store/Database.h"

#include "support/EventLoop.h"
#include "support/FakeService.h"

#include <QNetworkCookie>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <vector>

namespace service_tests {

using namespace std::chrono_literals;

// Every update and fetch notification, in order.
class SourceEvents {
public:
    struct Event {
        QString name;
        std::shared_ptr<platform::SharedObject> object;
        std::optional<bool> failed;
    };

    SourceEvents() {
        for (const QString& name : {names::mediaSourceStartUpdateNotification, names::mediaSourceDidUpdateNotification,
                                    names::mediaSourceStartFetchNotification, names::mediaSourceDidFetchNotification}) {
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) {
                    std::optional<bool> failed;
                    if (n.userInfo.contains(names::failedKey))
                        failed = n.userInfo.value(names::failedKey).toBool();
                    events.push_back({n.name, n.object, failed});
                }));
        }
    }

    int count(const QString& name) const {
        int n = 0;
        for (const auto& e : events)
            n += e.name == name;
        return n;
    }
    std::vector<Event> named(const QString& name) const {
        std::vector<Event> out;
        for (const auto& e : events)
            if (e.name == name)
                out.push_back(e);
        return out;
    }
    int startFetches() const { return count(names::mediaSourceStartFetchNotification); }
    int didFetches() const { return count(names::mediaSourceDidFetchNotification); }
    int startUpdates() const { return count(names::mediaSourceStartUpdateNotification); }
    int didUpdates() const { return count(names::mediaSourceDidUpdateNotification); }
    std::optional<bool> lastFetchFailed() const {
        auto list = named(names::mediaSourceDidFetchNotification);
        return list.empty() ? std::nullopt : list.back().failed;
    }
    std::optional<bool> lastUpdateFailed() const {
        auto list = named(names::mediaSourceDidUpdateNotification);
        return list.empty() ? std::nullopt : list.back().failed;
    }

    std::vector<Event> events;

private:
    std::vector<platform::ObserverToken> tokens_;
};

// A signed-in session's cookies in the cookie storage for the web host, as the sign-in page leaves them.
inline void storeSessionCookies(const testing_support::FakeSession& session) {
    auto& storage = platform::CookieStorage::shared();
    const QUrl web = platform::ServiceHosts::webBase();
    for (const auto& [name, value] : {std::pair{"ds_user_id", session.userId}, std::pair{"sessionid", session.sessionId},
                                      std::pair{"csrftoken", session.csrfToken}}) {
        QNetworkCookie cookie(name, QByteArray::fromStdString(value));
        cookie.setPath(QStringLiteral("/"));
        storage.setCookie(cookie, web);
    }
}

class SourceFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        fake.exportUrlsToEnvironment();
        // The application's own set-up (the data manager's) runs first, so that it cannot replace
        // the temporary file later.
        DatabaseConfiguration::install();
        store::Database::setDefaultConfiguration(DatabaseConfiguration::make(dir.filePath("default.realm")));
        QString error;
        db = store::Database::open(&error);
        ASSERT_TRUE(db) << error.toStdString();
        setCurrentSourceKeyProvider([this] { return currentKey; });
    }

    void TearDown() override {
        // No request may outlive the test (the ms-queue would otherwise still be busy at exit).
        for (auto& latch : latches)
            latch->open();
        MediaSource::cancelAllRequests();
        testing_support::runUntil([] { return RequestRegistry::shared().count() == 0; }, 5s);
        setCurrentSourceKeyProvider({});
    }

    // The signed-in viewer: the fake's session cookies in the cookie storage for the web host.
    void signIn(const std::string& userId) { storeSessionCookies(fake.signIn(userId)); }

    std::shared_ptr<testing_support::FakeLatch> hold(const testing_support::FakeMatch& match, int nth = 0) {
        auto latch = std::make_shared<testing_support::FakeLatch>();
        auto override = testing_support::FakeOverride::on(match).holdUntil(latch);
        if (nth > 0)
            override.nth(nth);
        fake.addOverride(override);
        latches.push_back(latch);
        return latch;
    }

    // A public account of the fake with that many posts; their ids, newest first.
    QStringList addFakeUser(const std::string& id, int postCount, const std::string& username = {}) {
        testing_support::FakeUser user;
        user.id = id;
        user.username = username.empty() ? "user" + id : username;
        fake.addUser(user);
        QStringList postIds;
        for (int i = 0; i < postCount; ++i) {
            testing_support::FakePost post;
            post.id = std::to_string(std::stoll(id) * 100000 + i);
            post.ownerId = id;
            post.caption = "post " + std::to_string(i);
            post.takenAt = 1600000000 - i * 60;
            fake.addPost(post);
            postIds << QString::fromStdString(post.id);
        }
        return postIds;
    }

    template <class T> std::shared_ptr<T> create(const QVariantMap& values) {
        std::shared_ptr<T> record;
        EXPECT_TRUE(db->write([&] { record = db->create<T>(values); }));
        return record;
    }

    // A stored user whose post list holds these (stored) posts, with that paging state.
    std::shared_ptr<User> storedUser(const QString& id, const QStringList& postIds = {},
                                     const std::optional<QString>& cursor = std::nullopt, bool hasNext = true) {
        std::shared_ptr<User> user;
        EXPECT_TRUE(db->write([&] {
            user = db->create<User>({{"id", id}, {"username", "u" + id}});
            for (const QString& postId : postIds) {
                auto post = db->create<Media>({{"id", postId}, {"caption", "stored " + postId}});
                user->media().append(post);
            }
            user->setCursor(cursor);
            user->setHasNext(hasNext);
        }));
        return user;
    }

    static QStringList ids(const MediaSource& source) {
        QStringList out;
        for (const auto& post : source.media())
            out << post->id();
        return out;
    }

    // Waits for that many end notifications of fetches.
    bool waitForFetches(const SourceEvents& events, int count) {
        return testing_support::runUntil([&] { return events.didFetches() >= count; }, 10s);
    }
    bool waitForUpdates(const SourceEvents& events, int count) {
        return testing_support::runUntil([&] { return events.didUpdates() >= count; }, 10s);
    }

    // Makes every write into that table fail, the way a full disk would, through a connection of
    // its own; the store's handles see it at their next write.
    void failWritesTo(const QString& table) {
        sqlite3* connection = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("default.realm").toUtf8().constData(), &connection), SQLITE_OK);
        const QByteArray quoted = "\"" + table.toUtf8() + "\"";
        for (const char* op : {"INSERT", "UPDATE", "DELETE"}) {
            const QByteArray sql = QByteArray("CREATE TRIGGER \"fail_") + op + "_" + table.toUtf8() + "\" BEFORE " + op +
                                   " ON " + quoted + " BEGIN SELECT RAISE(ABORT, 'disk full'); END;";
            char* message = nullptr;
            EXPECT_EQ(sqlite3_exec(connection, sql.constData(), nullptr, nullptr, &message), SQLITE_OK)
                << (message ? message : "");
            sqlite3_free(message);
        }
        sqlite3_close(connection);
    }

    QTemporaryDir dir;
    testing_support::FakeService fake;
    std::shared_ptr<store::Database> db;
    std::optional<QString> currentKey;
    std::vector<std::shared_ptr<testing_support::FakeLatch>> latches;
};

} // namespace service_tests
