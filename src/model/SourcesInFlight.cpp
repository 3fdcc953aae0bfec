/*
 * Guards one optional current source and a ticket-keyed map of pending selections with a single
 * mutex, and hands out copies so a caller works on its list without the lock.
 */
#include "SourcesInFlight.h"

void SourcesInFlight::setCurrent(std::optional<store::RecordRef> source) {
    std::lock_guard lock(mutex_);
    current_ = std::move(source);
}

void SourcesInFlight::addSelection(std::uint64_t ticket, store::RecordRef source) {
    std::lock_guard lock(mutex_);
    selections_.insert_or_assign(ticket, std::move(source));
}

void SourcesInFlight::removeSelection(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    selections_.erase(ticket);
}

std::vector<store::RecordRef> SourcesInFlight::sources() const {
    std::lock_guard lock(mutex_);
    std::vector<store::RecordRef> out;
    out.reserve(selections_.size() + 1);
    if (current_)
        out.push_back(*current_);
    // A source held under two tickets, or also current, appears more than once.
    for (const auto& [ticket, source] : selections_)
        out.push_back(source);
    return out;
}
