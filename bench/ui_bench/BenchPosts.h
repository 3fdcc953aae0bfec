#pragma once
// What the window benchmarks stand on: the process's database, and users of N stored posts whose
// thumbnails' small copies are already cached, so that no frame waits for (or asks) the network.
#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "model/User.h"
#include "service/ImageCacheManager.h"
#include "store/Database.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <map>
#include <memory>
#include <tuple>

namespace ui_bench {

// Posts share this many thumbnail addresses, each with its small copy in the cache.
inline constexpr int kDistinctThumbnails = 64;

inline std::shared_ptr<store::Database>& database() {
    static std::shared_ptr<store::Database> db = [] {
        QString error;
        auto opened = DatabaseConfiguration::openDefault(&error);
        if (!opened)
            qFatal("no database: %s", qPrintable(error));
        return opened;
    }();
    return db;
}

inline QString thumbnailAddress(int i) {
    return QStringLiteral("http://127.0.0.1:9/media/s640x640/%1_n.jpg").arg(i % kDistinctThumbnails);
}

inline void cacheSmallCopies() {
    static bool done = false;
    if (done)
        return;
    done = true;
    for (int i = 0; i < kDistinctThumbnails; ++i) {
        QImage image(80, 80, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
        QPainter painter(&image);
        painter.setBrush(QColor::fromHsv((i * 37 + 180) % 360, 120, 240));
        painter.drawEllipse(10, 10, 40, 40);
        painter.end();
        Media probe;
        probe.setThumbnailUrl(thumbnailAddress(i));
        ImageCacheManager::shared().imagePreviewCache().add(image, probe.thumbnailRequest()->identifier());
    }
}

// A user of n posts with nothing more to fetch, stored in one write; made once per (prefix, n,
// variant) and again if it was deleted.
inline std::shared_ptr<User> userWithPosts(const QString& prefix, int n, int variant = 0) {
    static std::map<std::tuple<QString, int, int>, std::shared_ptr<User>> users;
    auto& user = users[{prefix, n, variant}];
    if (user && !user->isInvalidated())
        return user;
    cacheSmallCopies();
    auto db = database();
    const QString userId = QStringLiteral("%1%2_%3").arg(prefix).arg(n).arg(variant);
    db->write([&] {
        user = db->create<User>({{"id", userId}, {"username", "bench" + userId}});
        std::vector<std::shared_ptr<Media>> posts;
        posts.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            posts.push_back(db->create<Media>({{"id", QStringLiteral("%1_%2").arg(userId).arg(i)},
                                               {"caption", QStringLiteral("caption %1").arg(i)},
                                               {"code", QStringLiteral("C%1_%2").arg(userId).arg(i)},
                                               {"typename", "GraphImage"},
                                               {"date", QDateTime::fromSecsSinceEpoch(1600000000 - i * 60, Qt::UTC)},
                                               {"thumbnailUrl", thumbnailAddress(i)}}));
        user->media().append(posts);
        user->setHasNext(false);
        user->setMediaCount(n);
    });
    return user;
}

} // namespace ui_bench
