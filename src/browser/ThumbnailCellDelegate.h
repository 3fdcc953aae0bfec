#pragma once

#include <QStyledItemDelegate>

class ThumbnailPixmaps;

// Paints the table's image cells: the post's thumbnail fitted into the cell, or nothing while it
// is not in memory, when the post is asked for it (the table's will-display). Main thread.
class ThumbnailCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ThumbnailCellDelegate(ThumbnailPixmaps& pixmaps, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ThumbnailPixmaps& pixmaps_;
};
