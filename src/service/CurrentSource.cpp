#include "CurrentSource.h"

#if __has_include("model/DataManager.h")
#include "model/DataManager.h"
#include "model/MediaSource.h"
#include "store/RecordHelpers.h"
#define VISTREL_HAS_DATA_MANAGER 1
#endif

namespace {

std::function<std::optional<QString>()>& provider() {
    static std::function<std::optional<QString>()> p;
    return p;
}

std::optional<QString> dataManagerSourceKey() {
#ifdef VISTREL_HAS_DATA_MANAGER
    auto source = DataManager::shared().mediaSource();
    if (!source)
        return std::nullopt;
    return store::primaryKeyValue(*source);
#else
    return std::nullopt;
#endif
}

} // namespace

std::optional<QString> currentSourceKey() {
    if (provider())
        return provider()();
    return dataManagerSourceKey();
}

void setCurrentSourceKeyProvider(std::function<std::optional<QString>()> p) { provider() = std::move(p); }
