#include "UniformRowListView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

UniformRowListView::UniformRowListView(int rowHeight, QWidget* parent)
    : QListView(parent), rowHeight_(std::max(1, rowHeight)) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::TopToBottom);
    setWrapping(false);
    setUniformItemSizes(true);
}

int UniformRowListView::rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

QModelIndex UniformRowListView::indexOfRow(int row) const {
    return model() ? model()->index(row, modelColumn(), rootIndex()) : QModelIndex();
}

std::pair<int, int> UniformRowListView::rowsIn(int top, int bottom) const {
    const qint64 offset = verticalOffset();
    const qint64 first = std::max<qint64>(0, (top + offset) / rowHeight_);
    const qint64 last = std::min<qint64>(rows() - 1, (bottom + offset) / rowHeight_);
    return {static_cast<int>(first), static_cast<int>(last)};
}

QRect UniformRowListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != modelColumn() || index.row() >= rows())
        return {};
    const qint64 top = qint64(index.row()) * rowHeight_ - verticalOffset();
    if (top < std::numeric_limits<int>::min() || top > std::numeric_limits<int>::max() - rowHeight_)
        return {};
    return {0, static_cast<int>(top), viewport()->width(), rowHeight_};
}

QModelIndex UniformRowListView::indexAt(const QPoint& point) const {
    if (point.x() < 0 || point.x() >= viewport()->width() || point.y() < 0)
        return {};
    const qint64 row = (qint64(point.y()) + verticalOffset()) / rowHeight_;
    return row < rows() ? indexOfRow(static_cast<int>(row)) : QModelIndex();
}

void UniformRowListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // The bar's range must know the rows that came since the last layout.
    executeDelayedItemsLayout();
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    const QRect area = viewport()->rect();
    int value = verticalScrollBar()->value();
    switch (hint) {
    case EnsureVisible:
        if (rect.top() < area.top())
            value += rect.top();
        else if (rect.bottom() > area.bottom())
            value += std::min(rect.top(), rect.bottom() - area.height() + 1);
        else
            return;
        break;
    case PositionAtTop:
        value += rect.top();
        break;
    case PositionAtBottom:
        value += rect.bottom() - area.height() + 1;
        break;
    case PositionAtCenter:
        value += rect.top() - (area.height() - rect.height()) / 2;
        break;
    }
    verticalScrollBar()->setValue(value);
}

void UniformRowListView::doItemsLayout() {
    // Nothing to lay out: the bars' ranges and a repaint.
    QAbstractItemView::doItemsLayout();
}

void UniformRowListView::paintEvent(QPaintEvent* event) {
    if (!model())
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const bool enabled = isEnabled();
    const bool active = isActiveWindow();
    const auto [first, last] = rowsIn(event->rect().top(), event->rect().bottom());
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = indexOfRow(row);
        QStyleOptionViewItem rowOption = option;
        rowOption.rect = visualRect(index);
        rowOption.state &= ~(QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected);
        if (enabled && (model()->flags(index) & Qt::ItemIsEnabled))
            rowOption.state |= QStyle::State_Enabled;
        if (active)
            rowOption.state |= QStyle::State_Active;
        if (selectionModel() && selectionModel()->isSelected(index))
            rowOption.state |= QStyle::State_Selected;
        itemDelegateForIndex(index)->paint(&painter, rowOption, index);
    }
}

void UniformRowListView::resizeEvent(QResizeEvent* event) {
    // Rows follow the width by themselves: only the bars change.
    QAbstractItemView::resizeEvent(event);
}

void UniformRowListView::updateGeometries() {
    const qint64 content = qint64(rows()) * rowHeight_;
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(rowHeight_);
    bar->setPageStep(height);
    bar->setRange(0, static_cast<int>(std::clamp<qint64>(content - height, 0, std::numeric_limits<int>::max())));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void UniformRowListView::scrollContentsBy(int, int dy) {
    viewport()->scroll(0, dy);
}

void UniformRowListView::setModel(QAbstractItemModel* model) {
    if (this->model())
        disconnect(this->model(), &QAbstractItemModel::rowsRemoved, this, nullptr);
    QListView::setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int first, int) {
            if (parent == rootIndex())
                rowsShifted(first);
        });
}

void UniformRowListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent == rootIndex())
        rowsShifted(start);
}

void UniformRowListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The rows' places are worked out once they are gone (rowsShifted).
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
}

void UniformRowListView::rowsShifted(int first) {
    // The bars know the new length at once; only the rows from the first one that moved repaint,
    // so a page appended below the visible rows repaints nothing.
    updateGeometries();
    const qint64 top = qint64(first) * rowHeight_ - verticalOffset();
    const QRect area = viewport()->rect();
    if (top <= area.bottom())
        viewport()->update(area.adjusted(0, static_cast<int>(std::max<qint64>(0, top)), 0, 0));
}

void UniformRowListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                     const QList<int>& roles) {
    // A changed row repaints; its place stays.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

int UniformRowListView::horizontalOffset() const { return 0; }

int UniformRowListView::verticalOffset() const { return verticalScrollBar()->value(); }

QModelIndex UniformRowListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = rows();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    const int page = std::max(1, viewport()->height() / rowHeight_);
    int next = row;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        next = row - 1;
        break;
    case MoveDown:
    case MoveNext:
        next = row + 1;
        break;
    case MovePageUp:
        next = row - page;
        break;
    case MovePageDown:
        next = row + page;
        break;
    case MoveHome:
        next = 0;
        break;
    case MoveEnd:
        next = count - 1;
        break;
    default:
        return current;
    }
    return indexOfRow(std::clamp(next, 0, count - 1));
}

void UniformRowListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel())
        return;
    const QRect band = rect.normalized();
    const auto [first, last] = rowsIn(band.top(), band.bottom());
    QItemSelection selection;
    if (first <= last && band.right() >= 0 && band.left() < viewport()->width())
        selection.select(indexOfRow(first), indexOfRow(last));
    selectionModel()->select(selection, command);
}

QRegion UniformRowListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex() || range.left() > modelColumn() || range.right() < modelColumn())
            continue;
        const QRect top = visualRect(indexOfRow(range.top()));
        const QRect bottom = visualRect(indexOfRow(range.bottom()));
        if (top.isValid() && bottom.isValid())
            region += top.united(bottom);
    }
    return region;
}

QSize UniformRowListView::viewportSizeHint() const {
    const qint64 content = qint64(rows()) * rowHeight_;
    return {viewport()->width(), static_cast<int>(std::min<qint64>(content, std::numeric_limits<int>::max()))};
}
