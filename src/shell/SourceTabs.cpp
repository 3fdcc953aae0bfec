/*
 * Keeps the registered tabs in a function-local static that is created empty on first use.
 */
#include "SourceTabs.h"

namespace {
std::shared_ptr<SourceTabs>& registered() {
    static std::shared_ptr<SourceTabs> tabs;
    return tabs;
}
} // namespace

std::shared_ptr<SourceTabs> SourceTabs::shared() { return registered(); }

void SourceTabs::setShared(std::shared_ptr<SourceTabs> tabs) { registered() = std::move(tabs); }
