#include "CollectionView.h"

#include "GridLayout.h"

#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

CollectionView::CollectionView(QWidget* parent) : QListView(parent) {
    // List mode wrapping left to right: the icon mode would measure and place every item of the
    // model at each reset, list mode only the batch it lays out.
    setViewMode(QListView::ListMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setLayoutMode(QListView::Batched);
    setBatchSize(500);
    // The gap between items is part of each cell (see grid_layout::cellSize).
    setSpacing(0);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionRectVisible(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setFrameShape(QFrame::NoFrame);
}

QModelIndex CollectionView::indexAt(const QPoint& point) const {
    const QModelIndex index = QListView::indexAt(point);
    if (!index.isValid())
        return index;
    const QRect rect = visualRect(index);
    const int dx = static_cast<int>(std::min(20.0, 0.125 * rect.width()));
    const int dy = static_cast<int>(std::min(20.0, 0.125 * rect.height()));
    return rect.adjusted(dx, dy, -dx, -dy).contains(point) ? index : QModelIndex();
}

void CollectionView::keyPressEvent(QKeyEvent* event) {
    if (event->text() == QLatin1String(" ")) {
        emit quickLookRequested();
        return;
    }
    if (event->key() == Qt::Key_Right && !(event->modifiers() & ~Qt::KeypadModifier)) {
        moveSelection(+1);
        return;
    }
    if (event->key() == Qt::Key_Left && !(event->modifiers() & ~Qt::KeypadModifier)) {
        moveSelection(-1);
        return;
    }
    QListView::keyPressEvent(event);
}

void CollectionView::moveSelection(int step) {
    if (!model() || !selectionModel())
        return;
    const int count = model()->rowCount(rootIndex());
    int edge = -1;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        const int candidate = step > 0 ? range.bottom() : range.top();
        if (edge < 0 || (step > 0 ? candidate > edge : candidate < edge))
            edge = candidate;
    }
    if (edge < 0 || edge >= count)
        return;
    const int next = edge + step;
    if (next < 0 || next >= count)
        return;
    const QModelIndex target = model()->index(next, 0, rootIndex());
    // One change of the selection (clear and select together), so observers see no empty state
    // in between.
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    scrollTo(target, QAbstractItemView::EnsureVisible);
    emit arrowSelected(next);
}
