#pragma once

#include <QCache>
#include <QPixmap>
#include <QString>

#include <memory>

class Media;

// Thumbnails scaled to the size a view paints them at, one per post and side, so that a frame never
// rescales a 640-pixel image. A post's entry is dropped when its thumbnail arrives (the next paint
// scales the new image). Main thread.
class ThumbnailPixmaps {
public:
    enum class Fit { fill, fit }; // fill crops to the square, fit letterboxes

    explicit ThumbnailPixmaps(int capacity = 4000);

    // The post's thumbnail at side × side points, or a null pixmap while none is in memory (the
    // caller asks for it then).
    QPixmap pixmap(const Media& media, int side, Fit fit);
    // The key a post's entries are kept under.
    static QString keyOf(const Media& media);
    void drop(const QString& primaryKey);
    void clear() { cache_.clear(); }

private:
    struct Entry {
        int side = 0;
        Fit fit = Fit::fill;
        QPixmap pixmap;
    };
    QCache<QString, Entry> cache_;
};
