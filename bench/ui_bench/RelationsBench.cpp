// A followers list growing by a page: a shown list of a stored user whose followers list holds N
// users, and per iteration a page of 50 users appended to the stored list in one write on another
// handle, the main handle refreshed, until the list view has its rows and is painted. The figure
// only means something next to the same benchmark at a small N: the goal is that N does not show.
#include "browser/UserListController.h"
#include "browser/UserRelationsView.h"

#include "model/DatabaseConfiguration.h"
#include "model/Followers.h"
#include "model/User.h"
#include "platform/DispatchQueue.h"
#include "store/Database.h"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

constexpr int kPageSize = 50;

std::shared_ptr<store::Database> mainDatabase() {
    QString error;
    auto db = DatabaseConfiguration::openDefault(&error);
    if (!db)
        qFatal("no database: %s", qPrintable(error));
    return db;
}

QString ownerId(int n) { return QStringLiteral("rel%1").arg(n); }

// A stored user whose followers list holds n users and has no more pages, stored in one write
// (once per n).
std::shared_ptr<User> ownerWithFollowers(int n) {
    static std::map<int, std::shared_ptr<User>> owners;
    auto& owner = owners[n];
    if (owner && !owner->isInvalidated())
        return owner;
    auto db = mainDatabase();
    db->write([&] {
        owner = db->create<User>({{"id", ownerId(n)}, {"username", "owner" + ownerId(n)}});
        auto list = std::make_shared<Followers>();
        db->add(list);
        owner->setFollowers(list);
        for (int i = 0; i < n; ++i)
            list->users().append(db->create<User>({{"id", QStringLiteral("%1_f%2").arg(ownerId(n)).arg(i)},
                                                   {"username", QStringLiteral("follower_%1_%2").arg(n).arg(i)},
                                                   {"name", QStringLiteral("Follower %1").arg(i)}}));
        list->setHasNext(false);
    });
    return owner;
}

// The writes of a page, on a handle of their own, as the service's answers are stored.
platform::DispatchQueue& writerQueue() {
    static platform::DispatchQueue queue("bench.relations.writer");
    return queue;
}

bool onWriter(const std::function<void(store::Database&)>& change) {
    bool written = false;
    writerQueue().sync([&] {
        QString error;
        if (auto db = store::Database::open(&error))
            written = db->write([&] { change(*db); }, &error);
        if (!written)
            qWarning("the page was not written: %s", qPrintable(error));
    });
    return written;
}

QString pageUserId(int n, int page, int i) { return QStringLiteral("%1_p%2_%3").arg(ownerId(n)).arg(page).arg(i); }

bool appendPage(int n, int page) {
    return onWriter([&](store::Database& db) {
        auto owner = db.find<User>(ownerId(n));
        auto list = owner ? owner->followers() : nullptr;
        if (!list)
            throw std::runtime_error("no followers list");
        for (int i = 0; i < kPageSize; ++i)
            list->users().append(db.create<User>({{"id", pageUserId(n, page, i)},
                                                  {"username", QStringLiteral("page%1_user%2").arg(page).arg(i)},
                                                  {"name", QStringLiteral("Page %1 user %2").arg(page).arg(i)}}));
    });
}

// Deletes the page's users, which takes them out of the list again.
bool removePage(int n, int page) {
    return onWriter([&](store::Database& db) {
        for (int i = 0; i < kPageSize; ++i)
            if (auto user = db.find<User>(pageUserId(n, page, i)))
                db.remove(user);
    });
}

// The list of the shown followers: no footer once complete, so its rows are the users.
int shownRows(browser::UserRelationsView& view) { return view.userListController()->model()->rowCount(); }

void BM_RelationsPageAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto owner = ownerWithFollowers(n);
    auto db = mainDatabase();

    // The details pane's width and a window's height, offscreen.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new browser::UserRelationsView(&window);
    layout->addWidget(view);
    window.resize(300, 640);
    window.show();
    view->configure(owner);
    QApplication::processEvents();
    if (shownRows(*view) != n) {
        state.SkipWithError("the followers did not show");
        return;
    }
    QListView* list = view->userListController()->tableView();
    QImage frame(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int page = 0;
    for (auto _ : state) {
        if (!appendPage(n, page)) {
            state.SkipWithError("the page was not written");
            break;
        }
        db->refresh();
        QApplication::processEvents();
        list->viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
        if (shownRows(*view) != n + kPageSize) {
            state.SkipWithError("the page's rows did not show");
            break;
        }

        // Back to n users, outside the measured time, so that every iteration appends to n.
        state.PauseTiming();
        removePage(n, page++);
        db->refresh();
        QApplication::processEvents();
        if (shownRows(*view) != n)
            state.SkipWithError("the page's rows did not go");
        state.ResumeTiming();
    }
    state.counters["rows"] = shownRows(*view);
}

} // namespace

BENCHMARK(BM_RelationsPageAppend)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
