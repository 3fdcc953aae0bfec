#pragma once

#include <memory>

class MediaSource;

// What the source list and its previews ask of the window's tabs. The tab controller implements
// it and registers itself; while none is registered, nothing opens a tab.
// Main thread only.
class SourceTabs {
public:
    virtual ~SourceTabs() = default;

    // A new tab showing the source.
    virtual void openInNewTab(const std::shared_ptr<MediaSource>& source) = 0;
    // The tab that shows the source, else a new one.
    virtual void showSource(const std::shared_ptr<MediaSource>& source) = 0;

    // The registered tabs, or null.
    static std::shared_ptr<SourceTabs> shared();
    // nullptr unregisters.
    static void setShared(std::shared_ptr<SourceTabs> tabs);
};
