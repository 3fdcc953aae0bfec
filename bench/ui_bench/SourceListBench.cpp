// The source list at scale: an info update of one visible row, and a source coming into and
// leaving its group, with 20 and 2000 listed sources (half users, a quarter each hashtags and
// places) plus the account and its feed, in a 1080 × 640 window offscreen. The same writes with
// observed results and no widgets give the store's own share.
#include "model/DataManager.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/User.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"
#include "service/InstagramClient.h"
#include "shell/LeftViewController.h"
#include "shell/SourceListModel.h"
#include "store/Database.h"
#include "support/EventLoop.h"
#include "support/FakeDataSet.h"
#include "support/FakeService.h"
#include "model/NotificationNames.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QNetworkCookie>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Signed in against a fake service once per process, with the account and feed made.
DataManager& signedInManager() {
    // The lambda runs on the first call only, and its service is never deleted, so it outlives
    // every benchmark. The order inside matters: the service exports its addresses before
    // webBase() is read, and the session's cookies are stored before the client reloads from them.
    static testing_support::FakeService* fake = [] {
        auto* f = new testing_support::FakeService();
        f->exportUrlsToEnvironment();
        testing_support::FakeDataSet::populate(*f);
        const auto session = f->signIn(testing_support::FakeDataSet::viewerId);
        const QUrl web = platform::ServiceHosts::webBase();
        // Only the first entry names std::pair. It fixes the element type that the other braced
        // entries convert to.
        for (const auto& [name, value] : {std::pair{"ds_user_id", session.userId}, {"sessionid", session.sessionId},
                                          {"csrftoken", session.csrfToken}}) {
            QNetworkCookie cookie(name, QByteArray::fromStdString(value));
            cookie.setPath(QStringLiteral("/"));
            platform::CookieStorage::shared().setCookie(cookie, web);
        }
        InstagramClient::shared().reloadFromCookies();
        return f;
    }();
    (void)fake;
    auto& dm = DataManager::shared();
    dm.autorefresh = false;
    testing_support::runUntil([&] { return dm.user() && dm.feed(); }, 10s);
    return dm;
}

// Exactly n listed sources: n/2 users, n/4 hashtags, n/4 places, named so that "m…" sorts in the
// middle and "a…" first.
void listSources(store::Database& db, int n) {
    // Clearing and filling share one write, so ids used by an earlier run are free again before
    // they are created. Only selected users are removed, but all hashtags and places. The count is
    // exact when n divides by 4: 20 gives 10 users, 5 hashtags and 5 places.
    db.write([&] {
        db.remove(db.objects<User>().where(store::q::eq(QStringLiteral("selected"), true)));
        db.remove(db.objects<Hashtag>());
        db.remove(db.objects<Location>());
        // The number is padded to five digits so that text order equals numeric order: i = 7 gives
        // m_user_00007 with id 100007.
        for (int i = 0; i < n / 2; ++i)
            db.create<User>({{"id", QString::number(100000 + i)}, {"username", QString("m_user_%1").arg(i, 5, 10, QChar('0'))},
                             {"selected", true}});
        for (int i = 0; i < n / 4; ++i) {
            db.create<Hashtag>({{"name", QString("tag%1").arg(i, 5, 10, QChar('0'))}, {"selected", true}});
            db.create<Location>({{"id", QString::number(500000 + i)}, {"name", QString("Place %1").arg(i, 5, 10, QChar('0'))},
                                 {"selected", true}});
        }
    });
}

// The pane at the left of a 1080 × 640 window, shown offscreen.
struct Window {
    explicit Window(DataManager& dm) {
        auto* layout = new QHBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new LeftViewController(dm, &widget);
        pane->setFixedWidth(240);
        layout->addWidget(pane);
        layout->addStretch();
        widget.resize(1080, 640);
        widget.show();
        // A tree view paints its rows on the viewport, so the filter sits there and not on the
        // view itself.
        pane->outline()->viewport()->installEventFilter(&paints);
        testing_support::runFor(50ms);
    }
    // Counts paint events so that a benchmark can wait for a repaint. Declared before the widget,
    // it is destroyed after it and so stays valid for as long as the viewport it watches.
    struct PaintCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                ++count;
            // False passes the event on. With true the viewport would never paint.
            return false;
        }
    } paints;
    QWidget widget;
    LeftViewController* pane = nullptr;
};

// Walks the rows from the top in display order, so children of a collapsed group are not found.
// The first match wins. Without one the index is invalid, and its data reads as empty text.
QModelIndex titled(LeftViewController& pane, const QString& title) {
    auto* outline = pane.outline();
    for (QModelIndex i = outline->model()->index(0, 0); i.isValid(); i = outline->indexBelow(i))
        if (i.data().toString() == title)
            return i;
    return {};
}

void BM_SourceListInfoUpdate(benchmark::State& state) {
    auto& dm = signedInManager();
    auto db = dm.database();
    listSources(*db, static_cast<int>(state.range(0)));
    Window window(dm);
    const QString name = QStringLiteral("m_user_00000");
    if (!testing_support::runUntil([&] { return titled(*window.pane, name).isValid(); }, 20s)) {
        state.SkipWithError("the user row never showed");
        return;
    }
    auto user = db->find<User>(QStringLiteral("100000"));
    platform::DispatchQueue writer("bench.source-list.writer");
    auto& center = platform::NotificationCenter::defaultCenter();
    // Counts up from 1 in each run, so every iteration changes the badge: the third writes an
    // update count of 3 and a media count of 30, then waits for the text "3".
    qint64 count = 0;
    for (auto _ : state) {
        ++count;
        center.post(names::mediaSourceStartUpdateNotification, user);
        // The write uses a second handle, which looks the user up again by id. sync returns only
        // when it is done, so the refresh that follows can pick it up.
        writer.sync([&] {
            auto other = store::Database::open();
            other->write([&] {
                auto u = other->find<User>(QStringLiteral("100000"));
                u->setUpdateCount(count);
                u->setMediaCount(count * 10);
            });
        });
        db->refresh();
        center.post(names::mediaSourceDidUpdateNotification, user, {{names::failedKey, false}});
        const int paintsBefore = window.paints.count;
        const QString expected = QString::number(count);
        // Both conditions are needed: the model can hold the new text before it is drawn, and a
        // repaint alone may still show the old one.
        testing_support::runUntil([&] {
            return titled(*window.pane, name).data(SourceListModel::BadgeTextRole).toString() == expected &&
                   window.paints.count > paintsBefore;
        }, 10s);
    }
}

// A user that sorts first in its group once listed.
std::shared_ptr<User> unlistedTopUser(store::Database& db) {
    std::shared_ptr<User> top;
    db.write([&] { top = db.create<User>({{"id", "99"}, {"username", "a_top"}, {"selected", false}}); });
    return top;
}

// Writes a source's selected flag on the main handle.
void setSelected(store::Database& db, const std::shared_ptr<User>& user, bool selected) {
    db.write([&] { user->setSelected(selected); });
}

// The title of the users group's first row, read as the outline would (no walk over the rows).
QString firstUser(LeftViewController& pane) {
    // Only top-level rows are visited, so the check costs the same for 20 and 2000 sources. An
    // empty group gives an invalid index and so an empty title.
    auto* model = pane.model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex group = model->index(row, 0);
        if (group.data(SourceListModel::RowKindRole).toString() == QLatin1String("UsersGroupCell"))
            return model->index(0, 0, group).data().toString();
    }
    return {};
}

void BM_SourceListAddRemove(benchmark::State& state) {
    auto& dm = signedInManager();
    auto db = dm.database();
    listSources(*db, static_cast<int>(state.range(0)));
    const auto top = unlistedTopUser(*db);
    Window window(dm);
    testing_support::runUntil([&] { return titled(*window.pane, QStringLiteral("m_user_00000")).isValid(); }, 20s);
    for (auto _ : state) {
        // The paint count is taken anew before each of the two writes, so the repaint for the
        // insertion cannot satisfy the wait for the removal. One iteration times both.
        int paints = window.paints.count;
        setSelected(*db, top, true);
        testing_support::runUntil([&] { return firstUser(*window.pane) == "a_top" && window.paints.count > paints; }, 10s);
        paints = window.paints.count;
        setSelected(*db, top, false);
        testing_support::runUntil([&] { return firstUser(*window.pane) != "a_top" && window.paints.count > paints; }, 10s);
    }
    // The user ends unselected, so listSources would leave it in place, and the next run creates
    // id 99 again.
    db->write([&] { db->remove(top); });
}

void BM_StoreOnlyAddRemove(benchmark::State& state) {
    auto& dm = signedInManager();
    auto db = dm.database();
    listSources(*db, static_cast<int>(state.range(0)));
    const auto top = unlistedTopUser(*db);
    auto users = db->objects<User>().where(store::q::eq(QStringLiteral("selected"), true)).sorted(QStringLiteral("username"));
    bool listed = false;
    bool initial = false;
    // The query holds only selected users, so flipping the flag arrives as an insertion or a
    // deletion. The user sorts first, ahead of the n/2 others: 1000 at n = 2000.
    auto token = users.observe([&](const store::CollectionChange& c) {
        initial = initial || c.initial;
        if (!c.insertions.empty())
            listed = true;
        if (!c.deletions.empty())
            listed = false;
    });
    // The first report is awaited before timing, so that loading the results is not measured.
    testing_support::runUntil([&] { return initial; }, 10s);
    for (auto _ : state) {
        setSelected(*db, top, true);
        testing_support::runUntil([&] { return listed; }, 10s);
        setSelected(*db, top, false);
        testing_support::runUntil([&] { return !listed; }, 10s);
    }
    db->write([&] { db->remove(top); });
}

} // namespace

// Each run rebuilds the list through listSources, so the sizes and benchmarks do not depend on
// their order.
BENCHMARK(BM_SourceListInfoUpdate)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceListAddRemove)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreOnlyAddRemove)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);
