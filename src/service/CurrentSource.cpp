/*
 * Tells which media source is current, asking a replaceable provider when one is set and the
 * shared data manager otherwise.
 */
#include "CurrentSource.h"

#include "model/DataManager.h"
#include "model/MediaSource.h"
#include "store/RecordHelpers.h"

namespace {

std::function<std::optional<QString>()>& provider() {
    // Made on first use, so static initialisation order does not matter.
    static std::function<std::optional<QString>()> p;
    return p;
}

} // namespace

std::optional<QString> currentSourceKey() {
    if (provider())
        return provider()();
    auto source = DataManager::shared().mediaSource();
    if (!source)
        return std::nullopt;
    return store::primaryKeyValue(*source);
}

void setCurrentSourceKeyProvider(std::function<std::optional<QString>()> p) { provider() = std::move(p); }
