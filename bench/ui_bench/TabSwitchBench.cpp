// Switching window tabs: two tabs over the real centre and details panes, each showing a user of N
// stored posts, and per iteration the switch to the other tab until the centre pane's first screen
// is painted. The figure only means something next to the same benchmark at a small N: the goal is
// that N does not show.
#include "browser/CenterViewController.h"
#include "browser/CollectionView.h"
#include "browser/DetailsState.h"
#include "browser/PostGridModel.h"
#include "browser/RightViewController.h"
#include "shell/TabAccessories.h"
#include "shell/TabController.h"
#include "shell/TabState.h"
#include "BenchPosts.h"

#include "model/DataManager.h"
#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/User.h"
#include "platform/ServiceHosts.h"
#include "service/ImageCacheManager.h"
#include "store/Database.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QMainWindow>
#include <QPainter>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QToolBar>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using ui_bench::database;

// A user of n posts with nothing more to fetch (once per n and tab).
std::shared_ptr<User> tabUser(int n, int tab) { return ui_bench::userWithPosts(QStringLiteral("tab"), n, tab); }

// A main window with a toolbar, the tab accessories and the centre and details panes side by
// side (no source list: the sidebar counts as shown), 1080 × 640 offscreen.
struct TabWindow {
    TabWindow() {
        toolbar = window.addToolBar(QStringLiteral("Main"));
        accessories.attach(&window, toolbar);
        auto* split = new QSplitter(&window);
        center = new CenterViewController(split);
        details = new browser::RightViewController(split);
        split->addWidget(center);
        split->addWidget(details);
        split->setSizes({780, 300});
        window.setCentralWidget(split);
        window.resize(1080, 640);

        shell::TabPanes panes;
        panes.sidebarCollapsed = [] { return false; };
        panes.setSidebarCollapsed = [](bool) {};
        panes.saveDetailsState = [this](TabState& state) {
            browser::DetailsState d;
            details->saveDetailsState(d);
            state.detailsVisible = d.detailsVisible;
            state.detailsTabIndex = d.detailsTabIndex;
            state.relationsTabIndex = d.relationsTabIndex;
        };
        panes.restoreDetailsState = [this](const TabState& state) {
            details->restoreDetailsState({state.detailsVisible, state.detailsTabIndex, state.relationsTabIndex});
        };
        panes.saveCenterState = [this](TabState& state) { center->saveTabState(state); };
        panes.restoreCenterState = [this](const TabState& state) { center->restoreTabState(state); };
        panes.layoutWindow = [this] {
            if (QLayout* layout = window.layout())
                layout->activate();
        };
        tabs.setPanes(std::move(panes));
        window.show();
        QApplication::processEvents();
    }

    QMainWindow window;
    QToolBar* toolbar = nullptr;
    shell::TabAccessories accessories;
    shell::TabController tabs{accessories};
    CenterViewController* center = nullptr;
    browser::RightViewController* details = nullptr;
};

// The two tabs, opened as a person opens them; their info and page requests (opening refreshes a
// tab's source) go to a closed loopback port and are cancelled, so that nothing answers later.
void openTabs(TabWindow& w, const std::shared_ptr<User>& first, const std::shared_ptr<User>& second) {
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    platform::ServiceHosts::setWebBase(nowhere);
    platform::ServiceHosts::setApiBase(nowhere);
    w.tabs.openInNewTab(first);
    w.tabs.openInNewTab(second);
    MediaSource::cancelAllRequests();
    // The refused and cancelled answers arrive before the first switch.
    testing_support::runFor(std::chrono::milliseconds(300));
    platform::ServiceHosts::setWebBase({});
    platform::ServiceHosts::setApiBase({});
}

void BM_SwitchTab(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::shared_ptr<User> users[] = {tabUser(n, 0), tabUser(n, 1)};
    auto& dataManager = DataManager::shared();
    dataManager.autorefresh = false;
    {
        TabWindow w;
        openTabs(w, users[0], users[1]);
        if (w.tabs.tabCount() != 2) {
            state.SkipWithError("the two tabs did not open");
            return;
        }
        CollectionView* grid = w.center->flowView();
        QImage frame(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        for (auto _ : state) {
            w.tabs.nextTab();
            QApplication::processEvents();
            grid->viewport()->render(&frame);
            benchmark::DoNotOptimize(frame.constBits());
            if (w.center->gridModel().rowCount() != n || grid->isHidden())
                state.SkipWithError("the grid does not show the tab's source");
        }
        state.counters["rows"] = w.center->gridModel().rowCount();
        MediaSource::cancelAllRequests();
    }
    dataManager.setMediaSource(nullptr);
    dataManager.autorefresh = false;
    QApplication::processEvents();
}

} // namespace

BENCHMARK(BM_SwitchTab)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
