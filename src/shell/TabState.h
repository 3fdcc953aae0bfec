#pragma once

#include "browser/BrowserStyle.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <set>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform


// What the three panes show for one tab: written when the tab is left, read when it is shown
// again, and kept between launches as a keyed archive. A plain value; main thread.
class TabState {
public:
    static constexpr float defaultScale = 0.165f;

    TabState() = default;
    // The view settings handed from one tab to a new one: no selection.
    TabState(BrowserStyle mode, bool showTitles, bool sidebarVisible, bool detailsVisible, int detailsTabIndex,
             int relationsTabIndex, float scale);

    BrowserStyle mode = BrowserStyle::flowView;
    bool showTitles = true;
    float scale = defaultScale;
    std::optional<QString> firstId; // post at the first selected index
    std::optional<QString> lastId;  // post at the last selected index
    std::set<int> selectedIndexes;
    bool sidebarVisible = true;
    bool detailsVisible = true;
    int detailsTabIndex = 0;
    int relationsTabIndex = 0;

    // Every key is written; the selection as (start, length) runs.
    void encode(platform::KeyedArchiver& archiver) const;
    // Each key is read on its own, a missing or mistyped one giving its default. Saved values are
    // bounded: the zoom to 0…1 (not a number gives the default), the selection to non-negative
    // indexes, runs that would reach past maxIndexCount or are empty or reversed being dropped.
    static TabState decode(const platform::KeyedUnarchiver& unarchiver);

    QByteArray archived() const;
    // None when the bytes are no archive.
    static std::optional<TabState> fromArchive(const QByteArray& data);

    // The zoom a saved value stands for.
    static float boundedScale(double saved);

    // The saved selection's indexes that lie inside a list of that many posts.
    std::set<int> selectedIndexesWithin(qint64 count) const;

    // More posts than any list holds: a run reaching past this comes from a damaged archive.
    static constexpr qint64 maxIndexCount = 1'000'000;

    bool operator==(const TabState&) const = default;
};
