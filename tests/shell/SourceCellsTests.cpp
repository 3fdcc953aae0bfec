/*
 * Checks what the source list shows beyond its rows' titles: badges, spinners, the account row's
 * text, the header buttons and the painted result. Rows are read through the model's data roles
 * and flattened into one string, so a single comparison covers badge text, visibility, dimming and
 * spinner. Sources come from the test database or from a fake service whose answers a latch can
 * hold back, which keeps an update or a search in flight for as long as a check needs. Because
 * changes can reach the outline later than the write, the tests wait with runUntil before they
 * read a row.
 */
#include "SourceListFixture.h"

#include "model/SearchResponse.h"
#include "shell/LocationPreview.h"
#include "shell/Spinner.h"
#include "model/NotificationNames.h"

#include <QCursor>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>

using namespace shell_tests;
using testing_support::FakeDataSet;
using testing_support::runUntil;

namespace {

// Rows are looked up by title each time they are read, so no index is kept across a change of the
// model.
class SourceCellsTest : public SourceListFixture {
protected:
    // A copy of one row's roles, which does not follow later changes of that row.
    struct Cell {
        QString badge;
        bool badgeVisible;
        bool badgeEnabled;
        bool spinner;
    };
    // An invalid index gives an empty text and three times false, since QModelIndex::data then
    // returns an invalid QVariant. A missing row therefore reads as hidden, disabled and not
    // spinning.
    static Cell cellOf(const QModelIndex& i) {
        return {i.data(SourceListModel::BadgeTextRole).toString(), i.data(SourceListModel::BadgeVisibleRole).toBool(),
                i.data(SourceListModel::BadgeEnabledRole).toBool(), i.data(SourceListModel::SpinnerRole).toBool()};
    }
    // Visibility and dimming are always spelled out, the spinner only when it is on: a count of 12
    // behind a spinner reads "badge '12' hidden enabled spinning".
    static std::string describe(const Cell& c) {
        return "badge '" + c.badge.toStdString() + "'" + (c.badgeVisible ? " shown" : " hidden") +
               (c.badgeEnabled ? " enabled" : " disabled") + (c.spinner ? " spinning" : "");
    }
    void post(const QString& name, const std::shared_ptr<MediaSource>& source, QVariantMap info = {}) {
        platform::NotificationCenter::defaultCenter().post(name, source, std::move(info));
    }
    // The point is in viewport coordinates, because visualRect is. The header has to be among the
    // visible rows, or rowTitled finds nothing and the rectangle is empty.
    QPoint headerButton(const QString& title) {
        return SourceListDelegate::buttonRect(outline().visualRect(rowTitled(title))).center();
    }
};

} // namespace

TEST_F(SourceCellsTest, BadgeAndSpinnerFollowCountsRestrictionAndUpdates) {
    // Without automatic refreshes, the only info update in this test is the one started by hand
    // below.
    dm->autorefresh = false;
    makePane();
    auto quiet = storeUser(FakeDataSet::claraId, "quiet", true);
    auto busy = storeUser(FakeDataSet::annaId, "busy", true);
    auto closed = storeUser("77", "closed", true);
    // All three changes go into one write, so the counts and the restriction are stored together.
    ASSERT_TRUE(db->write([&] {
        busy->setUpdateCount(12);
        closed->setUpdateCount(3);
        closed->setValue(QStringLiteral("isPrivate"), true);
    }));
    ASSERT_TRUE(runUntil([&] { return rowTitled("closed").isValid(); }, 5s));

    // The expected text is the whole described cell. A row without new posts still has a single
    // space as its badge text, hence ' ' and not ''.
    struct Case {
        const char* name;
        QString row;
        std::string expected;
    };
    const Case before[] = {
        {"no new posts: no badge", "quiet", "badge ' ' hidden enabled"},
        {"new posts: the count", "busy", "badge '12' shown enabled"},
        {"restricted user: the count, dimmed", "closed", "badge '3' shown disabled"},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(cellOf(rowTitled(c.row))), c.expected);
    }

    // An info update that waits shows the spinner in place of the badge; one that fails brings
    // the badge back with what is stored.
    auto latch = std::make_shared<testing_support::FakeLatch>();
    fake.addOverride(
        testing_support::FakeOverride::on(testing_support::FakeMatch::named("userInfo")).holdUntil(latch).answerStatus(500));
    // The spy is set up before the update starts, so that a change signalled straight from
    // updateInfo is counted too.
    QSignalSpy changed(&model(), &QAbstractItemModel::dataChanged);
    busy->updateInfo();
    // Checked without waiting: the source has to count as updating as soon as updateInfo returns,
    // while the latch holds the answer.
    ASSERT_TRUE(busy->isUpdating());
    EXPECT_TRUE(runUntil([&] { return changed.count() > 0; }, 5s));
    // The text stays '12' under the spinner; only its visibility changes.
    EXPECT_EQ(describe(cellOf(rowTitled("busy"))), "badge '12' hidden enabled spinning");
    EXPECT_EQ(describe(cellOf(rowTitled("quiet"))), "badge ' ' hidden enabled") << "other rows stay";
    // Opening the latch lets the 500 through. The failed update writes no new count, so the 12
    // from above has to come back.
    latch->open();
    EXPECT_TRUE(runUntil([&] { return !cellOf(rowTitled("busy")).spinner; }, 10s));
    EXPECT_EQ(describe(cellOf(rowTitled("busy"))), "badge '12' shown enabled");
}

TEST_F(SourceCellsTest, SearchRowsHaveNoBadgeAndSpinOnlyForACreatedSource) {
    dm->autorefresh = false;
    auto field = std::make_unique<QLineEdit>();
    makePane();
    pane->setSearchField(field.get());
    fake.setSearchResults("an", {{{0, FakeDataSet::annaId}}, {{1, FakeDataSet::hashtagName}}, {}, false});
    field->setText("an");
    pane->searchString();
    // The search replaces the groups: one header cell with the number of results, then the user
    // and the hashtag.
    ASSERT_TRUE(rowsAre({"SearchCell 2 search results", "UserCell anna", "HashtagCell sunset"}));
    for (const QString title : {"anna", "sunset"}) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(describe(cellOf(rowTitled(title))), "badge ' ' hidden enabled");
    }
    // The result's source made (by picking it) and updating: its row spins.
    auto latch = std::make_shared<testing_support::FakeLatch>();
    // Both info routes are held, so whichever of them the update asks, it cannot finish before the
    // latch opens.
    fake.addOverride(testing_support::FakeOverride::on(testing_support::FakeMatch::named("userInfo")).holdUntil(latch));
    fake.addOverride(testing_support::FakeOverride::on(testing_support::FakeMatch::named("usernameInfo")).holdUntil(latch));
    auto result = model().searchItemAt(rowTitled("anna"));
    ASSERT_TRUE(result);
    // Reading a result must not create its source; only storedMediaSource below does that. The
    // order of these two checks matters.
    EXPECT_FALSE(result->mediaSource()) << "not created yet";
    auto source = result->storedMediaSource();
    ASSERT_TRUE(source);
    source->updateInfo();
    EXPECT_TRUE(runUntil([&] { return cellOf(rowTitled("anna")).spinner; }, 5s));
    // The hashtag result was never turned into a source, so it has nothing that could be updating.
    EXPECT_FALSE(cellOf(rowTitled("sunset")).spinner);
    latch->open();
    EXPECT_TRUE(runUntil([&] { return !cellOf(rowTitled("anna")).spinner; }, 10s));
}

TEST_F(SourceCellsTest, AccountRowShowsAtNameOrYou) {
    dm->autorefresh = false;
    auto account = signInWithAccount();
    makePane();
    ASSERT_TRUE(runUntil([&] { return rows().size() > 1; }, 5s));
    ASSERT_TRUE(db->write([&] { account->setValue(User::Username, QStringLiteral("viewer")); }));
    // The notification is posted by hand to stand for a finished, successful update. The row is
    // read right after it without waiting, so the model has to respond within the post.
    post(names::mediaSourceDidUpdateNotification, account, {{names::failedKey, false}});
    EXPECT_EQ(model().index(0, 0).data().toString(), "@viewer");
    // An empty username makes the title fall back to "YOU"; the row itself stays the account's
    // LoginCell.
    ASSERT_TRUE(db->write([&] { account->setValue(User::Username, QString()); }));
    post(names::mediaSourceDidUpdateNotification, account, {{names::failedKey, false}});
    EXPECT_EQ(model().index(0, 0).data().toString(), "YOU");
    EXPECT_EQ(model().index(0, 0).data(SourceListModel::RowKindRole).toString(), "LoginCell");
}

TEST_F(SourceCellsTest, HeaderButtonFollowsAMovingAndARestingMouse) {
    makePane();
    ASSERT_TRUE(rowsAre({"UsersGroupCell Users", "HashtagsGroupCell Hashtags", "PlacesGroupCell Places"}));
    auto* viewport = outline().viewport();
    const QRect users = outline().visualRect(rowTitled("Users"));
    // Moving from one header to another must carry the hover along, so the second wait cannot be
    // met by what the first left behind.
    QTest::mouseMove(viewport, users.center());
    EXPECT_TRUE(runUntil([&] { return pane->delegate()->hoveredHeader() == rowTitled("Users"); }, 2s));
    QTest::mouseMove(viewport, outline().visualRect(rowTitled("Places")).center());
    EXPECT_TRUE(runUntil([&] { return pane->delegate()->hoveredHeader() == rowTitled("Places"); }, 2s));

    // The mouse rests where the hashtags header will come to lie once a user is listed.
    const QPoint rest = outline().visualRect(rowTitled("Hashtags")).center() + QPoint(0, users.height());
    // This is the last pointer movement. One user row pushes the Hashtags header down by one row:
    // with rows 24 high, its centre goes from 36 to 60, which is where the pointer already rests.
    // The hover has to follow from the layout change alone.
    QCursor::setPos(viewport->mapToGlobal(rest));
    storeUser("5", "bob", true);
    ASSERT_TRUE(runUntil([&] { return rowTitled("bob").isValid(); }, 5s));
    // Confirms the geometry first, since the offset assumes that a user row is as high as a
    // header.
    EXPECT_EQ(outline().indexAt(rest), rowTitled("Hashtags"));
    EXPECT_EQ(pane->delegate()->hoveredHeader(), rowTitled("Hashtags"));
}

TEST_F(SourceCellsTest, HeaderButtonsAskForTheSheetsOrGoToTheSearchField) {
    auto field = std::make_unique<QLineEdit>();
    field->setText("lis");
    makePane();
    pane->setSearchField(field.get());
    ASSERT_TRUE(rowsAre({"UsersGroupCell Users", "HashtagsGroupCell Hashtags", "PlacesGroupCell Places"}));
    QSignalSpy account(pane, &LeftViewController::addAccountRequested);
    QSignalSpy hashtag(pane, &LeftViewController::addHashtagRequested);
    auto* viewport = outline().viewport();
    // Each button is hovered before it is clicked, as with a real mouse, because the delegate
    // keeps track of the hovered header.
    for (const QString title : {"Users", "Hashtags", "Places"}) {
        QTest::mouseMove(viewport, headerButton(title));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, headerButton(title));
    }
    // Three clicks, but one signal of each kind: the Places button emits neither and instead
    // selects the search field's text.
    EXPECT_EQ(account.count(), 1);
    EXPECT_EQ(hashtag.count(), 1);
    EXPECT_EQ(field->selectedText(), "lis");
    EXPECT_TRUE(outline().selectionModel()->selectedRows().isEmpty()) << "headers are not selectable";
}

TEST_F(SourceCellsTest, PaneDrawsItsRowsAndPreview) {
    dm->autorefresh = false;
    auto account = signInWithAccount();
    makePane();
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName, true);
    storeUser("77", "closed", true);
    storeHashtag("sunset", true);
    storePlace("9", "Lisbon", true);
    ASSERT_TRUE(db->write([&] {
        // The two counts put an ordinary badge and a dimmed one, for the restricted user, into the
        // same picture.
        anna->setUpdateCount(12);
        db->find<User>(QStringLiteral("77"))->setUpdateCount(3);
        db->find<User>(QStringLiteral("77"))->setValue(QStringLiteral("isPrivate"), true);
    }));
    ASSERT_TRUE(runUntil([&] { return rowTitled("Lisbon").isValid(); }, 5s));
    dm->setMediaSource(anna);
    // The grab waits for the preview panel's full height, so the rows no longer shift while their
    // rectangles are read.
    ASSERT_TRUE(runUntil([&] { return pane->previewPanel()->height() == LeftViewController::previewHeight; }, 5s));
    QTest::mouseMove(outline().viewport(), outline().visualRect(rowTitled("Hashtags")).center());
    testing_support::runFor(50ms);
    const QImage image = grab(*pane, "source-list");
    // The selected row is painted with the highlight.
    const QRect selected = outline().visualRect(rowTitled("anna")).translated(outline().viewport()->pos());
    const QColor highlight = pane->palette().color(QPalette::Highlight);
    const QColor painted = image.pixelColor(selected.left() + 6, selected.center().y());
    EXPECT_EQ(painted.rgb(), highlight.rgb());
}

TEST_F(SourceCellsTest, PlaceAndSearchDraw) {
    dm->autorefresh = false;
    auto field = std::make_unique<QLineEdit>();
    field->setClearButtonEnabled(true);
    field->resize(240, 26);
    // The field is a window of its own here and must be shown: Qt reports a child as visible only
    // when its ancestors are.
    field->show();
    makePane();
    pane->setSearchField(field.get());
    auto lisbon = storePlace(FakeDataSet::locationId, FakeDataSet::locationName, true);
    ASSERT_TRUE(db->write([&] {
        lisbon->setValue(QStringLiteral("lat"), 38.7223);
        lisbon->setValue(QStringLiteral("lng"), -9.1393);
        lisbon->setLastUpdate(QDateTime::currentDateTimeUtc());
    }));
    ASSERT_TRUE(runUntil([&] { return rowTitled("Lisbon").isValid(); }, 5s));
    dm->setMediaSource(lisbon);
    ASSERT_TRUE(runUntil([&] { return pane->locationPreview()->pageLoads() == 1; }, 10s));
    testing_support::runFor(1500ms); // the page draws itself
    grab(*pane, "source-list-place");

    auto latch = std::make_shared<testing_support::FakeLatch>();
    // Only the first search request is held; later ones are answered at once.
    fake.addOverride(testing_support::FakeOverride::on(testing_support::FakeMatch::named("search")).first(1).holdUntil(latch));
    field->setText("an");
    pane->searchString();
    // Waits until the request has really reached the latch, so that the search is in flight when
    // the field is grabbed.
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }, 5s));
    testing_support::runFor(100ms);
    const QImage spinning = grab(*field, "search-field-spinning");
    EXPECT_TRUE(pane->searchSpinner() && pane->searchSpinner()->isVisible());
    latch->open();
    fake.setSearchResults("an", {{{0, FakeDataSet::annaId}}, {{1, FakeDataSet::hashtagName}}, {}, false});
    // No user is stored in this test, so a row titled "anna" can only come from the search
    // results.
    ASSERT_TRUE(runUntil([&] { return rowTitled("anna").isValid(); }, 5s)) << testing::PrintToString(rows());
    grab(*pane, "source-list-search");
}
