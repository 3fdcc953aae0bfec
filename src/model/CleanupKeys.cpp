#include "CleanupKeys.h"

#include "MediaSource.h"
#include "SourceKind.h"

#include "store/RecordHelpers.h"

void CleanupKeys::add(const MediaSource& source) {
    const auto key = store::primaryKeyValue(source);
    if (key)
        add(source.kind().className(), *key);
}

void CleanupKeys::add(const QString& className, const QString& primaryKey) {
    QStringList* list = nullptr;
    if (className == QLatin1String("User"))
        list = &userIds;
    else if (className == QLatin1String("Hashtag"))
        list = &hashtagNames;
    else if (className == QLatin1String("Location"))
        list = &placeIds;
    if (list && !list->contains(primaryKey))
        list->append(primaryKey);
}
