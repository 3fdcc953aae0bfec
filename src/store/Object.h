#pragma once

#include "Errors.h"
#include "detail/RecordValues.h"
#include "platform/ObserverToken.h"
#include "Schema.h"

#include "platform/SharedObject.h"

#include <QDateTime>
#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace store {

class Database;
class ListBase;
class ResultsBase;
template <class T> class List;
template <class T> class Results;
namespace detail {
struct ObjectAccess;
struct PropertyObservers;
} // namespace detail

// The base of every record. A record is unstored (a plain object in memory, changed freely, its
// lists holding plain objects) or stored (it belongs to one database handle and is used only on
// that handle's thread; a handle gives one object per row). A stored record whose row was
// deleted is invalidated: reading it throws InvalidatedError, its remembered key still reads.
class Object : public platform::SharedObject {
public:
    Object();
    ~Object() override;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual const ClassSchema& objectSchema() const = 0;

    bool isStored() const;      // belongs to a handle (also after deletion)
    bool isInvalidated() const; // row deleted (or handle closed)
    std::shared_ptr<Database> database() const; // the owning handle, or null when unstored
    QString storedPrimaryKey() const; // remembered key of a stored record, readable after deletion

    // By index or by name. Reading an invalidated object throws InvalidatedError; writing a
    // stored object outside a write transaction throws WriteError. A Link reads as a
    // QVariant holding std::shared_ptr<Object> (null QVariant when none); List and Inverse
    // properties read as a null QVariant (use list() and inverse()).
    QVariant value(int index) const;
    QVariant value(const QString& name) const;
    void setValue(int index, const QVariant& v);
    void setValue(const QString& name, const QVariant& v);
    // Typed writes of a Text, Integer, Boolean or Date property (another kind goes the QVariant way).
    // A record that is not stored takes them straight into its values, with no QVariant made; a
    // text given as UTF-8 is kept as those bytes (invalid UTF-8 is read the way QString reads it).
    void setUtf8(int index, std::string_view utf8);
    void setInteger(int index, qint64 v);
    void setBoolean(int index, bool v);
    void setDate(int index, const QDateTime& v);
    void setDateMs(int index, qint64 msSince1970); // the date of that instant, in UTC

    std::shared_ptr<Object> linkObject(int index) const;
    template <class T> std::shared_ptr<T> link(int index) const { return std::dynamic_pointer_cast<T>(linkObject(index)); }
    void setLink(int index, std::shared_ptr<Object> target);

    ListBase listBase(int index) const;
    template <class T> List<T> list(int index) const;       // live ordered list (unstored: in-memory vector)
    ResultsBase inverseBase(int index) const;
    template <class T> Results<T> inverse(int index) const; // live inverse links (unstored: empty)

    // Property observers: called with the names that changed (including dependent keys) on the
    // owning thread, after a refresh brings a change or a write of this handle commits, or at
    // once when an unstored record is set. deleted is true (and names empty) when the row went.
    [[nodiscard]] platform::ObserverToken observe(std::function<void(const QStringList& changed, bool deleted)> observer);

    size_t hashValue() const; // derived from the primary key's value (same key -> same hash)
    // The same in-memory object, or the same stored row read through the same handle.
    bool isSameObject(const Object& other) const;

protected:
    // Typed helpers for record accessors.
    QString text(int index) const;
    qint64 integer(int index) const;
    bool boolean(int index) const;
    double real(int index) const;
    QDateTime date(int index) const;
    std::optional<QString> optionalText(int index) const;
    std::optional<qint64> optionalInteger(int index) const;
    std::optional<QDateTime> optionalDate(int index) const;
    void setOptionalText(int index, const std::optional<QString>& v);
    void setOptionalDate(int index, const std::optional<QDateTime>& v);

private:
    friend struct detail::ObjectAccess;

    void ensureValues() const;
    // The values being set on a record that is not stored: many sets, one block made when the
    // values are next read (settle()), instead of a block per set.
    detail::RecordValues::Builder& draft() const;
    void settle() const;
    // Whether the unstored value at index may take a typed write of that kind without the
    // QVariant way (the property has that type).
    bool takesTyped(int index, PropertyType type) const;
    void changed(int index);

    // What few records need: the links and lists of an unstored record, the key of a deleted one
    // (a stored record reads its key from its values). Most records are read from a handle and
    // never have it.
    struct Rare {
        std::vector<std::shared_ptr<Object>> links;
        std::vector<std::vector<std::shared_ptr<Object>>> lists;
        QString deletedKey;
        std::unique_ptr<detail::RecordValues::Builder> draft; // see draft()
    };
    Rare& rare() const;

    mutable detail::RecordValues values_; // stored Link: target row id (qint64) or none
    mutable std::unique_ptr<Rare> rare_;
    std::shared_ptr<Database> db_;
    qint64 rowId_ = 0;
    int classIndex_ = -1;
    qint64 createdMs_ = 0;
    bool invalidated_ = false;
    bool addingNow_ = false;
    std::shared_ptr<detail::PropertyObservers> observers_;
};

} // namespace store

// Links travel in a QVariant as std::shared_ptr<store::Object>, lists as a vector of them.
Q_DECLARE_METATYPE(std::shared_ptr<store::Object>)
Q_DECLARE_METATYPE(std::vector<std::shared_ptr<store::Object>>)

#include "List.h"
#include "Results.h"
