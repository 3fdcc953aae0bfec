/*
 * Converts a tab's view state to a keyed archive and back. The selection is stored as runs of
 * consecutive indexes instead of single ones. Decoding tolerates missing or damaged values: each
 * field falls back on its own, so one bad entry does not cost the rest of the state.
 */
#include "TabState.h"

#include "platform/KeyedArchive.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kMode = QStringLiteral("Mode");
const QString kShowTitles = QStringLiteral("ShowTitles");
const QString kScale = QStringLiteral("Scale");
const QString kSidebarVisible = QStringLiteral("SidebarVisible");
const QString kDetailsVisible = QStringLiteral("DetailsVisible");
const QString kDetailsTabIndex = QStringLiteral("DetailsTabIndex");
const QString kRelationsTabIndex = QStringLiteral("RelationsTabIndex");
const QString kFirstId = QStringLiteral("FirstID");
const QString kLastId = QStringLiteral("LastID");
const QString kSelectedIndexes = QStringLiteral("SelectedIndexes");

// The set as (start, length) pairs, one after the other.
QList<qint64> runsOf(const std::set<int>& indexes) {
    // The set's ascending order lets one pass find the runs: {2, 3, 4, 9} becomes 2, 3, 9, 1.
    QList<qint64> runs;
    for (auto it = indexes.begin(); it != indexes.end();) {
        const int start = *it;
        int end = start;
        for (++it; it != indexes.end() && *it == end + 1; ++it)
            ++end;
        // Widened before the subtraction, so that a very long run cannot overflow int.
        runs << start << qint64(end) - start + 1;
    }
    return runs;
}

// The inverse of runsOf: 2, 3, 9, 1 gives {2, 3, 4, 9}. A last number without a partner is
// ignored, and overlapping runs merge in the set.
std::set<int> indexesOf(const QList<qint64>& runs) {
    std::set<int> indexes;
    for (qsizetype i = 0; i + 1 < runs.size(); i += 2) {
        const qint64 start = runs[i], length = runs[i + 1];
        // The length is compared with the room left after start, because start + length could
        // overflow on damaged input. A bad run is skipped and the others are kept.
        if (start < 0 || length <= 0 || length > TabState::maxIndexCount - start)
            continue; // reversed, empty or past any list: damaged
        for (qint64 index = start; index < start + length; ++index)
            indexes.insert(indexes.end(), int(index));
    }
    return indexes;
}

// A value outside int becomes 0 instead of being cut down to some unrelated index.
int intOrZero(std::optional<qint64> saved) {
    if (!saved || *saved < std::numeric_limits<int>::min() || *saved > std::numeric_limits<int>::max())
        return 0;
    return int(*saved);
}

} // namespace

TabState::TabState(BrowserStyle mode, bool showTitles, bool sidebarVisible, bool detailsVisible, int detailsTabIndex,
                   int relationsTabIndex, float scale)
    : mode(mode), showTitles(showTitles), scale(scale), sidebarVisible(sidebarVisible), detailsVisible(detailsVisible),
      detailsTabIndex(detailsTabIndex), relationsTabIndex(relationsTabIndex) {}

float TabState::boundedScale(double saved) {
    // Tested first because std::clamp would pass NaN through. Other values are pulled into range,
    // so 2.5 becomes 1.
    if (std::isnan(saved))
        return defaultScale;
    return float(std::clamp(saved, 0.0, 1.0));
}

std::set<int> TabState::selectedIndexesWithin(qint64 count) const {
    std::set<int> within;
    for (int index : selectedIndexes) {
        // The set is ascending, so the first index past the end finishes the search. With count 5,
        // {-1, 2, 7} gives {2}.
        if (index >= count)
            break;
        if (index >= 0)
            within.insert(within.end(), index);
    }
    return within;
}

void TabState::encode(platform::KeyedArchiver& archiver) const {
    archiver.encodeInteger(kMode, int(mode));
    archiver.encodeBool(kShowTitles, showTitles);
    archiver.encodeDouble(kScale, scale);
    archiver.encodeBool(kSidebarVisible, sidebarVisible);
    archiver.encodeBool(kDetailsVisible, detailsVisible);
    archiver.encodeInteger(kDetailsTabIndex, detailsTabIndex);
    archiver.encodeInteger(kRelationsTabIndex, relationsTabIndex);
    // An id that is not set gets no key, and decoding then yields none again.
    if (firstId)
        archiver.encodeString(kFirstId, *firstId);
    if (lastId)
        archiver.encodeString(kLastId, *lastId);
    archiver.encodeIntegerList(kSelectedIndexes, runsOf(selectedIndexes));
}

TabState TabState::decode(const platform::KeyedUnarchiver& unarchiver) {
    TabState state;
    // Each value but 0 means flowView; a missing key keeps the default mode.
    if (auto mode = unarchiver.decodeInteger(kMode))
        state.mode = *mode == 0 ? BrowserStyle::tableView : BrowserStyle::flowView;
    state.showTitles = unarchiver.decodeBool(kShowTitles).value_or(true);
    if (auto scale = unarchiver.decodeDouble(kScale))
        state.scale = boundedScale(*scale);
    state.sidebarVisible = unarchiver.decodeBool(kSidebarVisible).value_or(true);
    state.detailsVisible = unarchiver.decodeBool(kDetailsVisible).value_or(true);
    state.detailsTabIndex = intOrZero(unarchiver.decodeInteger(kDetailsTabIndex));
    state.relationsTabIndex = intOrZero(unarchiver.decodeInteger(kRelationsTabIndex));
    state.firstId = unarchiver.decodeString(kFirstId);
    state.lastId = unarchiver.decodeString(kLastId);
    // A missing list leaves the selection as the default state has it.
    if (auto runs = unarchiver.decodeIntegerList(kSelectedIndexes))
        state.selectedIndexes = indexesOf(*runs);
    return state;
}

QByteArray TabState::archived() const {
    platform::KeyedArchiver archiver;
    encode(archiver);
    return archiver.encodedData();
}

// Gives nothing only when the data cannot be opened as an archive; one that opens but lacks keys
// still yields a state with fallbacks.
std::optional<TabState> TabState::fromArchive(const QByteArray& data) {
    auto unarchiver = platform::KeyedUnarchiver::fromData(data);
    if (!unarchiver)
        return std::nullopt;
    return decode(*unarchiver);
}
