/*
 * Puts a filter between the registered chooser's answer and the caller's completion, handling
 * empty paths and thread changes.
 */
#include "CsvFileChooser.h"

#include "platform/DispatchQueue.h"

void showCsvSavePanel(const QString& defaultName, std::function<void(const QString& filePath)> completion) {
    auto chooser = CsvFileChooser::shared();
    if (!chooser)
        return;
    chooser->chooseCsvFile(defaultName, [completion = std::move(completion)](const QString& filePath) {
        if (filePath.isEmpty() || !completion)
            return;
        // On the main thread the completion runs inside the chooser's callback; otherwise the
        // queued block keeps its own copies.
        if (platform::DispatchQueue::isMainThread())
            completion(filePath);
        else
            platform::DispatchQueue::main().async([completion, filePath] { completion(filePath); });
    });
}
