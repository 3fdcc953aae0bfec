#include "SourcesInFlight.h"

void SourcesInFlight::setCurrent(std::optional<Key> key) {
    std::lock_guard lock(mutex_);
    current_ = std::move(key);
}

void SourcesInFlight::addSelection(std::uint64_t ticket, Key key) {
    std::lock_guard lock(mutex_);
    selections_[ticket] = std::move(key);
}

void SourcesInFlight::removeSelection(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    selections_.erase(ticket);
}

std::vector<SourcesInFlight::Key> SourcesInFlight::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<Key> out;
    out.reserve(selections_.size() + 1);
    if (current_)
        out.push_back(*current_);
    for (const auto& [ticket, key] : selections_)
        out.push_back(key);
    return out;
}
