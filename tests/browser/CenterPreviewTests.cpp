// The preview of the selected posts opened from the pane: space in either view, the items in list
// order, who keeps the keys, and its closing when the selection is reset or the source becomes
// private.
#include "CenterPaneFixture.h"

#include "browser/PreviewWindow.h"

namespace browser_tests {
namespace {

// Lets space and quickLook open the real preview, which the base fixture only records. The preview
// window is shared and outlives a pane, so each test has to leave it closed for the next one.
class CenterPreviewTest : public CenterPaneTest {
protected:
    void SetUp() override {
        CenterPaneTest::SetUp();
        // Set after the base SetUp, which creates the pane.
        pane->realQuickLook = true;
    }
    void TearDown() override {
        // Closed while the pane still exists, because the base TearDown destroys the window and
        // the pane in it. A null result means there is nothing to close.
        if (auto* preview = PreviewWindow::existing())
            preview->closePreview();
        CenterPaneTest::TearDown();
    }
    static PreviewWindow* preview() { return PreviewWindow::shared(); }
    QString itemId() const {
        // An empty string stands for no current item or an item without media, so a comparison
        // with a post's id fails instead of crashing.
        const auto& item = PreviewWindow::shared()->currentItem();
        return item && item->media() ? item->media()->id() : QString();
    }
};

TEST_F(CenterPreviewTest, SpaceTogglesThePreviewOfTheSelectionInBothViews) {
    auto user = storeUser("5301", {.count = 12});
    show(user);
    struct Case {
        const char* name;
        BrowserStyle mode;
        CenterViewController::IndexSet selection;
        bool mayTakeKeys;
    };
    // The selections are written out of order on purpose: {9, 2, 6} is kept sorted as 2, 6, 9, so
    // the preview opens on post 2 with "1 of 3" and index 1 is post 6. Only a selection of several
    // posts lets the preview take the keys.
    const Case cases[] = {
        {"grid, one post", BrowserStyle::flowView, {4}, false},
        {"grid, three posts", BrowserStyle::flowView, {9, 2, 6}, true},
        {"table, one post", BrowserStyle::tableView, {7}, false},
        {"table, two posts", BrowserStyle::tableView, {8, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractItemView* view = showWith(c.mode, c.selection);
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Space);
        ASSERT_TRUE(preview()->isVisible());
        EXPECT_EQ(preview()->dataSource(), &pane->previewSource());
        EXPECT_EQ(preview()->mayBecomeKey(), c.mayTakeKeys);
        EXPECT_EQ(preview()->itemCount(), int(c.selection.size()));
        EXPECT_EQ(itemId(), user->media().at(*c.selection.begin())->id()); // ascending
        EXPECT_EQ(preview()->counterText(), QStringLiteral("1 of %1").arg(c.selection.size()));
        if (!c.mayTakeKeys) {
            // focusWidget() is asked of the pane's window, so it tells which child there holds the
            // focus even if another window is active.
            EXPECT_EQ(window->focusWidget(), view); // the list keeps the keys
        }
        if (c.selection.size() > 1) {
            preview()->setCurrentIndex(1);
            EXPECT_EQ(itemId(), user->media().at(*std::next(c.selection.begin()))->id());
        }

        // The shown preview follows the selection.
        pane->applySelection(CenterViewController::IndexSet{0});
        // The preview stays open and takes over the new selection; in the rows that began with
        // several posts it also gives up the right to the keys.
        EXPECT_EQ(preview()->itemCount(), 1);
        EXPECT_EQ(itemId(), user->media().at(0)->id());
        EXPECT_FALSE(preview()->mayBecomeKey());

        // The view gets the focus again because a preview of several posts may have taken the
        // keys; the second space must reach the list to close it.
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Space);
        EXPECT_FALSE(preview()->isVisible());
    }
}

TEST_F(CenterPreviewTest, ThePreviewClosesWhenTheSelectionIsResetOrTheSourceBecomesPrivate) {
    auto first = storeUser("5401", {.count = 5});
    auto second = storeUser("5402", {.count = 5});
    show(first);
    pane->applySelection(CenterViewController::IndexSet{1});
    pane->quickLook(pane->flowView());
    ASSERT_TRUE(preview()->isVisible());
    show(second); // a new source resets the selection
    EXPECT_FALSE(preview()->isVisible());
    EXPECT_TRUE(pane->selectedIndexes().empty());

    pane->applySelection(CenterViewController::IndexSet{2});
    pane->quickLook(pane->flowView());
    ASSERT_TRUE(preview()->isVisible());
    // Both values change in one write, and the events processed below let the pane react before
    // the checks.
    ASSERT_TRUE(db->write([&] {
        second->setValue(QStringLiteral("isPrivate"), true);
        second->setValue(QStringLiteral("lastUpdate"), QDateTime::currentDateTimeUtc());
    }));
    QCoreApplication::processEvents();
    // Checked first, so a failure here points to the model and one below to the pane.
    ASSERT_TRUE(second->isRestricted());
    EXPECT_FALSE(preview()->isVisible());
    EXPECT_EQ(pane->shownMainView(), ui().privatePlaceholder);
}

TEST_F(CenterPreviewTest, APaneThatGoesLeavesThePreviewWithoutItsSource) {
    show(storeUser("5501", {.count = 3}));
    pane->applySelection(CenterViewController::IndexSet{0});
    pane->quickLook(pane->flowView());
    ASSERT_EQ(preview()->dataSource(), &pane->previewSource());
    // The testers watch the pane's models, so they go before the window that owns the pane, as in
    // TearDown. The resets leave null pointers, which TearDown can reset again.
    gridTester.reset();
    tableTester.reset();
    window.reset();
    // The shared preview outlives the pane, so a pointer kept to its preview source would dangle.
    EXPECT_EQ(preview()->dataSource(), nullptr);
    EXPECT_FALSE(preview()->isVisible());
}

} // namespace
} // namespace browser_tests
