#pragma once
// What the source list's tests share: the data manager's fixture (fake service, sign-in, stored
// sources), the pane in a plain window, a recording desktop and tabs, and readers of what the
// outline shows.
#include "model/DataManagerTestSupport.h"
#include "model/ModelTestSupport.h"

#include "shell/LeftViewController.h"
#include "shell/SourceListDelegate.h"
#include "shell/SourceListModel.h"
#include "shell/SourceTabs.h"

#include "platform/Desktop.h"
#include "support/FakeDataSet.h"

#include <QAbstractItemModelTester>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace shell_tests {

using namespace std::chrono_literals;

// The tabs as the source list sees them.
class RecordingTabs : public SourceTabs {
public:
    void openInNewTab(const std::shared_ptr<MediaSource>& source) override { opened.push_back(source); }
    void showSource(const std::shared_ptr<MediaSource>& source) override { shown.push_back(source); }
    std::vector<std::shared_ptr<MediaSource>> opened;
    std::vector<std::shared_ptr<MediaSource>> shown;
};

class SourceListFixture : public dm_tests::DataManagerFixture {
protected:
    void SetUp() override {
        DataManagerFixture::SetUp();
        testing_support::FakeDataSet::populate(fake);
        desktop = std::make_shared<platform::RecordingDesktop>();
        platform::Desktop::setShared(desktop);
    }
    void TearDown() override {
        SourceTabs::setShared(nullptr);
        platform::Desktop::setShared(nullptr);
        tester.reset();
        window.reset();
        DataManagerFixture::TearDown();
    }

    // The pane alone in a plain window, shown, with its first group answers in.
    LeftViewController& makePane(QSize size = {260, 640}) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new LeftViewController(*dm, window.get());
        layout->addWidget(pane);
        window->resize(size);
        window->show();
        tester = std::make_unique<QAbstractItemModelTester>(pane->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        testing_support::runFor(30ms);
        return *pane;
    }

    QTreeView& outline() { return *pane->outline(); }
    SourceListModel& model() { return *pane->model(); }

    // Every visible row, top to bottom, as "cell title".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (QModelIndex i = model().index(0, 0); i.isValid(); i = outline().indexBelow(i))
            out.push_back((i.data(SourceListModel::RowKindRole).toString() + " " + i.data().toString()).toStdString());
        return out;
    }
    ::testing::AssertionResult rowsAre(const std::vector<std::string>& expected) {
        if (testing_support::runUntil([&] { return rows() == expected; }, 5s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "rows are " << ::testing::PrintToString(rows());
    }
    // The flat number of a row, as the outline shows it with everything expanded.
    int flatRow(const QModelIndex& index) {
        int n = 0;
        for (QModelIndex i = model().index(0, 0); i.isValid(); i = outline().indexBelow(i), ++n) {
            if (i == index)
                return n;
        }
        return -1;
    }
    std::string selectedRow() {
        const auto selected = outline().selectionModel()->selectedRows();
        if (selected.size() != 1)
            return selected.empty() ? "" : "several";
        return (selected.first().data(SourceListModel::RowKindRole).toString() + " " + selected.first().data().toString())
            .toStdString();
    }
    QModelIndex rowTitled(const QString& title) {
        for (QModelIndex i = model().index(0, 0); i.isValid(); i = outline().indexBelow(i)) {
            if (i.data().toString() == title)
                return i;
        }
        return {};
    }
    void click(const QModelIndex& index) {
        outline().scrollTo(index);
        QTest::mouseClick(outline().viewport(), Qt::LeftButton, {}, outline().visualRect(index).center());
    }

    // Signs in as the viewer and waits for the account row and its feed.
    std::shared_ptr<User> signInWithAccount() {
        signIn(testing_support::FakeDataSet::viewerId);
        auto account = accountUser();
        EXPECT_TRUE(testing_support::runUntil([&] { return dm->feed() != nullptr; }, 5s));
        return account;
    }

    // Saves what the widget shows under VISTREL_GRAB_DIR, when set, to look at.
    static QImage grab(QWidget& widget, const QString& name) {
        const QImage image = widget.grab().toImage();
        if (const QByteArray dir = qgetenv("VISTREL_GRAB_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
        return image;
    }

    std::shared_ptr<platform::RecordingDesktop> desktop;
    std::unique_ptr<QWidget> window;
    LeftViewController* pane = nullptr;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

} // namespace shell_tests
