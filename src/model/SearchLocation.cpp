/*
 * Reads a place result from the search answer and turns it into the values of a stored Location.
 * The place itself is nested under "place", beside the position that the base mapping reads.
 */
#include "SearchLocation.h"

#include "Location.h"
#include "SourceKind.h"

#include "store/RecordHelpers.h"

using platform::jsonmap::Mapping;

const Mapping<SearchLocation>& SearchLocation::jsonMapping() {
    static const Mapping<SearchLocation> m = [] {
        Mapping<SearchLocation> m;
        m.include(SearchItem::baseMapping());
        m.nested("place", "location", Location::jsonMapping(), &SearchLocation::setLocation);
        return m;
    }();
    return m;
}

QString SearchLocation::listTitle() const { return location_ ? location_->name() : QString(); }

std::optional<SourceValues> SearchLocation::sourceValues() const {
    // Only the id decides whether a place can be stored: one with id "12" and an empty name still
    // yields values, though its listTitle is empty. The null test must come first, because id() is
    // read through the pointer.
    if (!location_ || location_->id().isEmpty()) // no place, or a place without its "pk"
        return std::nullopt;
    return SourceValues{&Location::sourceKind(),
                        store::valuesDictionary(*location_, {"id", "title", "subtitle", "name", "foursquareId",
                                                             "facebookId", "city", "state", "address", "lat", "lng",
                                                             "source", "externalId"})};
}
