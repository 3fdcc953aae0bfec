/*
 * Serves posts to the table by combining PostRows for the rows with postColumns() for the cells.
 * The row count changes only inside a model reset, while posts are read from the live list on each
 * request. A row whose post is gone or invalidated answers with empty values.
 */
#include "PostTableModel.h"

#include "PostColumns.h"
#include "PostToolTip.h"

PostTableModel::PostTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void PostTableModel::reload(bool active) {
    beginResetModel();
    rows_.setCount(rows_.currentSize(active));
    endResetModel();
}

void PostTableModel::imageChanged(int row) {
    if (row < 0 || row >= rows_.count())
        return;
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i, {Qt::DecorationRole});
}

int PostTableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_.count(); }

int PostTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(postColumns().size());
}

QVariant PostTableModel::data(const QModelIndex& index, int role) const {
    const auto& columns = postColumns();
    if (!index.isValid() || index.column() < 0 || index.column() >= static_cast<int>(columns.size()))
        return {};
    // Other roles are turned away before the list is read, because views ask for many roles for
    // each cell they paint.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole && role != Qt::TextAlignmentRole)
        return {};
    const auto media = rows_.at(index.row());
    if (!media || media->isInvalidated())
        return {};
    const QVariant value = columns[static_cast<size_t>(index.column())].value(*media, dates_);
    // Alignment follows the type of the value: 64-bit integers go to the right, and anything else,
    // including the empty views cell of a non-video, keeps the view's default.
    if (role == Qt::TextAlignmentRole)
        return value.typeId() == QMetaType::LongLong ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    // The image column is left without this tool tip.
    if (role == Qt::ToolTipRole)
        return index.column() == 0 ? QVariant() : QVariant(postToolTip(media->id(), media->caption()));
    return value;
}

QVariant PostTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const auto& columns = postColumns();
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= static_cast<int>(columns.size()))
        return {};
    return columns[static_cast<size_t>(section)].title;
}
