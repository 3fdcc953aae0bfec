#pragma once
// What the centre pane's tests share: the fake service with its data set and a signed-in session
// (the service tests' cookie set-up), the database, and the pane in a plain window whose grid is
// 1000 points wide. Sources become current through the data manager's did-change notification,
// the way the data manager announces them.
#include "browser/CenterViewController.h"
#include "browser/CollectionView.h"
#include "browser/DownloadProgressView.h"
#include "browser/FlowItemDelegate.h"
#include "browser/PostGridModel.h"
#include "browser/PostTableModel.h"
#include "browser/TableView.h"
#include "ui_CenterView.h"

#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/User.h"
#include "platform/NotificationCenter.h"
#include "service/RequestRegistry.h"

#include "service/SignedInServiceTest.h"
#include "support/EventLoop.h"
#include "model/NotificationNames.h"

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace browser_tests {

using namespace std::chrono_literals;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;

// Cases name only the fields they set; g++ 12 warns about the others even though they have defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

struct StoredPosts {
    int count = 0;
    bool hasNext = false;
    std::optional<QString> cursor;
    qint64 mediaCount = -1;  // -1: the number of posts
    bool thumbnails = false; // posts carry the fake's thumbnail addresses
    bool isPrivate = false;
};

// The pane, recording what reaches the preview; with realQuickLook the preview also opens.
class RecordingPane : public CenterViewController {
public:
    using CenterViewController::CenterViewController;
    void quickLook(QObject* sender) override {
        quickLookSenders.push_back(sender);
        if (realQuickLook)
            CenterViewController::quickLook(sender);
    }
    std::vector<QObject*> quickLookSenders;
    bool realQuickLook = false;
};

class CenterPaneTest : public service_tests::SignedInServiceTest {
protected:
    void SetUp() override {
        SignedInServiceTest::SetUp();
        if (HasFatalFailure())
            return;
        CenterViewController::timing() = {20ms, 20ms};
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new RecordingPane(window.get());
        layout->addWidget(pane);
        // The grid (no frame, its bar always on) gets 1000 points once the content is shown.
        window->resize(1000 + pane->flowView()->verticalScrollBar()->sizeHint().width(), 760);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        gridTester = std::make_unique<QAbstractItemModelTester>(&pane->gridModel(),
                                                                QAbstractItemModelTester::FailureReportingMode::Fatal);
        tableTester = std::make_unique<QAbstractItemModelTester>(&pane->tableModel(),
                                                                 QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override {
        for (auto& latch : latches)
            latch->open();
        MediaSource::cancelAllRequests();
        runUntil([] { return RequestRegistry::shared().count() == 0; }, 5s);
        gridTester.reset();
        tableTester.reset();
        window.reset();
    }

    Ui::CenterView& ui() { return pane->ui(); }

    void show(const std::shared_ptr<MediaSource>& source) {
        platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidChangeNotification, source);
        QCoreApplication::processEvents();
    }

    static QString postId(const QString& sourceId, int i) { return QStringLiteral("%1%2").arg(sourceId).arg(i, 6, 10, QChar('0')); }

    std::shared_ptr<Media> makePost(const QString& id, int i) {
        auto post = db->create<Media>({{"id", id}, {"caption", QStringLiteral("caption %1").arg(i)},
                                       {"date", QDateTime::fromSecsSinceEpoch(1600000000 - i * 60, Qt::UTC)},
                                       {"code", "C" + id}, {"typename", "GraphImage"}});
        if (thumbnailsFor) {
            post->setThumbnailUrl(QString::fromStdString(fake.thumbnailUrlFor(id.toStdString())));
            post->setDisplayUrl(QString::fromStdString(fake.displayUrlFor(id.toStdString())));
        }
        return post;
    }

    template <class T> std::shared_ptr<T> storeSource(const QVariantMap& values, const StoredPosts& posts) {
        std::shared_ptr<T> source;
        thumbnailsFor = posts.thumbnails;
        EXPECT_TRUE(db->write([&] {
            source = db->create<T>(values);
            const QString sid = source->id();
            std::vector<std::shared_ptr<Media>> list;
            for (int i = 0; i < posts.count; ++i)
                list.push_back(makePost(postId(sid, i), i));
            source->media().append(list);
            source->setHasNext(posts.hasNext);
            source->setCursor(posts.cursor);
            source->setMediaCount(posts.mediaCount < 0 ? posts.count : posts.mediaCount);
            if (auto user = std::dynamic_pointer_cast<User>(source); user && posts.isPrivate)
                user->setValue(QStringLiteral("isPrivate"), true);
        }));
        return source;
    }

    std::shared_ptr<User> storeUser(const QString& id, const StoredPosts& posts) {
        return storeSource<User>({{"id", id}, {"username", "user" + id}}, posts);
    }

    // Adds posts on top of the source's list in one write, as a merged newest page does.
    void mergeOnTop(const std::shared_ptr<MediaSource>& source, int count) {
        thumbnailsFor = false;
        ASSERT_TRUE(db->write([&] {
            std::vector<std::shared_ptr<Media>> fresh;
            for (int i = 0; i < count; ++i)
                fresh.push_back(makePost(QStringLiteral("9%1").arg(i, 8, 10, QChar('0')), -i - 1));
            source->media().insertAtTop(fresh);
        }));
        QCoreApplication::processEvents();
    }

    std::shared_ptr<FakeLatch> hold(const FakeMatch& match) {
        auto latch = std::make_shared<FakeLatch>();
        fake.addOverride(FakeOverride::on(match).holdUntil(latch));
        latches.push_back(latch);
        return latch;
    }

    // Clicks the centre of an item (or a point in it) of the grid.
    void clickGridItem(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        CollectionView* grid = pane->flowView();
        const QRect rect = grid->visualRect(pane->gridModel().index(row));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    // Shows the view of that mode with that selection, as the mode buttons and the user would.
    QAbstractItemView* showWith(BrowserStyle mode, const CenterViewController::IndexSet& selection) {
        pane->setBrowserStyle(mode);
        pane->changeView(nullptr);
        pane->applySelection(selection);
        return pane->modeView();
    }

    std::unique_ptr<QWidget> window;
    RecordingPane* pane = nullptr;
    std::unique_ptr<QAbstractItemModelTester> gridTester;
    std::unique_ptr<QAbstractItemModelTester> tableTester;
    std::vector<std::shared_ptr<FakeLatch>> latches;
    bool thumbnailsFor = false;
};

// The rows a view shows selected.
inline std::set<int> viewRows(QAbstractItemView* view) {
    std::set<int> rows;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    return rows;
}

// Every "current.media.did.change", with its post's id or "none".
class CurrentMediaEvents {
public:
    CurrentMediaEvents() {
        token_ = platform::NotificationCenter::defaultCenter().addObserver(
            names::currentMediaDidChangeNotification, [this](const platform::Notification& n) {
                auto media = n.objectAs<Media>();
                events.push_back(media ? media->id() : QStringLiteral("none"));
            });
    }
    QStringList events;

private:
    platform::ObserverToken token_;
};

} // namespace browser_tests
