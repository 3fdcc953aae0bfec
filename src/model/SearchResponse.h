#pragma once

#include "SearchHashtag.h"
#include "SearchLocation.h"
#include "SearchUser.h"

#include "platform/JsonMap.h"
#include "platform/SharedObject.h"

#include <memory>
#include <vector>

// The service's answer to one top search.
class SearchResponse : public platform::SharedObject {
public:
    static const platform::jsonmap::Mapping<SearchResponse>& jsonMapping();

    QString status() const { return status_; }
    void setStatus(const QString& v) { status_ = v; }
    bool hasMore() const { return hasMore_; }
    void setHasMore(bool v) { hasMore_ = v; }
    const std::vector<std::shared_ptr<SearchUser>>& users() const { return users_; }
    void setUsers(std::vector<std::shared_ptr<SearchUser>> v) { users_ = std::move(v); }
    const std::vector<std::shared_ptr<SearchHashtag>>& hashtags() const { return hashtags_; }
    void setHashtags(std::vector<std::shared_ptr<SearchHashtag>> v) { hashtags_ = std::move(v); }
    const std::vector<std::shared_ptr<SearchLocation>>& places() const { return places_; }
    void setPlaces(std::vector<std::shared_ptr<SearchLocation>> v) { places_ = std::move(v); }

    // Every result in display order: by position, and for equal positions users, then hashtags,
    // then places, each in the answer's order. Built once and kept while the counts still match.
    const std::vector<std::shared_ptr<SearchItem>>& items() const;

private:
    QString status_;
    bool hasMore_ = false;
    std::vector<std::shared_ptr<SearchUser>> users_;
    std::vector<std::shared_ptr<SearchHashtag>> hashtags_;
    std::vector<std::shared_ptr<SearchLocation>> places_;
    mutable std::vector<std::shared_ptr<SearchItem>> items_;
};
