/*
 * Paints a grid cell from the outside in: it takes the gap off the cell, splits the rest into a
 * square image and a caption strip, and draws the selection ring last so that it lies over the
 * image. The image comes from the shared pixmap source; while that has none, a plain tile is drawn
 * and the post is asked for its thumbnail. The ring starts as a black mask, is tinted with the
 * highlight colour, cached, and stretched to the image's size.
 */
#include "FlowItemDelegate.h"

#include "GridLayout.h"
#include "PostGridModel.h"
#include "ThumbnailPixmaps.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <qdrawutil.h>

FlowItemDelegate::FlowItemDelegate(ThumbnailPixmaps& pixmaps, QObject* parent)
    : QStyledItemDelegate(parent), pixmaps_(pixmaps) {}

// The index plays no part, so all cells are equal, as the row arithmetic in grid_layout expects.
// An item of 100 × 140 gives a cell of 101 × 141.
QSize FlowItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return grid_layout::cellSize(itemSize_);
}

const QImage& FlowItemDelegate::frameMaskImage() {
    static const QImage mask = [] {
        QImage image(17, 17, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Under the odd-even rule the inner shape, lying inside the outer one, becomes a hole: 5 +
        // 7 + 5 = 17 points across.
        path.setFillRule(Qt::OddEvenFill);
        path.addRect(0, 0, 17, 17);
        path.addRoundedRect(QRectF(5, 5, 7, 7), 3, 3);
        painter.fillPath(path, Qt::black);
        return image;
    }();
    return mask;
}

namespace {

// The ring in one colour, made once per colour.
const QPixmap& ringPixmap(const QColor& color) {
    static QColor madeFor;
    static QPixmap ring;
    // Only the last colour is kept, so a palette change rebuilds the ring once and later paints
    // reuse it.
    if (ring.isNull() || madeFor != color) {
        // A copy that detaches when painted on, which leaves the shared mask black.
        QImage tinted = FlowItemDelegate::frameMaskImage();
        QPainter painter(&tinted);
        // SourceIn takes the new colour but keeps the mask's alpha, so the hole stays clear and
        // the edges stay smooth.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), color);
        painter.end();
        ring = QPixmap::fromImage(tinted);
        madeFor = color;
    }
    return ring;
}

} // namespace

void FlowItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // An index from another kind of model, a proxy included, gives no media here, and the cell
    // stays empty. This return comes before save(), so the painter's state stack stays balanced.
    const auto* model = qobject_cast<const PostGridModel*>(index.model());
    const auto media = model ? model->mediaAt(index.row()) : nullptr;
    if (!media || media->isInvalidated())
        return;
    const QRect item = option.rect.adjusted(grid_layout::spacing, grid_layout::spacing, 0, 0);
    const int captionHeight = showTitle_ ? grid_layout::titleHeight : 0;
    // For a 101 × 141 cell with titles, the item is 100 × 140 and the side is min(100, 140 − 40) =
    // 100. The lower bound of 1 keeps the rectangle valid in tiny cells.
    const int side = std::max(1, std::min(item.width(), item.height() - captionHeight));
    const QRect imageRect(item.left(), item.top(), side, side);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;

    painter->save();
    const QPixmap pixmap = pixmaps_.pixmap(*media, side, ThumbnailPixmaps::Fit::fill);
    if (pixmap.isNull()) {
        painter->fillRect(imageRect, palette.color(QPalette::Midlight));
        // Asked again on each paint that still finds no pixmap.
        media->requestThumbnail();
    } else {
        painter->drawPixmap(imageRect.topLeft(), pixmap);
    }

    if (showTitle_) {
        // QRect::bottom() is the last row inside the rectangle, so + 1 starts the caption directly
        // below the image without overlap.
        const QRect caption(item.left(), imageRect.bottom() + 1, item.width(), captionHeight);
        if (selected)
            painter->fillRect(caption, palette.color(QPalette::Highlight));
        QColor titleColor = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        if (selected)
            titleColor.setAlphaF(0.9f);
        const QRect textArea = caption.adjusted(4, 3, -4, -3);
        QFont titleFont = option.font;
        titleFont.setPointSizeF(option.font.pointSizeF() * 0.95);
        painter->setFont(titleFont);
        painter->setPen(titleColor);
        const QFontMetrics titleMetrics(titleFont);
        // Eliding in the middle keeps both the start and the end of a long title readable.
        const QString title = titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textArea.width());
        painter->drawText(textArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
        QFont subtitleFont = option.font;
        subtitleFont.setPointSizeF(option.font.pointSizeF() * 0.85);
        painter->setFont(subtitleFont);
        QColor subtitleColor = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::PlaceholderText);
        if (selected)
            subtitleColor.setAlphaF(0.8f);
        painter->setPen(subtitleColor);
        const QFontMetrics subtitleMetrics(subtitleFont);
        const QString subtitle = subtitleMetrics.elidedText(index.data(PostGridModel::SubtitleRole).toString(),
                                                            Qt::ElideRight, textArea.width());
        painter->drawText(textArea, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, subtitle);
    }

    if (selected) {
        // The ring reaches 1 point above the image and 1 point beyond its trailing edge.
        const QRect ringRect = imageRect.adjusted(0, -1, 1, 0);
        // Caps of 8 points on both sides of the 17-point ring leave a single middle row and column
        // to stretch, so the band keeps its 5-point thickness at any image size.
        qDrawBorderPixmap(painter, ringRect, QMargins(8, 8, 8, 8), ringPixmap(palette.color(QPalette::Highlight)));
    }
    painter->restore();
}
