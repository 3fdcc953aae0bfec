#pragma once

#include "platform/SharedInstance.h"

#include <QString>

#include <functional>
#include <memory>

// Where the core asks the user for the name of a CSV file to write. The application registers the
// one that shows a save panel on its main window; tests register one that answers a path.
class CsvFileChooser {
public:
    virtual ~CsvFileChooser() = default;

    // Main thread. Asks for a file of the type "csv", with the name field preset to defaultName and
    // folder creation allowed; calls chosen with the chosen file's path when the user confirms,
    // and nothing when the user cancels.
    virtual void chooseCsvFile(const QString& defaultName, std::function<void(const QString& filePath)> chosen) = 0;

    // The registered chooser; nullptr while none is (no main window).
    static std::shared_ptr<CsvFileChooser> shared() { return platform::SharedInstance<CsvFileChooser>::get(); }
    // nullptr unregisters it.
    static void setShared(std::shared_ptr<CsvFileChooser> chooser) {
        platform::SharedInstance<CsvFileChooser>::set(std::move(chooser));
    }
};

// Main thread. Asks for a CSV file through the registered chooser; the completion receives the
// chosen path on the main thread. Nothing happens on cancel, for an empty path, or while no
// chooser is registered.
void showCsvSavePanel(const QString& defaultName, std::function<void(const QString& filePath)> completion);
