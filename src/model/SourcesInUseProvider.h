#pragma once

#include "platform/SharedInstance.h"

#include <memory>
#include <vector>

class MediaSource;

// What the tabs keep in view: each tab's source and, for a tab whose source is not a user, the
// owners of its selected posts. The tab controller implements it and registers itself (setShared) at
// launch; until one is registered no clean-up runs.
class SourcesInUseProvider {
public:
    virtual ~SourcesInUseProvider() = default;
    // Main thread.
    virtual std::vector<std::shared_ptr<MediaSource>> collectObjectsInUse() = 0;

    static std::shared_ptr<SourcesInUseProvider> shared() { return platform::SharedInstance<SourcesInUseProvider>::get(); }
    // nullptr unregisters it.
    static void setShared(std::shared_ptr<SourcesInUseProvider> provider) {
        platform::SharedInstance<SourcesInUseProvider>::set(std::move(provider));
    }
};
