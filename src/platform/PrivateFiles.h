#pragma once

#include <QString>

// The application's own data, cache and temporary files hold what the user browsed and whom they
// follow: its folders are made owner-only (0700) and its files owner-only (0600), whatever the
// umask. Folders the user chose (downloads) are not touched here.
namespace platform {

// Makes the folder and any missing parents owner-only as they are created; existing folders on the
// way keep their modes. False when it could not be made.
bool makePrivateFolder(const QString& path);

// An existing folder of the application's own that others may read (made by an older version) is
// closed to them; one that is not a folder of this user's, or is a link, is left alone.
bool tightenPrivateFolder(const QString& path);

// Creates the file empty and owner-only when it does not exist yet; an existing file is left as it is.
bool createPrivateFile(const QString& path);

// At launch: the application's data and cache folders, made or tightened to owner-only.
void makeApplicationFoldersPrivate();

} // namespace platform
