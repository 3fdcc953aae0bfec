#pragma once

#include <QString>
#include <QStringList>

#include "store/RecordRef.h"

#include <memory>

class MediaSource;

// The primary keys of the sources a clean-up keeps, per kind, as texts: they cross to the
// clean-up's queue without the records. Other kinds (the feed) add nothing; so does a source whose
// key cannot be read.
struct CleanupKeys {
    QStringList userIds;
    QStringList hashtagNames;
    QStringList placeIds;

    // Main thread (reads the record; a deleted one still gives the key the store remembered).
    void add(const MediaSource& source);
    void add(const std::shared_ptr<MediaSource>& source) {
        if (source)
            add(*source);
    }
    // By reference (kinds "User", "Hashtag", "Location" count); any thread.
    void add(const store::RecordRef& source);
};
