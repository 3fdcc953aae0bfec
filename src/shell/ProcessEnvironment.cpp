#include "ProcessEnvironment.h"

#include "platform/Allocator.h"

#include <QByteArray>
#include <QtGlobal>

namespace shell {

void prepareProcessEnvironment() {
    platform::tuneAllocator();
    // Qt 6.4's default GStreamer back end, without its plugins, reports neither status nor error for
    // any file, so a video would wait forever; the ffmpeg back end plays and reports.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", QByteArrayLiteral("ffmpeg"));
}

} // namespace shell
