/*
 * Drives the add-source sheets against a fake service and checks what a person would see, what was
 * asked of the service and what ends up selected. A test puts text into the name field, waits
 * until the sheet leaves its loading state, then reads the state, the labels and the buttons.
 * Latches hold a lookup's answer at the fake, so that a test can act while the lookup is under way
 * and release it afterwards. The database and the shared data manager then tell an accepted sheet
 * from a cancelled or refused one.
 */
#include "shell/AddSourceController.h"

#include "model/DataManager.h"
#include "model/Hashtag.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "store/RecordHelpers.h"
#include "model/User.h"
#include "browser/ProgressSpinner.h"

#include "service/SignedInServiceTest.h"
#include "support/EventLoop.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;
using State = AddSourceController::State;

namespace {

class AddSourceSheetTest : public service_tests::SignedInServiceTest {
protected:
    // Adds up both kinds of lookup, so a sheet that asked for the wrong kind would be counted too.
    size_t lookups() const {
        return fake.requestCount(FakeMatch::named("usernameInfo")) + fake.requestCount(FakeMatch::named("tagInfo"));
    }

    // Puts the whole text into the field at once (one change, one lookup), as a paste does.
    static void paste(AddSourceController& sheet, const QString& text) { sheet.usernameField()->setText(text); }

    // The empty state counts as settled as well, so a wait on this needs the text change to have
    // moved the sheet to loading first; otherwise it would end at once.
    static bool settled(const AddSourceController& sheet) { return sheet.state() != State::loading; }

    // What a person reads in the sheet: the one shown label, OK's state, the spinner.
    static std::string shown(const AddSourceController& sheet) {
        // isVisible() is true only when the sheet itself is shown, so show() has to come before
        // this. With no label up the text starts at the OK part, as in " | OK off"; two visible
        // labels would run together and fail the comparison.
        std::string text;
        for (QLabel* label : {sheet.successLabel(), sheet.failureLabel(), sheet.privateLabel()})
            if (label->isVisible())
                text += label->text().toStdString();
        text += sheet.okButton()->isEnabled() ? " | OK on" : " | OK off";
        if (sheet.searchProgress()->isAnimating())
            text += " | spinning";
        return text;
    }

    // Stores the user as selected, which is what makes the sheets treat the name as listed.
    void listUser(const char* id, const char* name) {
        db->write([&] {
            User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}, {"selected", true}});
        });
    }
};

} // namespace

TEST_F(AddSourceSheetTest, TypedNamesGiveTheStateAPersonReads) {
    // Serves two rows: the account sheet and the hashtag sheet are both given this name, and both
    // must stay empty without sending a request.
    listUser(FakeDataSet::brunoId, FakeDataSet::brunoName);
    struct Case {
        const char* name;
        bool hashtagSheet;
        QString typed;
        State state;
        std::string reads;
        size_t requests;      // lookups that reach the service
        std::string askedFor; // the name in the lookup's path, when one is made
    };
    const Case cases[] = {
        {"a known user, spaces and tabs around", false, " \tanna ", State::success, "Found. | OK on", 1, "anna"},
        {"spaces only", false, "   ", State::empty, " | OK off", 0, ""},
        {"an unknown user", false, "nobody_here", State::failure, "Not found. | OK off", 1, "nobody_here"},
        {"a private user not followed", false, FakeDataSet::claraName, State::private_,
         "Private account: its posts show only to its followers. | OK on", 1, FakeDataSet::claraName},
        {"a listed user", false, FakeDataSet::brunoName, State::empty, " | OK off", 0, ""},
        {"a known hashtag", true, FakeDataSet::hashtagName, State::success, "Found. | OK on", 1,
         FakeDataSet::hashtagName},
        {"an unknown hashtag", true, "nosuchtag", State::failure, "Not found. | OK off", 1, "nosuchtag"},
        {"a hashtag named like a listed user", true, FakeDataSet::brunoName, State::empty, " | OK off", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts are per row. Without this the third row would see at least 2 lookups, its own
        // and that of the first row, instead of 1.
        fake.clearRequests();
        std::unique_ptr<AddSourceController> sheet;
        if (c.hashtagSheet)
            sheet = std::make_unique<AddHashtagController>();
        else
            sheet = std::make_unique<AddUserController>();
        sheet->show();
        paste(*sheet, c.typed);
        ASSERT_TRUE(runUntil([&] { return settled(*sheet); }));
        EXPECT_EQ(sheet->state(), c.state);
        EXPECT_EQ(shown(*sheet), c.reads);
        EXPECT_EQ(lookups(), c.requests);
        if (c.requests) {
            auto last = fake.lastRequest(FakeMatch::named(c.hashtagSheet ? "tagInfo" : "usernameInfo"));
            ASSERT_TRUE(last);
            // The slashes on both sides pin the whole path segment: " \tanna " has to be asked for
            // as "/anna/", with the white space taken off.
            EXPECT_NE(last->path.find("/" + c.askedFor + "/"), std::string::npos) << last->path;
        }
    }
}

TEST_F(AddSourceSheetTest, EachSheetIsCaptionedForItsKind) {
    AddUserController user;
    AddHashtagController hashtag;
    EXPECT_EQ(user.objectName(), "AddSourceWindow");
    EXPECT_EQ(user.nameLabel()->text(), "Username");
    EXPECT_EQ(user.okButton()->text(), "Add Account");
    EXPECT_EQ(hashtag.nameLabel()->text(), "Hashtag");
    EXPECT_EQ(hashtag.okButton()->text(), "Add Hashtag");
    EXPECT_TRUE(user.okButton()->isDefault());
    EXPECT_FALSE(user.okButton()->isEnabled());
}

TEST_F(AddSourceSheetTest, WhileALookupRunsTheSpinnerTurnsAndOnlyTheLastTextDecides) {
    auto latch = std::make_shared<FakeLatch>();
    // first(1) holds just the request for "a". Were the later ones held too, the sheet could not
    // settle on "anna" before the latch opens.
    fake.addOverride(FakeOverride::on(FakeMatch::named("usernameInfo")).first(1).holdUntil(latch));
    AddUserController sheet;
    sheet.show();
    QTest::keyClicks(sheet.usernameField(), "a");
    // The lookup of "a" is held at the fake; typing on replaces it, and the later ones answer at once.
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
    QTest::keyClicks(sheet.usernameField(), "nna");
    ASSERT_TRUE(runUntil([&] { return settled(sheet); }));
    EXPECT_EQ(sheet.state(), State::success);
    latch->open();
    // Nothing is expected to happen, so there is no condition to wait for; the late answer gets a
    // fixed time to arrive instead.
    runFor(std::chrono::milliseconds(300));
    // The held answer for "a" changes nothing of the last text's state.
    EXPECT_EQ(sheet.state(), State::success);
    ASSERT_TRUE(sheet.lastSource());
    // The success state does not say whose lookup succeeded; the key of the source does.
    EXPECT_EQ(store::primaryKeyValue(sheet.lastSource()), QString(FakeDataSet::annaId));

    QTest::mouseClick(sheet.okButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The dialog has its result as soon as OK is clicked, but the new media source may follow
    // later, so it is waited for.
    ASSERT_TRUE(runUntil([&] {
        return store::primaryKeyValue(DataManager::shared().mediaSource()) == QString(FakeDataSet::annaId);
    }));
    auto anna = User::sourceKind().find(*db, FakeDataSet::annaId);
    ASSERT_TRUE(anna);
    EXPECT_TRUE(anna->selected());
}

TEST_F(AddSourceSheetTest, SpinnerTurnsWhileTheLookupIsHeld) {
    auto latch = std::make_shared<FakeLatch>();
    // Without a count the hold applies to whichever lookup comes; the paste below makes a single
    // one.
    fake.addOverride(FakeOverride::on(FakeMatch::named("usernameInfo")).holdUntil(latch));
    AddUserController sheet;
    sheet.show();
    paste(sheet, "anna");
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
    EXPECT_EQ(sheet.state(), State::loading);
    EXPECT_EQ(shown(sheet), " | OK off | spinning");
    latch->open();
    ASSERT_TRUE(runUntil([&] { return settled(sheet); }));
    EXPECT_EQ(shown(sheet), "Found. | OK on");
}

TEST_F(AddSourceSheetTest, CancelDuringALookupAddsNothing) {
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::named("usernameInfo")).holdUntil(latch));
    AddUserController sheet;
    sheet.show();
    paste(sheet, "anna");
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }));
    // QDialog turns Esc into a rejection, which hides the sheet. The object lives on the stack
    // until the test ends, so the held answer is released while the sheet still exists.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());
    latch->open();
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(sheet.state(), State::loading) << "a cancelled lookup changes nothing";
    EXPECT_FALSE(DataManager::shared().mediaSource());
    auto anna = User::sourceKind().find(*db, FakeDataSet::annaId);
    // The user may be missing from the database or present without being selected; both mean that
    // nothing was added.
    EXPECT_TRUE(!anna || !anna->selected());
}

TEST_F(AddSourceSheetTest, OkIsRefusedWithoutAFoundSource) {
    AddUserController sheet;
    sheet.show();
    paste(sheet, "nobody_here");
    ASSERT_TRUE(runUntil([&] { return settled(sheet); }));
    // A shortcut may press the default button even while it is disabled.
    QTest::keyClick(sheet.usernameField(), Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    // Adding a source can finish after the key press returns, so the check waits a moment before
    // it takes the missing source as proof.
    runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(DataManager::shared().mediaSource());
}

