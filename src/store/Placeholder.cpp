// Temporary bodies so that code written against the store's headers links while the store is
// being built; every call fails loudly.
#include "Database.h"
#include "RecordHelpers.h"

namespace store {
namespace {
// Being noreturn lets the bodies below that promise a value end on this call without a return
// statement. The StoreError leaves the calling function at once, so no body gets as far as using
// its arguments.
[[noreturn]] void notYet() { throw StoreError(QStringLiteral("store: not implemented yet")); }
} // namespace

// The in-class initialisers give the starting state: no handle, row id 0, class index -1 and not
// invalidated, which is an unstored record.
Object::Object() = default;
// Destroying a record releases its shared hold on the handle, so until then a stored record keeps
// its Database alive.
Object::~Object() = default;
// Decided by the handle alone, independently of invalidated_, so a deleted record still counts as
// stored while db_ is set.
bool Object::isStored() const { return db_ != nullptr; }
bool Object::isInvalidated() const { return invalidated_; }
std::shared_ptr<Database> Object::database() const { return db_; }
QString Object::storedPrimaryKey() const { return storedKey_; }
// Throws StoreError before the index is looked at, so an out-of-range index and a valid one fail
// alike.
QVariant Object::value(int) const { notYet(); }
QVariant Object::value(const QString&) const { notYet(); }
void Object::setValue(int, const QVariant&) { notYet(); }
void Object::setValue(const QString&, const QVariant&) { notYet(); }
std::shared_ptr<Object> Object::linkObject(int) const { notYet(); }
void Object::setLink(int, std::shared_ptr<Object>) { notYet(); }
ListBase Object::listBase(int) const { notYet(); }
ResultsBase Object::inverseBase(int) const { notYet(); }
// The observer is dropped without being called, and no token reaches the caller.
NotificationToken Object::observe(std::function<void(const QStringList&, bool)>) { notYet(); }
size_t Object::hashValue() const { notYet(); }
// Compares addresses only; neither the row id nor the handle is consulted, and this call does not
// throw.
bool Object::isSameObject(const Object& other) const { return this == &other; }
// These helpers serve the accessors of derived records, so an accessor built on one passes the
// StoreError on to its caller.
QString Object::text(int) const { notYet(); }
qint64 Object::integer(int) const { notYet(); }
bool Object::boolean(int) const { notYet(); }
double Object::real(int) const { notYet(); }
QDateTime Object::date(int) const { notYet(); }
std::optional<QString> Object::optionalText(int) const { notYet(); }
std::optional<qint64> Object::optionalInteger(int) const { notYet(); }
std::optional<QDateTime> Object::optionalDate(int) const { notYet(); }
void Object::setOptionalText(int, const std::optional<QString>&) { notYet(); }
void Object::setOptionalDate(int, const std::optional<QDateTime>&) { notYet(); }
// Returns quietly where most of its neighbours throw, so calling it neither fails nor fills
// values_.
void Object::ensureValues() const {}

// Only notes the owner and the property index. Nothing is read from the record, so failure comes
// with the first use, such as size().
ListBase::ListBase(std::shared_ptr<Object> owner, int property) : owner_(std::move(owner)), property_(property) {}
size_t ListBase::size() const { notYet(); }
std::shared_ptr<Object> ListBase::at(size_t) const { notYet(); }
std::optional<size_t> ListBase::indexOf(const std::shared_ptr<Object>&) const { notYet(); }
std::optional<size_t> ListBase::indexWhere(const std::function<bool(const Object&)>&) const { notYet(); }
std::vector<std::shared_ptr<Object>> ListBase::toVector() const { notYet(); }
void ListBase::append(std::shared_ptr<Object>) { notYet(); }
void ListBase::append(const std::vector<std::shared_ptr<Object>>&) { notYet(); }
void ListBase::insert(size_t, std::shared_ptr<Object>) { notYet(); }
void ListBase::insertAtTop(const std::vector<std::shared_ptr<Object>>&) { notYet(); }
void ListBase::remove(size_t) { notYet(); }
void ListBase::removeAll() { notYet(); }
void ListBase::replaceAll(const std::vector<std::shared_ptr<Object>>&) { notYet(); }
NotificationToken ListBase::observe(std::function<void(const CollectionChange&)>) const { notYet(); }
// Throws rather than answering false, so code that tests validity before using a list stops at the
// test itself.
bool ListBase::isValid() const { notYet(); }

ResultsBase ResultsBase::all(const std::shared_ptr<Database>&, const ClassSchema&) { notYet(); }
ResultsBase ResultsBase::inverseOf(const std::shared_ptr<Object>&, int) { notYet(); }
ResultsBase ResultsBase::where(const Query&) const { notYet(); }
ResultsBase ResultsBase::sorted(const QString&, bool) const { notYet(); }
size_t ResultsBase::size() const { notYet(); }
std::shared_ptr<Object> ResultsBase::at(size_t) const { notYet(); }
std::shared_ptr<Object> ResultsBase::first() const { notYet(); }
std::optional<size_t> ResultsBase::indexOf(const std::shared_ptr<Object>&) const { notYet(); }
std::vector<std::shared_ptr<Object>> ResultsBase::toVector() const { notYet(); }
std::vector<qint64> ResultsBase::rowIds() const { notYet(); }
NotificationToken ResultsBase::observe(std::function<void(const CollectionChange&)>) const { notYet(); }
const ClassSchema* ResultsBase::objectSchema() const { notYet(); }
std::shared_ptr<Database> ResultsBase::database() const { notYet(); }

// A default Node has the kind True, so a fresh Query matches every record. It also gives node()
// something to dereference.
Query::Query() : node_(std::make_shared<Node>()) {}
namespace q {
Query eq(const QString&, const QVariant&) { notYet(); }
Query in(const QString&, const QStringList&) { notYet(); }
Query any(const QString&, const Query&) { notYet(); }
Query inverseEmpty(const QString&) { notYet(); }
// Needs no throw, because the default Query already is the true condition.
Query truePredicate() { return Query(); }
} // namespace q
// Overloaded operators evaluate both operands before the call, with no short circuit. So
// truePredicate() && truePredicate() builds two queries and then throws here.
Query operator&&(Query, Query) { notYet(); }
Query operator||(Query, Query) { notYet(); }
Query operator!(Query) { notYet(); }

void MigrationRow::setValue(const QString&, const QVariant&) { notYet(); }
QVariant MigrationRow::value(const QString&) const { notYet(); }
quint64 Migration::oldVersion() const { notYet(); }
quint64 Migration::newVersion() const { notYet(); }
// The callback is not run for a single row; the throw comes first.
void Migration::enumerateObjects(const QString&, const std::function<void(const QVariantMap&, MigrationRow&)>&) { notYet(); }
void Migration::deleteObject(MigrationRow&) { notYet(); }
void Migration::renameProperty(const QString&, const QString&, const QString&) { notYet(); }

namespace detail {
// Empty but complete: the unique_ptr that holds it must see the full type where it is destroyed,
// so this has to stand above the constructor and destructor of Database.
struct DatabaseImpl {};
} // namespace detail
Database::Database(PrivateTag, std::unique_ptr<detail::DatabaseImpl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, since DatabaseImpl is complete only from this point on.
Database::~Database() = default;
void Database::setDefaultConfiguration(Configuration) { notYet(); }
// Throwing avoids having to keep a Configuration alive for the returned reference.
const Configuration& Database::defaultConfiguration() { notYet(); }
// Failure arrives as an exception, not as a null handle, and the error string is left untouched.
std::shared_ptr<Database> Database::open(QString*) { notYet(); }
std::shared_ptr<Database> Database::open(const Configuration&, QString*) { notYet(); }
const Configuration& Database::configuration() const { notYet(); }
QString Database::path() const { notYet(); }
ResultsBase Database::objects(const ClassSchema&) { notYet(); }
ResultsBase Database::objects(const QString&) { notYet(); }
// Throws instead of returning null, so a caller cannot mistake this for a record that was not
// found.
std::shared_ptr<Object> Database::find(const QString&, const QVariant&) { notYet(); }
std::shared_ptr<Object> Database::find(const ClassSchema&, const QVariant&) { notYet(); }
// The callback never runs and the error string stays as it was. The caller gets a StoreError, not
// false.
bool Database::write(const std::function<void()>&, QString*) { notYet(); }
bool Database::isInWriteTransaction() const { notYet(); }
void Database::add(const std::shared_ptr<Object>&, UpdatePolicy) { notYet(); }
std::shared_ptr<Object> Database::create(const ClassSchema&, const QVariantMap&, UpdatePolicy) { notYet(); }
void Database::remove(const std::shared_ptr<Object>&) { notYet(); }
void Database::remove(const ResultsBase&) { notYet(); }
void Database::refresh() { notYet(); }
NotificationToken Database::observe(std::function<void()>) { notYet(); }

// Throws even for a class without a primary key, instead of answering nullopt.
std::optional<QString> primaryKeyValue(const Object&) { notYet(); }
// The throw happens on the calling thread; neither the change nor the completion is called, so a
// caller must not wait for the completion.
void writeInBackground(const ClassSchema&, const std::optional<QString>&, const std::function<void(Object&)>&,
                       std::function<void()>) {
    notYet();
}
QVariantMap valuesDictionary(const Object&, const QStringList&) { notYet(); }
} // namespace store
