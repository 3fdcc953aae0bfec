#include "ThumbnailCellDelegate.h"

#include "PostTableModel.h"
#include "ThumbnailPixmaps.h"

#include <QApplication>
#include <QPainter>

ThumbnailCellDelegate::ThumbnailCellDelegate(ThumbnailPixmaps& pixmaps, QObject* parent)
    : QStyledItemDelegate(parent), pixmaps_(pixmaps) {}

void ThumbnailCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Background and selection as the other cells have them.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    const auto* model = qobject_cast<const PostTableModel*>(index.model());
    const auto media = model ? model->mediaAt(index.row()) : nullptr;
    if (!media || media->isInvalidated())
        return;
    const int side = std::max(1, std::min(option.rect.width(), option.rect.height()) - 2);
    const QPixmap pixmap = pixmaps_.pixmap(*media, side, ThumbnailPixmaps::Fit::fit);
    if (pixmap.isNull()) {
        media->requestThumbnail();
        return;
    }
    const QPoint topLeft(option.rect.left() + (option.rect.width() - pixmap.width()) / 2,
                         option.rect.top() + (option.rect.height() - pixmap.height()) / 2);
    painter->drawPixmap(topLeft, pixmap);
}
