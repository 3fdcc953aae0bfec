#pragma once

#include <QString>

#include <functional>

class QWidget;

// Choosing the download folder. Main thread.
namespace download_folder {

// A folder downloads can go to: it exists, is a folder, and may be written to.
bool isUsable(const QString& path);

// Opens a window-modal dialog on the window for a folder (folders may be made in it); chosen gets
// the folder's absolute path when the user confirms one. Returns at once.
void choose(QWidget* window, const QString& startFolder, std::function<void(const QString& folder)> chosen);

// Tells the user that the folder cannot be used; answers true when the user wants to choose
// another one (only offered when asked for).
bool tellUnusable(const QString& folder, bool offerAnother);

} // namespace download_folder
