#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

// The stored sources that a clean-up must keep whatever the tabs and the source list say: the
// current source, and the sources whose selection is being written (picked by the user, not yet
// marked selected in the file). The main thread changes it; the clean-up worker reads it on the
// data manager's queue at the moment it queries, so a pick made after the clean-up was queued
// still counts.
class SourcesInFlight {
public:
    // A source as it crosses threads: its kind's class name and its primary key.
    using Key = std::pair<QString, QString>;

    void setCurrent(std::optional<Key> key);
    void addSelection(std::uint64_t ticket, Key key);
    void removeSelection(std::uint64_t ticket);
    // Every key, the current one first.
    std::vector<Key> keys() const;

private:
    mutable std::mutex mutex_;
    std::optional<Key> current_;
    std::map<std::uint64_t, Key> selections_;
};
