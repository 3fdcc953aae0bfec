/*
 * Reads a hashtag result from the search answer and turns it into the values of a stored Hashtag.
 * Title and values both come from the nested record, so a result without one has an empty title
 * and nothing to store.
 */
#include "SearchHashtag.h"

#include "Hashtag.h"
#include "SourceKind.h"

#include "store/RecordHelpers.h"

using platform::jsonmap::Mapping;

const Mapping<SearchHashtag>& SearchHashtag::jsonMapping() {
    static const Mapping<SearchHashtag> m = [] {
        Mapping<SearchHashtag> m;
        m.include(SearchItem::baseMapping());
        m.nested("hashtag", "hashtag", Hashtag::jsonMapping(), &SearchHashtag::setHashtag);
        return m;
    }();
    return m;
}

QString SearchHashtag::listTitle() const { return hashtag_ ? hashtag_->name() : QString(); }

std::optional<SourceValues> SearchHashtag::sourceValues() const {
    if (!hashtag_ || hashtag_->name().isEmpty()) // the name is the hashtag's key
        return std::nullopt;
    return SourceValues{&Hashtag::sourceKind(), store::valuesDictionary(*hashtag_, {"id", "mediaCount", "name"})};
}
