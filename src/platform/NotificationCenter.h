#pragma once

#include "ObserverToken.h"
#include "SharedObject.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class DispatchQueue;

struct Notification {
    QString name;
    std::shared_ptr<SharedObject> object;
    QVariantMap userInfo;

    template <class T> std::shared_ptr<T> objectAs() const { return std::dynamic_pointer_cast<T>(object); }
};

// Name-based broadcast of notifications. Observers without a queue are called on the posting
// thread, in the order they were added; observers with a queue get their calls there.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // object filters by identity when given; queue (optional) is where the handler runs.
    [[nodiscard]] ObserverToken addObserver(const QString& name, const SharedObject* object, Handler handler,
                                            DispatchQueue* queue = nullptr);
    [[nodiscard]] ObserverToken addObserver(const QString& name, Handler handler) {
        return addObserver(name, nullptr, std::move(handler));
    }

    void post(const QString& name, std::shared_ptr<SharedObject> object = {}, QVariantMap userInfo = {});
    void post(const Notification& notification);

private:
    struct Entry;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// The system's notification names and the user-info key of the update and fetch notifications.
namespace names {
inline const QString mediaSourceDidChangeNotification = QStringLiteral("com.quennet.vistrel.media.source.did.change");
inline const QString mediaSourceStartUpdateNotification = QStringLiteral("com.quennet.vistrel.media.source.start.update");
inline const QString mediaSourceDidUpdateNotification = QStringLiteral("com.quennet.vistrel.media.source.did.update");
inline const QString mediaSourceStartFetchNotification = QStringLiteral("com.quennet.vistrel.media.source.start.fetch");
inline const QString mediaSourceDidFetchNotification = QStringLiteral("com.quennet.vistrel.media.source.did.fetch");
inline const QString userDidChangeNotification = QStringLiteral("com.quennet.vistrel.user.did.change");
inline const QString feedDidChangeNotification = QStringLiteral("com.quennet.vistrel.feed.did.change");
inline const QString userDidLogInOutNotification = QStringLiteral("com.quennet.vistrel.user.did.log.in.out");
inline const QString userRelationDidChangeNotification = QStringLiteral("com.quennet.vistrel.user.relation.did.change");
inline const QString mediaDidLoadThumbnailNotification = QStringLiteral("com.quennet.vistrel.media.did.load.thumbnail");
inline const QString mediaDidLoadSourceFileNotification = QStringLiteral("com.quennet.vistrel.media.did.load.source.file");
inline const QString currentMediaDidChangeNotification = QStringLiteral("com.quennet.vistrel.current.media.did.change");

inline const QString failedKey = QStringLiteral("Failed");

// The application's own lifecycle notifications (posted by the application once its main window
// is up, and when it quits).
inline const QString applicationDidFinishLaunchingNotification = QStringLiteral("com.quennet.vistrel.application.did.finish.launching");
inline const QString applicationWillTerminateNotification = QStringLiteral("com.quennet.vistrel.application.will.terminate");
} // namespace names

} // namespace platform
