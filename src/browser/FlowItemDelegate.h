#pragma once

#include <QImage>
#include <QSize>
#include <QStyledItemDelegate>

class PostGridModel;
class ThumbnailPixmaps;

// Paints one grid item: the square thumbnail (a quiet tile until it arrives, when the post is
// asked for it), and under it, when titles are shown, a caption area of the post's id and date
// label. A selected item gets a filled caption area in the selection colour and the selection ring
// of frameMaskImage over its image. Texts are drawn as plain text. Main thread.
class FlowItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    FlowItemDelegate(ThumbnailPixmaps& pixmaps, QObject* parent = nullptr);

    // The whole item (image side × side + caption); every item has this size. Its cell adds the
    // gap to the next items (grid_layout::cellSize).
    void setItemSize(QSize size) { itemSize_ = size; }
    QSize itemSize() const { return itemSize_; }
    void setShowTitle(bool show) { showTitle_ = show; }
    bool showTitle() const { return showTitle_; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // 17 × 17: a 5-point black ring with rounded inner corners (radius 3) and a clear centre; drawn
    // stretched with 8-point caps as the selection ring. Made once.
    static const QImage& frameMaskImage();

private:
    ThumbnailPixmaps& pixmaps_;
    QSize itemSize_{100, 140};
    bool showTitle_ = true;
};
