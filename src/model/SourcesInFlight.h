#pragma once

#include "store/RecordRef.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

// The stored sources that a clean-up must keep whatever the tabs and the source list say: the
// current source, and the sources whose selection is being written (picked by the user, not yet
// marked selected in the file). The main thread changes it; the clean-up worker reads it on the
// data manager's queue at the moment it queries, so a pick made after the clean-up was queued
// still counts.
class SourcesInFlight {
public:
    void setCurrent(std::optional<store::RecordRef> source);
    void addSelection(std::uint64_t ticket, store::RecordRef source);
    void removeSelection(std::uint64_t ticket);
    // Every source, the current one first.
    std::vector<store::RecordRef> sources() const;

private:
    mutable std::mutex mutex_;
    std::optional<store::RecordRef> current_;
    std::map<std::uint64_t, store::RecordRef> selections_;
};
