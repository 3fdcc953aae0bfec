#pragma once

#include "SearchItem.h"

class Hashtag;

// A hashtag found by the search.
class SearchHashtag : public SearchItem {
public:
    static const platform::jsonmap::Mapping<SearchHashtag>& jsonMapping();

    std::shared_ptr<Hashtag> hashtag() const { return hashtag_; }
    void setHashtag(std::shared_ptr<Hashtag> v) { hashtag_ = std::move(v); }

    QString listTitle() const override;
    // A Hashtag with the hashtag's id, mediaCount and name (those that have values).
    std::optional<SourceValues> sourceValues() const override;

private:
    std::shared_ptr<Hashtag> hashtag_;
};
