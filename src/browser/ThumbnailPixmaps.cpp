#include "ThumbnailPixmaps.h"

#include "model/Media.h"

#include <QPainter>

ThumbnailPixmaps::ThumbnailPixmaps(int capacity) : cache_(capacity) {}

namespace {

QPixmap scaled(const QImage& image, int side, ThumbnailPixmaps::Fit fit) {
    if (image.isNull() || side <= 0)
        return {};
    if (fit == ThumbnailPixmaps::Fit::fill) {
        const QImage filled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QRect crop((filled.width() - side) / 2, (filled.height() - side) / 2, side, side);
        return QPixmap::fromImage(filled.copy(crop));
    }
    return QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

QString ThumbnailPixmaps::keyOf(const Media& media) {
    return media.isStored() ? media.storedPrimaryKey() : media.id();
}

QPixmap ThumbnailPixmaps::pixmap(const Media& media, int side, Fit fit) {
    const QString key = keyOf(media);
    if (Entry* entry = cache_.object(key); entry && entry->side == side && entry->fit == fit)
        return entry->pixmap;
    const auto image = media.cachedThumbnail();
    if (!image)
        return {};
    auto entry = std::make_unique<Entry>();
    entry->side = side;
    entry->fit = fit;
    entry->pixmap = scaled(*image, side, fit);
    QPixmap result = entry->pixmap;
    cache_.insert(key, entry.release());
    return result;
}

void ThumbnailPixmaps::drop(const QString& primaryKey) { cache_.remove(primaryKey); }
