#pragma once

#include <QString>

#include <memory>

class MediaSource;

// What a source-list row shows of anything listed there: a stored source or a search result that
// may become one.
class MediaSourceConvertible {
public:
    virtual ~MediaSourceConvertible() = default;

    virtual QString listTitle() const = 0;
    virtual qint64 updateCount() const = 0;
    virtual bool isRestricted() const = 0;
    // The source behind the row, when there is one; never creates a record.
    virtual std::shared_ptr<MediaSource> mediaSource() const = 0;
};
