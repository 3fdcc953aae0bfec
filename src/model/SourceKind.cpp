/*
 * Finds, makes and stores sources through a kind chosen at run time. A class name leads to a kind,
 * whose schema and name property then drive the lookups, so the code here needs no knowledge of
 * the record class. Lookups answer nullptr when nothing fits, while createOrUpdate throws for a
 * record without its key.
 */
#include "SourceKind.h"

#include "Feed.h"
#include "Hashtag.h"
#include "Location.h"
#include "User.h"

#include "store/Errors.h"
#include "store/Query.h"

const std::vector<const SourceKind*>& SourceKind::all() {
    // forClassName searches this list, so a kind missing from it cannot be found by name.
    static const std::vector<const SourceKind*> kinds{&User::sourceKind(), &Hashtag::sourceKind(),
                                                      &Location::sourceKind(), &Feed::sourceKind()};
    return kinds;
}

const SourceKind* SourceKind::forClassName(const QString& className) {
    QString name = className;
    // The prefix with its dot is 8 characters long, so "Vistrel.User" becomes "User", while a
    // plain "User" passes unchanged.
    if (name.startsWith(QLatin1String("Vistrel.")))
        name = name.mid(8);
    for (const SourceKind* kind : all())
        if (kind->className() == name)
            return kind;
    return nullptr;
}

std::optional<QString> SourceKind::instagramInfoPath(const MediaSource&) const { return std::nullopt; }

platform::Json SourceKind::fetchQueryVariables(const MediaSource& source, const std::optional<QString>& cursor,
                                               qint64 count) const {
    platform::Json variables = platform::Json::object();
    // The test is for a cursor being present, not for its text: none leaves "after" out, an empty
    // one sends "after" as "".
    if (cursor)
        variables["after"] = cursor->toStdString();
    variables["id"] = source.id().toStdString();
    variables["first"] = count;
    return variables;
}

std::shared_ptr<MediaSource> SourceKind::getByName(const QString& name) const {
    auto db = store::Database::open();
    if (!db)
        return nullptr;
    return getByName(*db, name);
}

std::shared_ptr<MediaSource> SourceKind::getByName(store::Database& db, const QString& name) const {
    const QString property = nameProperty();
    if (property.isEmpty())
        return nullptr;
    return std::dynamic_pointer_cast<MediaSource>(db.objects(schema()).where(store::q::eq(property, name)).first());
}

std::shared_ptr<MediaSource> SourceKind::sourceWithName(const QString& name) const {
    const QString property = nameProperty();
    if (property.isEmpty())
        return nullptr;
    // The new source is only filled in memory; nothing here adds it to the database.
    auto source = make();
    source->setValue(property, name);
    return source;
}

std::shared_ptr<MediaSource> SourceKind::find(store::Database& db, const QString& primaryKey) const {
    return std::dynamic_pointer_cast<MediaSource>(db.find(schema(), primaryKey));
}

std::shared_ptr<MediaSource> SourceKind::createOrUpdate(store::Database& db, const QVariantMap& values) const {
    // Without its key a record lands in the one row of the empty key, shared by every such write
    // and never found again by what it shows.
    if (values.value(primaryKeyProperty()).toString().isEmpty())
        throw store::StoreError(QStringLiteral("a %1 without its %2 is not stored").arg(className(), primaryKeyProperty()));
    return std::dynamic_pointer_cast<MediaSource>(db.create(schema(), values, store::UpdatePolicy::All));
}
