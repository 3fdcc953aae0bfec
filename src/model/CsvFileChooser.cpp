#include "CsvFileChooser.h"

#include "platform/DispatchQueue.h"

#include <mutex>

namespace {

std::mutex& chooserMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<CsvFileChooser>& registeredChooser() {
    static std::shared_ptr<CsvFileChooser> chooser;
    return chooser;
}

} // namespace

std::shared_ptr<CsvFileChooser> CsvFileChooser::shared() {
    std::lock_guard lock(chooserMutex());
    return registeredChooser();
}

void CsvFileChooser::setShared(std::shared_ptr<CsvFileChooser> chooser) {
    std::lock_guard lock(chooserMutex());
    registeredChooser() = std::move(chooser);
}

void showCsvSavePanel(const QString& defaultName, std::function<void(const QString& filePath)> completion) {
    auto chooser = CsvFileChooser::shared();
    if (!chooser)
        return;
    chooser->chooseCsvFile(defaultName, [completion = std::move(completion)](const QString& filePath) {
        if (filePath.isEmpty() || !completion)
            return;
        if (platform::DispatchQueue::isMainThread())
            completion(filePath);
        else
            platform::DispatchQueue::main().async([completion, filePath] { completion(filePath); });
    });
}
