// The centre pane's per-frame and per-source costs: scrolling the grid and the table of a user of
// N stored posts, and opening such a source until its first screen is painted. A figure is only
// meaningful next to the same benchmark at a small N: the goal is that N does not show.
#include "browser/CenterViewController.h"
#include "browser/CollectionView.h"
#include "browser/PostGridModel.h"
#include "browser/TableView.h"
#include "BenchPosts.h"

#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "model/User.h"
#include "platform/ImageDownloader.h"
#include "platform/NotificationCenter.h"
#include "service/ImageCacheManager.h"
#include "store/Database.h"
#include "model/NotificationNames.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using ui_bench::database;
using ui_bench::thumbnailAddress;

// A user of n posts, stored in one write (made once per n and variant).
std::shared_ptr<User> userWithPosts(int n, int variant = 0) { return ui_bench::userWithPosts(QStringLiteral("c"), n, variant); }

// The pane alone in an 800 × 600 window.
CenterViewController& pane() {
    static CenterViewController* shown = [] {
        auto* p = new CenterViewController();
        p->resize(800, 600);
        p->show();
        QApplication::processEvents();
        return p;
    }();
    return *shown;
}

void showSource(const std::shared_ptr<MediaSource>& source) {
    platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidChangeNotification, source);
}

void scrollFrames(benchmark::State& state, BrowserStyle style) {
    CenterViewController& p = pane();
    p.setBrowserStyle(style);
    p.changeView(&p);
    showSource(userWithPosts(static_cast<int>(state.range(0))));
    QApplication::processEvents();
    QAbstractItemView* view = style == BrowserStyle::flowView ? static_cast<QAbstractItemView*>(p.flowView())
                                                              : static_cast<QAbstractItemView*>(p.tableView());
    QScrollBar* bar = view->verticalScrollBar();
    const int row = style == BrowserStyle::flowView ? p.flowView()->visualRect(p.gridModel().index(0)).height()
                                                    : p.tableView()->rowHeight(0);
    QImage frame(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        const int next = bar->value() + row;
        bar->setValue(next > bar->maximum() ? 0 : next);
        QApplication::processEvents();
        view->viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["rows"] = static_cast<double>(view->model()->rowCount());
    showSource(nullptr);
    QApplication::processEvents();
}

void BM_GridScrollFrame(benchmark::State& state) { scrollFrames(state, BrowserStyle::flowView); }
void BM_TableScrollFrame(benchmark::State& state) { scrollFrames(state, BrowserStyle::tableView); }

// From the source change to the first painted screen, alternating two sources of n posts.
void BM_OpenSourceFirstScreen(benchmark::State& state) {
    CenterViewController& p = pane();
    p.setBrowserStyle(BrowserStyle::flowView);
    p.changeView(&p);
    const int n = static_cast<int>(state.range(0));
    const std::shared_ptr<User> sources[] = {userWithPosts(n, 0), userWithPosts(n, 1)};
    QImage frame(p.flowView()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int turn = 0;
    for (auto _ : state) {
        showSource(sources[turn++ % 2]);
        QApplication::processEvents();
        p.flowView()->viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
        if (p.gridModel().rowCount() != n)
            state.SkipWithError("the grid does not show the source");
    }
    showSource(nullptr);
    QApplication::processEvents();
}

} // namespace

BENCHMARK(BM_GridScrollFrame)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableScrollFrame)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSourceFirstScreen)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
