// Every test runs in a process of its own (ctest runs one test per process), with a fresh
// temporary home for settings, data and caches, and a real Qt event loop.
#include "platform/DispatchQueue.h"
#include "support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home;
    home.setAutoRemove(true);
    testing_support::useTemporaryHome(home);
    // Tests never reach a desktop keyring; secrets go to the owner-only fallback files.
    qputenv("VISTREL_KEYRING", "off");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QCoreApplication::setApplicationName("com.quennet.vistrel");
    QCoreApplication::setOrganizationName("");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    // Work still queued (late answers being mapped) finishes before the statics it uses go away.
    platform::DispatchQueue::shutdownAll();
    return result;
}
