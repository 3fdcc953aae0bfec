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

namespace names {
// The application's own lifecycle notifications (posted by the application once its main window
// is up, and when it quits).
inline const QString applicationDidFinishLaunchingNotification = QStringLiteral("com.quennet.vistrel.application.did.finish.launching");
inline const QString applicationWillTerminateNotification = QStringLiteral("com.quennet.vistrel.application.will.terminate");
} // namespace names

} // namespace platform
