#pragma once

#include <QString>

#include <functional>
#include <optional>

// The primary key text of the source the user is looking at (the data manager's current source),
// or none. Main thread.
std::optional<QString> currentSourceKey();

// Replaces where currentSourceKey comes from (tests); an empty function restores the data manager.
void setCurrentSourceKeyProvider(std::function<std::optional<QString>()> provider);
