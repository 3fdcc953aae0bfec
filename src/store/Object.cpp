/*
 * Keeps a record's values in one of two modes, told apart by db_. Without a database, column
 * changes gather in a draft builder and links and lists live beside the values; with one, reads
 * pass checkReadable() and changes pass checkWritable() before DatabaseImpl writes them. Reading
 * an unstored record first folds the draft into values_ through settle(). The typed setters are a
 * short way for unstored records of the matching type and hand everything else to setValue(), so
 * conversions and errors stay in one place. ObjectAccess moves records to the deleted or unstored
 * state and calls property observers.
 */
#include "Object.h"

#include "Database.h"
#include "detail/DatabaseImpl.h"
#include "detail/ObjectAccess.h"
#include "detail/Values.h"

#include <QHash>
#include <QTimeZone>

namespace store {

using namespace detail;

namespace {
// The check that lets callers use the index as an unsigned one afterwards. The returned reference
// points into the class schema, not into the record.
const PropertySchema& propertyAt(const Object& o, int index) {
    const auto& props = o.objectSchema().properties;
    if (index < 0 || static_cast<size_t>(index) >= props.size())
        throw StoreError(QStringLiteral("class %1 has no property %2").arg(o.objectSchema().name).arg(index));
    return props[static_cast<size_t>(index)];
}

int indexByName(const Object& o, const QString& name) {
    int index = o.objectSchema().indexOf(name);
    if (index < 0)
        throw StoreError(QStringLiteral("class %1 has no property %2").arg(o.objectSchema().name, name));
    return index;
}
} // namespace

Object::Object() : createdMs_(QDateTime::currentMSecsSinceEpoch()) {}

Object::~Object() = default;

namespace {
// The values of a fresh record. Every record made pays for them, so the common defaults (a text's
// empty or null text, a number, a boolean, the moment of making) are set without a QVariant each;
// the rest take the general way, with the same outcome.
RecordValues::Builder defaultsOf(const ClassSchema& schema, qint64 createdMs) {
    const auto& props = schema.properties;
    RecordValues::Builder defaults(props.size());
    for (size_t i = 0; i < props.size(); ++i) {
        const PropertySchema& p = props[i];
        // Links of an unstored record are kept as objects in Rare, so their slots stay unset here,
        // as do those of properties without a column.
        if (!isColumnProperty(p) || p.type == PropertyType::Link)
            continue;
        const QVariant& d = p.defaultValue;
        // A text, number or boolean is never a null QVariant: only other kinds need asking.
        int type = d.isValid() ? d.metaType().id() : QMetaType::UnknownType;
        const bool given = type == QMetaType::QString || type == QMetaType::LongLong || type == QMetaType::Bool ||
                           (type != QMetaType::UnknownType && !d.isNull());
        if (!given)
            type = QMetaType::UnknownType;
        // Tested first, so the moment of making wins over a given default and over optional. All
        // such dates of one record get the same createdMs.
        if (p.type == PropertyType::Date && p.defaultNow) {
            defaults.setDateMs(i, createdMs);
        } else if (!given && p.optional) {
            defaults.setNone(i);
        } else if (p.type == PropertyType::Text && type == QMetaType::QString &&
                   static_cast<const QString*>(d.constData())->isEmpty()) {
            // As canonicalValue keeps it: a null text stays null, an empty one empty.
            const bool null = static_cast<const QString*>(d.constData())->isNull();
            defaults.setUtf8(i, null ? nullptr : "", 0);
        } else if (p.type == PropertyType::Integer && type == QMetaType::LongLong) {
            defaults.setInteger(i, d.toLongLong());
        } else if (p.type == PropertyType::Boolean && type == QMetaType::Bool) {
            defaults.setBoolean(i, d.toBool());
        } else {
            // Also reached when the default's type is not the exact one tested above: an Integer
            // property whose default is held as an int, not a qint64, is converted here.
            defaults.set(i, defaultValue(p, createdMs));
        }
    }
    return defaults;
}
} // namespace

void Object::ensureValues() const {
    // Must come before the test for empty values: a fresh record with a pending draft has no
    // values_ yet and would otherwise be given plain defaults.
    settle();
    if (db_ || !values_.empty())
        return;
    values_ = defaultsOf(objectSchema(), createdMs_).build();
}

// Starts the builder from the current values, or from the defaults for a fresh record, and hands
// the same one out until settle() runs. Ten setters in a row therefore cost one build, while a
// read between two of them costs another.
RecordValues::Builder& Object::draft() const {
    Rare& r = rare();
    if (!r.draft) {
        settle();
        r.draft = std::make_unique<RecordValues::Builder>(values_.empty() ? defaultsOf(objectSchema(), createdMs_)
                                                                           : RecordValues::Builder(values_));
        r.draft->resize(objectSchema().properties.size());
        r.draft->reserveTexts(512); // a post's texts, mostly, without growing on the way
    }
    return *r.draft;
}

// Const because reads trigger it. The built values replace values_ whole, which works because the
// draft started as a copy of them or of the defaults.
void Object::settle() const {
    if (rare_ && rare_->draft) {
        values_ = rare_->draft->build();
        rare_->draft.reset();
    }
}

// False for a bad index as well, so the typed setters need no error of their own: they fall back
// to setValue(), which throws.
bool Object::takesTyped(int index, PropertyType type) const {
    const auto& props = objectSchema().properties;
    return !db_ && index >= 0 && static_cast<size_t>(index) < props.size() && props[static_cast<size_t>(index)].type == type;
}

void Object::changed(int index) {
    if (ObjectAccess::hasObservers(*this))
        ObjectAccess::notify(*this, {objectSchema().properties[static_cast<size_t>(index)].name}, false);
}

void Object::setUtf8(int index, std::string_view utf8) {
    // Malformed UTF-8 takes the way through QString, which puts replacement characters in place of
    // the bad bytes; the builder is handed the bytes as they are.
    if (!takesTyped(index, PropertyType::Text) || !QByteArrayView(utf8.data(), qsizetype(utf8.size())).isValidUtf8()) {
        setValue(index, QString::fromUtf8(utf8.data() ? utf8.data() : "", qsizetype(utf8.size())));
        return;
    }
    // A null data pointer is swapped for a non-null one, since a null pointer is how defaultsOf()
    // marks a null text.
    draft().setUtf8(static_cast<size_t>(index), utf8.data() ? utf8.data() : "", utf8.size());
    changed(index);
}

void Object::setInteger(int index, qint64 v) {
    if (!takesTyped(index, PropertyType::Integer)) {
        setValue(index, QVariant::fromValue(v));
        return;
    }
    draft().setInteger(static_cast<size_t>(index), v);
    changed(index);
}

void Object::setBoolean(int index, bool v) {
    if (!takesTyped(index, PropertyType::Boolean)) {
        setValue(index, v);
        return;
    }
    draft().setBoolean(static_cast<size_t>(index), v);
    changed(index);
}

void Object::setDate(int index, const QDateTime& v) {
    // An invalid date has no milliseconds to store, so setValue() decides what becomes of it.
    if (!takesTyped(index, PropertyType::Date) || !v.isValid()) {
        setValue(index, v);
        return;
    }
    draft().setDateMs(static_cast<size_t>(index), v.toMSecsSinceEpoch());
    changed(index);
}

void Object::setDateMs(int index, qint64 msSince1970) {
    if (!takesTyped(index, PropertyType::Date)) {
        // setDate() finds the same mismatch and passes the UTC date on to setValue().
        setDate(index, QDateTime::fromMSecsSinceEpoch(msSince1970, QTimeZone::utc()));
        return;
    }
    draft().setDateMs(static_cast<size_t>(index), msSince1970);
    changed(index);
}

// Made on first need, so a record that has no draft, links or deleted key to keep does without the
// allocation.
Object::Rare& Object::rare() const {
    if (!rare_)
        rare_ = std::make_unique<Rare>();
    return *rare_;
}

bool Object::isStored() const { return db_ != nullptr; }

bool Object::isInvalidated() const { return invalidated_; }

std::shared_ptr<Database> Object::database() const { return db_; }

QString Object::storedPrimaryKey() const {
    if (!db_)
        return QString();
    // Invalidation clears the values, so the key then comes from the copy kept for this purpose.
    // Error messages and hashValue() rely on it for deleted records.
    if (invalidated_ || values_.empty())
        return rare_ ? rare_->deletedKey : QString();
    int pk = objectSchema().primaryKeyIndex();
    return pk >= 0 ? values_.at(static_cast<size_t>(pk)).toString() : QString();
}

namespace {
void checkReadable(const Object& o) {
    const auto& db = ObjectAccess::db(o);
    if (!db)
        return;
    db->impl().checkThread();
    if (o.isInvalidated())
        throw InvalidatedError(QStringLiteral("a deleted %1 (key %2) was read").arg(o.objectSchema().name, o.storedPrimaryKey()));
}

// Expects a stored record: both callers test db_ first.
void checkWritable(const Object& o) {
    const auto& db = ObjectAccess::db(o);
    db->impl().checkWrite();
    if (o.isInvalidated())
        throw InvalidatedError(QStringLiteral("a deleted %1 (key %2) was changed").arg(o.objectSchema().name, o.storedPrimaryKey()));
}
} // namespace

QVariant Object::value(int index) const {
    const PropertySchema& p = propertyAt(*this, index);
    checkReadable(*this);
    switch (p.type) {
    // Lists and inverse links have no single value and read as an empty QVariant; listBase() and
    // inverseBase() give their contents.
    case PropertyType::List:
    case PropertyType::Inverse:
        return QVariant();
    case PropertyType::Link: {
        auto target = linkObject(index);
        return target ? QVariant::fromValue(target) : QVariant();
    }
    default:
        ensureValues();
        return values_.at(static_cast<size_t>(index));
    }
}

QVariant Object::value(const QString& name) const { return value(indexByName(*this, name)); }

void Object::setValue(int index, const QVariant& v) {
    const PropertySchema& p = propertyAt(*this, index);
    if (p.type == PropertyType::Inverse)
        throw StoreError(QStringLiteral("inverse property %1 cannot be set").arg(p.name));
    if (p.type == PropertyType::Link) {
        setLink(index, v.isValid() && !v.isNull() ? v.value<std::shared_ptr<Object>>() : nullptr);
        return;
    }
    if (p.type == PropertyType::List) {
        listBase(index).replaceAll(v.value<std::vector<std::shared_ptr<Object>>>());
        return;
    }
    if (db_) {
        checkWritable(*this);
        QVariant canonical = canonicalValue(p, v, createdMs_);
        // Compared in canonical form, so giving the stored key again is accepted and writes
        // nothing, while a different key throws.
        if (index == objectSchema().primaryKeyIndex()) {
            if (canonical != values_.at(static_cast<size_t>(index)))
                throw StoreError(QStringLiteral("the primary key of a stored %1 cannot change").arg(objectSchema().name));
            return;
        }
        db_->impl().writeColumn(*this, index, canonical);
        return;
    }
    draft().set(static_cast<size_t>(index), canonicalValue(p, v, createdMs_));
    changed(index);
}

void Object::setValue(const QString& name, const QVariant& v) { setValue(indexByName(*this, name), v); }

std::shared_ptr<Object> Object::linkObject(int index) const {
    const PropertySchema& p = propertyAt(*this, index);
    if (p.type != PropertyType::Link)
        throw StoreError(QStringLiteral("property %1 is not a link").arg(p.name));
    checkReadable(*this);
    if (db_) {
        // For a stored record the slot holds the target's row id: 42 is looked up as row 42 of the
        // property's target class, and null means no link.
        const QVariant v = values_.at(static_cast<size_t>(index));
        if (!v.isValid() || v.isNull())
            return nullptr;
        DatabaseImpl& d = db_->impl();
        return d.object(d.info(classIndex_).targetOfProperty[static_cast<size_t>(index)], v.toLongLong());
    }
    if (!rare_)
        return nullptr;
    const auto& links = rare_->links;
    // The vector is sized at the first setLink(), so a missing slot reads as no link.
    return static_cast<size_t>(index) < links.size() ? links[static_cast<size_t>(index)] : nullptr;
}

void Object::setLink(int index, std::shared_ptr<Object> target) {
    const PropertySchema& p = propertyAt(*this, index);
    if (p.type != PropertyType::Link)
        throw StoreError(QStringLiteral("property %1 is not a link").arg(p.name));
    if (db_) {
        checkWritable(*this);
        DatabaseImpl& d = db_->impl();
        // rowFor() can add an unstored target first, which needs the write checked above. Row 0
        // stands for no link and is written as null.
        qint64 row = d.rowFor(target, d.info(classIndex_).targetOfProperty[static_cast<size_t>(index)]);
        d.writeColumn(*this, index, row ? QVariant::fromValue<qint64>(row) : QVariant());
        return;
    }
    if (target && target->objectSchema().name != p.target)
        throw StoreError(QStringLiteral("a %1 cannot be linked where a %2 is expected").arg(target->objectSchema().name, p.target));
    ensureValues();
    auto& links = rare().links;
    links.resize(objectSchema().properties.size());
    links[static_cast<size_t>(index)] = std::move(target);
    ObjectAccess::notify(*this, {p.name}, false);
}

ListBase Object::listBase(int index) const {
    const PropertySchema& p = propertyAt(*this, index);
    if (p.type != PropertyType::List)
        throw StoreError(QStringLiteral("property %1 is not a list").arg(p.name));
    // The record must already be owned by a shared_ptr, or shared_from_this() throws. Constness is
    // cast away because a list can be changed through a record that was reached as const.
    auto self = std::const_pointer_cast<Object>(std::static_pointer_cast<const Object>(shared_from_this()));
    return ListBase(self, index);
}

ResultsBase Object::inverseBase(int index) const {
    const PropertySchema& p = propertyAt(*this, index);
    if (p.type != PropertyType::Inverse)
        throw StoreError(QStringLiteral("property %1 is not an inverse link").arg(p.name));
    auto self = std::const_pointer_cast<Object>(std::static_pointer_cast<const Object>(shared_from_this()));
    return ResultsBase::inverseOf(self, index);
}

platform::ObserverToken Object::observe(std::function<void(const QStringList& changed, bool deleted)> observer) {
    if (db_)
        db_->impl().checkThread();
    if (!observers_)
        observers_ = std::make_shared<PropertyObservers>();
    auto entry = observers_->add(std::move(observer));
    return observers_->token(entry, shared_from_this());
}

// The key's text is hashed whether or not the record is stored, so the hash stays the same when
// the record is added or deleted. Without a key it moves from the address to class and row, such
// as 2:15, so such a record must not sit in a hash container while it is added.
size_t Object::hashValue() const {
    int pk = objectSchema().primaryKeyIndex();
    if (pk >= 0) {
        if (db_)
            return qHash(storedPrimaryKey());
        ensureValues();
        return qHash(values_.at(static_cast<size_t>(pk)).toString());
    }
    if (db_)
        return qHash(QString::number(classIndex_) + QLatin1Char(':') + QString::number(rowId_));
    return std::hash<const void*>()(this);
}

bool Object::isSameObject(const Object& other) const {
    if (this == &other)
        return true;
    // The db_ test comes first because two records after unstore() both have no database, class -1
    // and row 0, and would otherwise count as the same.
    return db_ && db_ == other.db_ && classIndex_ == other.classIndex_ && rowId_ == other.rowId_;
}

// These getters turn a missing value into the type's own default, such as 0 or false; the optional
// ones below tell it apart.
QString Object::text(int index) const { return value(index).toString(); }
qint64 Object::integer(int index) const { return value(index).toLongLong(); }
bool Object::boolean(int index) const { return value(index).toBool(); }
double Object::real(int index) const { return value(index).toDouble(); }
QDateTime Object::date(int index) const { return value(index).toDateTime(); }

std::optional<QString> Object::optionalText(int index) const {
    QVariant v = value(index);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> Object::optionalInteger(int index) const {
    QVariant v = value(index);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toLongLong();
}

std::optional<QDateTime> Object::optionalDate(int index) const {
    QVariant v = value(index);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toDateTime();
}

// An empty optional goes on as an invalid QVariant, and setValue() treats it as no value given.
void Object::setOptionalText(int index, const std::optional<QString>& v) { setValue(index, v ? QVariant(*v) : QVariant()); }

void Object::setOptionalDate(int index, const std::optional<QDateTime>& v) { setValue(index, v ? QVariant(*v) : QVariant()); }

namespace detail {
void ObjectAccess::invalidate(Object& o) {
    // The key is taken before the flag is set and the values are cleared, as storedPrimaryKey()
    // reads it from them. db_ stays set, so later reads throw InvalidatedError and the record is
    // not mistaken for an unstored one.
    QString key = o.storedPrimaryKey();
    o.invalidated_ = true;
    o.values_.clear();
    if (!key.isNull())
        o.rare().deletedKey = std::move(key);
}

// Makes the record behave as unstored again. The values are left alone; if invalidate() had
// cleared them, the next read fills in the defaults.
void ObjectAccess::unstore(Object& o) {
    o.db_.reset();
    o.rowId_ = 0;
    o.classIndex_ = -1;
    o.invalidated_ = false;
    if (o.rare_)
        o.rare_->deletedKey.clear();
}

bool ObjectAccess::hasObservers(const Object& o) { return o.observers_ && !o.observers_->empty(); }

void ObjectAccess::notify(Object& o, const QStringList& names, bool deleted) {
    if (!hasObservers(o))
        return;
    QStringList all = names;
    // Adds the keys that depend on a changed property, one level deep: if b depends on a and c on
    // b, a change of a reports a and b but not c.
    for (const auto& [key, dependsOn] : o.objectSchema().dependentKeys)
        for (const QString& n : names)
            if (dependsOn.contains(n) && !all.contains(key)) {
                all << key;
                break;
            }
    // An observer may add or cancel observers or let go of the record, so the set is held here and
    // the calls run over a snapshot.
    auto keep = o.observers_;
    for (auto& e : keep->snapshot())
        PropertyObservers::call(e, all, deleted);
}
} // namespace detail

} // namespace store
