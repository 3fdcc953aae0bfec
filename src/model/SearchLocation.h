#pragma once

#include "SearchItem.h"

class Location;

// A place found by the search.
class SearchLocation : public SearchItem {
public:
    static const platform::jsonmap::Mapping<SearchLocation>& jsonMapping();

    std::shared_ptr<Location> location() const { return location_; }
    void setLocation(std::shared_ptr<Location> v) { location_ = std::move(v); }

    QString listTitle() const override;
    // A Location with the place's properties that have values.
    std::optional<SourceValues> sourceValues() const override;

private:
    std::shared_ptr<Location> location_;
};
