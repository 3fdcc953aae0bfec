#pragma once

#include "MediaSource.h"

#include "platform/JsonMap.h"
#include "store/Database.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The class-level side of one kind of source (User, Hashtag, Location, Feed): what a caller that
// holds only the kind, chosen at run time, can ask of it. One instance per kind, for the process;
// stateless, so any thread may use it (the lookups use the calling thread's database handle).
class SourceKind {
public:
    virtual ~SourceKind() = default;

    // The kind stored under that class name ("User"; also with the module, "Vistrel.User"), or
    // nullptr for any other name.
    static const SourceKind* forClassName(const QString& className);
    static const std::vector<const SourceKind*>& all();

    virtual const store::ClassSchema& schema() const = 0;
    QString className() const { return schema().name; }
    QString primaryKeyProperty() const { return schema().primaryKey; }

    // A new unstored source of this kind with every property at its default.
    virtual std::shared_ptr<MediaSource> make() const = 0;
    // The kind's creation check and mapping; nullptr when refused or not an object.
    virtual std::shared_ptr<MediaSource> map(const platform::Json& object,
                                             platform::jsonmap::Given* given = nullptr) const = 0;
    virtual std::shared_ptr<MediaSource> map(const platform::jsonmap::Element& object,
                                             platform::jsonmap::Given* given = nullptr) const = 0;

    // The path of the source's info on the mobile API host, each identifier encoded as one path
    // segment; none for a kind without info or when an identifier cannot form a segment.
    virtual std::optional<QString> instagramInfoPath(const MediaSource& source) const;
    // Where the info record lies in the info answer ("" for the whole body); none without info.
    virtual std::optional<std::string> infoKeyPath() const { return std::nullopt; }
    // The properties an info update copies from the answer into the stored source.
    virtual QStringList updateFetchedProperties() const { return {}; }

    // The "query_hash" of the kind's post page query.
    virtual QString fetchQueryHash() const = 0;
    // Posts asked for per page.
    virtual qint64 batchSize() const { return 50; }
    // The "variables" of a page query; the default form is {"after", "id", "first"}, "after" only
    // when a cursor is given (an empty one included).
    virtual platform::Json fetchQueryVariables(const MediaSource& source, const std::optional<QString>& cursor,
                                               qint64 count) const;
    // Where the page of posts lies in the query's answer.
    virtual std::string mediaResponseKeypath() const = 0;

    // The property that a typed or linked name names; empty for a kind without name lookups.
    virtual QString nameProperty() const { return {}; }
    // The first stored source of this kind whose name property equals the name exactly, read
    // through the calling thread's handle; nullptr when there is none or no handle.
    std::shared_ptr<MediaSource> getByName(const QString& name) const;
    std::shared_ptr<MediaSource> getByName(store::Database& db, const QString& name) const;
    // A new unstored source with its name property set to the name; nullptr without lookups.
    std::shared_ptr<MediaSource> sourceWithName(const QString& name) const;

    // The stored source of this kind with that primary key, or nullptr.
    std::shared_ptr<MediaSource> find(store::Database& db, const QString& primaryKey) const;
    // Inside a write: creates the source from the values, or writes them into the stored source
    // with the same primary key (properties not given keep their stored values).
    std::shared_ptr<MediaSource> createOrUpdate(store::Database& db, const QVariantMap& values) const;
};

// The parts every kind does the same way, for record class T.
template <class T> class SourceKindOf : public SourceKind {
public:
    const store::ClassSchema& schema() const override { return T::schema(); }
    std::shared_ptr<MediaSource> make() const override { return std::make_shared<T>(); }
    std::shared_ptr<MediaSource> map(const platform::Json& object, platform::jsonmap::Given* given) const override {
        return T::jsonMapping().map(object, given);
    }
    std::shared_ptr<MediaSource> map(const platform::jsonmap::Element& object,
                                     platform::jsonmap::Given* given) const override {
        return T::jsonMapping().map(object, given);
    }
};
