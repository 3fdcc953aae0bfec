#pragma once

#include "platform/JsonMap.h"
#include "platform/SharedObject.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One page of a connection of the service: the total count, this page's nodes and the paging
// information. Lives only while the answer that made it is handled.
template <class Node> class PageResponse : public platform::SharedObject {
public:
    qint64 totalCount() const { return totalCount_; }
    void setTotalCount(qint64 v) { totalCount_ = v; }
    const std::vector<std::shared_ptr<Node>>& nodes() const { return nodes_; }
    void setNodes(std::vector<std::shared_ptr<Node>> v) { nodes_ = std::move(v); }
    // The cursor of the page after this one.
    std::optional<QString> cursor() const { return cursor_; }
    void setCursor(const std::optional<QString>& v) { cursor_ = v; }
    bool hasNext() const { return hasNext_; }
    void setHasNext(bool v) { hasNext_ = v; }

protected:
    // The mapping every page shares: "count", "edges", "page_info.end_cursor",
    // "page_info.has_next_page". keep (when given) drops nodes that must not reach the database.
    template <class Page>
    static platform::jsonmap::Mapping<Page> pageMapping(const platform::jsonmap::Mapping<Node>& nodeMapping,
                                                        bool statusCheck,
                                                        std::function<bool(const Node&)> keep = {}) {
        platform::jsonmap::Mapping<Page> m;
        if (statusCheck)
            m.check(platform::jsonmap::statusOk);
        m.integer("count", "totalCount", &Page::setTotalCount);
        m.list("edges", "nodes", nodeMapping, [keep](Page& page, std::vector<std::shared_ptr<Node>> nodes) {
            if (keep)
                std::erase_if(nodes, [&](const std::shared_ptr<Node>& node) { return !keep(*node); });
            page.setNodes(std::move(nodes));
        });
        m.optionalText("page_info.end_cursor", "cursor", &Page::setCursor);
        m.boolean("page_info.has_next_page", "hasNext", &Page::setHasNext);
        return m;
    }

private:
    qint64 totalCount_ = 0;
    std::vector<std::shared_ptr<Node>> nodes_;
    std::optional<QString> cursor_;
    bool hasNext_ = false;
};
