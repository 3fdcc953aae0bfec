#pragma once

#include <QTemporaryDir>

namespace testing_support {

// Points HOME and the XDG folders at fresh owner-only folders inside `home`, so a test or benchmark
// process never touches the user's own settings, data, caches or runtime folder.
void useTemporaryHome(const QTemporaryDir& home);

} // namespace testing_support
