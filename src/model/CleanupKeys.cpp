/*
 * Files a source's key under its kind; the overload for records only obtains a reference and
 * leaves the sorting to the other one.
 */
#include "CleanupKeys.h"

#include "MediaSource.h"

void CleanupKeys::add(const MediaSource& source) {
    if (const auto ref = store::RecordRef::of(source))
        add(*ref);
}

void CleanupKeys::add(const store::RecordRef& source) {
    const QString& className = source.className();
    const QString& primaryKey = source.key();
    QStringList* list = nullptr;
    if (className == QLatin1String("User"))
        list = &userIds;
    else if (className == QLatin1String("Hashtag"))
        list = &hashtagNames;
    else if (className == QLatin1String("Location"))
        list = &placeIds;
    // The list is null for other kinds, and a repeated key is kept once.
    if (list && !list->contains(primaryKey))
        list->append(primaryKey);
}
