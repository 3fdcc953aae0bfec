/*
 * Serves posts to the grid through PostRows, whose stored count is what the view believes and
 * changes only in reload(). Posts are looked up live on each request, so a row may have lost its
 * post by then.
 */
#include "PostGridModel.h"

#include "PostToolTip.h"

PostGridModel::PostGridModel(QObject* parent) : QAbstractListModel(parent) {}

void PostGridModel::reload(bool active) {
    beginResetModel();
    rows_.setCount(rows_.currentSize(active));
    endResetModel();
}

void PostGridModel::rowChanged(int row) {
    if (row < 0 || row >= rows_.count())
        return;
    // data() has no value for this role; the signal just makes views refresh the item.
    const QModelIndex i = index(row);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

int PostGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.count(); }

QVariant PostGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0)
        return {};
    const auto media = rows_.at(index.row());
    if (!media || media->isInvalidated())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return media->id();
    case SubtitleRole:
        return media->dateLabel();
    case Qt::ToolTipRole:
        return postToolTip(media->id(), media->caption());
    default:
        return {};
    }
}
