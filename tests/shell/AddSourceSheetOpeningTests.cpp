// The add-source sheet as the application opens it: window-modal on the main window, held by the
// delegate (which keeps the clean-up waiting) until it ends, reachable by Quit, which rejects it.
#include "MainWindowFixture.h"

#include "shell/AddSourceController.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

using namespace shell_tests;
using testing_support::runUntil;

// The second row needs the first sheet to be gone, because a request made while a sheet is open
// gives back that same sheet.
TEST_F(MainWindowTest, TheSheetOpensOnTheWindowAndIsHeldUntilItEnds) {
    launchShown();
    struct Case {
        const char* name;
        ApplicationDelegate::AddSourceKind kind;
        const char* okTitle;
        bool cancelByEscape;
    };
    const Case cases[] = {
        {"account, cancelled", ApplicationDelegate::AddSourceKind::Account, "Add Account", false},
        {"hashtag, Esc", ApplicationDelegate::AddSourceKind::Hashtag, "Add Hashtag", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.kind == ApplicationDelegate::AddSourceKind::Account ? "addAccount" : "addHashtag");
        // A QPointer turns null when its object is destroyed, so the test can watch the end of a
        // sheet it does not own.
        QPointer<AddSourceController> sheet = delegate().addSourceController();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
        EXPECT_EQ(sheet->objectName(), "AddSourceWindow");
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->parentWidget(), window);
        EXPECT_EQ(sheet->okButton()->text(), c.okTitle);
        EXPECT_TRUE(sheet->actions().contains(delegate().quitAction())) << "Quit works on the sheet";
        EXPECT_FALSE(delegate().dataManagerCanCleanup());

        // Asking again brings the same sheet forward.
        delegate().showAddAccountSheet();
        // In the hashtag row the request is for the other kind, and the open hashtag sheet still
        // stays.
        EXPECT_EQ(delegate().addSourceController(), sheet.data());

        if (c.cancelByEscape)
            QTest::keyClick(sheet->usernameField(), Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        // Waits until the sheet is destroyed, not merely hidden, before the delegate is asked
        // whether it has let go.
        ASSERT_TRUE(runUntil([&] { return sheet.isNull(); }));
        EXPECT_EQ(delegate().addSourceController(), nullptr);
        EXPECT_TRUE(delegate().dataManagerCanCleanup());
    }
}

TEST_F(MainWindowTest, QuittingRejectsAnOpenSheet) {
    launchShown();
    run("addAccount");
    QPointer<AddSourceController> sheet = delegate().addSourceController();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
    // -1 is neither QDialog::Rejected (0) nor QDialog::Accepted (1), so a missing finished signal
    // cannot pass for a rejection.
    int result = -1;
    // Connected before the quit is triggered, because the sheet is already gone when the result is
    // read.
    QObject::connect(sheet, &QDialog::finished, [&](int r) { result = r; });
    delegate().quitAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(app->quitCount(), 1);
    EXPECT_TRUE(delegate().dataManagerCanCleanup());
}

TEST_F(MainWindowTest, ADueCleanupWaitsWhileTheSheetIsOpenAndRunsAfter) {
    launchShown();
    auto& dm = DataManager::shared();
    run("addAccount");
    QPointer<AddSourceController> sheet = delegate().addSourceController();
    ASSERT_TRUE(sheet);
    const QDateTime before = dm.lastCleanup;

    // The countdown runs out while the sheet is open: it starts again instead.
    dm.cleanupTime();
    // No running clean-up, an unchanged time and a pending countdown together show that the
    // clean-up was put off, not lost.
    EXPECT_FALSE(dm.cleanup);
    EXPECT_EQ(dm.lastCleanup, before);
    EXPECT_TRUE(dm.isCleanupPending());

    sheet->reject();
    ASSERT_TRUE(runUntil([&] { return sheet.isNull(); }));
    dm.cleanupTime();
    // The flag is also false before a clean-up starts, so the changed time is what tells that one
    // has run.
    ASSERT_TRUE(runUntil([&] { return !dm.cleanup && dm.lastCleanup != before; }, std::chrono::seconds(30)));
}

// A slash and a NUL each become one underscore, while a name of just one or two dots gives an
// empty result. Other dots stay, so "../x" becomes ".._x". The NUL is joined in as a QChar because
// a C string literal would end at it.
TEST(ExportFileName, IsAFileNameOfTheSourcesExportName) {
    struct Case {
        const char* name;
        QString exportName;
        QString fileName;
    };
    const Case cases[] = {
        {"a plain name", "bruno", "bruno"},
        {"a slash", "a/b", "a_b"},
        {"a NUL", QString("a") + QChar(u'\0') + "b", "a_b"},
        {"a dot", ".", ""},
        {"two dots", "..", ""},
        {"dots in a name", "..a", "..a"},
        {"a path up", "../x", ".._x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MainMenu::exportFileName(c.exportName), c.fileName);
    }
}
