#pragma once

#include "ChangeSet.h"
#include "store/Database.h"
#include "FileState.h"
#include "ObjectAccess.h"
#include "ObserverSet.h"
#include "SchemaInfo.h"
#include "Sqlite.h"

#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace store::detail {

class ListState;
class ResultsState;

// The state of one handle: its connection, the state of the file it reads, its identity map
// (one object per row; a row briefly has two objects only when add() stores a second object
// with the key of a row already read), its live lists and results, the journal of the write
// under way, and what its observers have not been told yet.
struct DatabaseImpl {
    Database* self = nullptr;
    FileState* file = nullptr;
    Configuration config;
    std::shared_ptr<const SchemaInfo> schema;
    Connection conn;
    std::thread::id thread;
    bool isMain = false;

    quint64 seq = 0; // the last commit this handle's state includes
    bool reading = false;
    bool inWrite = false;

    // The objects of one row: nearly always one, held inline.
    struct LiveSlot {
        std::weak_ptr<Object> first;
        std::unique_ptr<std::vector<std::weak_ptr<Object>>> more; // the others, when there are any
        template <class F> void each(F&& f) const {
            if (auto o = first.lock())
                f(o);
            if (more)
                for (const auto& w : *more)
                    if (auto o = w.lock())
                        f(o);
        }
        void removeIf(const std::function<bool(const std::weak_ptr<Object>&)>& gone);
        void addOther(const std::weak_ptr<Object>& o, bool front);
        bool empty() const { return first.expired() && !more; }
    };
    std::vector<std::unordered_map<qint64, LiveSlot>> live; // by class
    std::unordered_map<ListKey, std::weak_ptr<ListState>, ListKeyHash> listStates;
    std::vector<std::weak_ptr<ResultsState>> observedResults;
    std::vector<std::weak_ptr<ListState>> observedLists;
    std::vector<quint64> classGen; // generation at which each class last changed
    quint64 registrations = 0;
    quint64 nextSweep = 8192; // the registration count at which the live map is swept next
    quint64 generation = 1;
    std::shared_ptr<DatabaseObservers> observers = std::make_shared<DatabaseObservers>();

    // The write under way.
    struct AddedRecord {
        std::shared_ptr<Object> object;
        std::vector<std::shared_ptr<Object>> links;
        std::vector<std::vector<std::shared_ptr<Object>>> lists;
        RecordValues values;
    };
    struct Txn {
        ChangeSet changes;
        std::vector<std::shared_ptr<Object>> deleted; // invalidated in this write
        std::vector<AddedRecord> added;               // became stored in this write
        std::vector<std::shared_ptr<Object>> created; // made by create() for new rows
        std::vector<std::shared_ptr<ListState>> ownerless; // lists whose owner this write deleted
    };
    std::optional<Txn> txn;

    // Not yet told to observers.
    struct ObjectNote {
        std::weak_ptr<Object> object;
        std::vector<int> properties;
        bool deleted = false;
    };
    struct Pending {
        bool changed = false;
        std::vector<std::unordered_set<qint64>> modifiedRows; // by class
        std::vector<std::unordered_set<qint64>> deletedRows;  // by class; the id may be in use again
        std::vector<bool> classTouched;
        // By class: a row came or went (or everything was reloaded), and the properties modified.
        std::vector<bool> rowsInOrOut;
        std::vector<std::unordered_set<int>> modifiedProperties;
        std::unordered_map<ListState*, std::weak_ptr<ListState>> lists;
        std::unordered_map<const Object*, ObjectNote> objects;
    };
    Pending pending;

    DatabaseImpl() = default;
    ~DatabaseImpl();

    size_t classCount() const { return schema->classes.size(); }
    const ClassInfo& info(int cls) const { return schema->info(cls); }
    std::shared_ptr<Database> shared() const { return self->shared_from_this(); }

    void checkThread() const;
    void checkWrite() const;
    void resetPending();

    // Reading state.
    quint64 beginRead(); // answers the last commit the new read state includes
    void endRead();
    quint64 readSeq();

    // Identity map and loading.
    std::shared_ptr<Object> liveObject(int cls, qint64 row) const;
    std::vector<std::shared_ptr<Object>> aliases(int cls, qint64 row) const;
    void registerObject(int cls, qint64 row, const std::shared_ptr<Object>& object, bool front);
    void unregisterObject(int cls, qint64 row, const Object* object);
    std::shared_ptr<Object> object(int cls, qint64 row); // live or loaded; null when no such row
    // Live or loaded, in the order given (null for rows that do not exist).
    std::vector<std::shared_ptr<Object>> objects(int cls, const std::vector<qint64>& rows);
    RecordValues readValues(const ClassInfo& info, const Statement& st, int firstColumn) const;
    std::shared_ptr<Object> makeStored(int cls, qint64 row, RecordValues values);
    void reloadRows(int cls, const std::vector<qint64>& rows, std::vector<qint64>* missing = nullptr);
    qint64 findRow(int cls, const QString& primaryKey);
    int classOf(const Object& object) const; // throws for a class not configured

    // Writing (inside a write).
    qint64 rowFor(const std::shared_ptr<Object>& object, int expectedClass); // adds unstored ones
    void addObject(const std::shared_ptr<Object>& object, UpdatePolicy policy);
    std::shared_ptr<Object> createObject(int cls, const QVariantMap& values, UpdatePolicy policy);
    void writeColumn(Object& object, int property, const QVariant& canonical);
    void deleteRows(int cls, std::vector<qint64> rows);
    void recordListOp(int list, qint64 owner, ListOp op);
    void touchClass(int cls);
    // Notes for the results which of a class's properties changed and whether rows came or went.
    void notePropertiesAndRows(size_t c, const ClassChange& cc);
    std::shared_ptr<ListState> listState(int list, qint64 owner);
    // The lists of a deleted row leave the map, so that a later row with the same id gets lists
    // of its own. Into dropped when given; otherwise their observers are told of the deletion.
    void dropListsOf(int cls, qint64 row, std::vector<std::shared_ptr<ListState>>* dropped);

    // Catching up and notifying.
    void advanceTo(quint64 to);
    void applyChanges(const ChangeSet& changes);
    void reloadEverything();
    void mergeOwnChanges(Txn& done, const ChangeSet& changes);
    void rollbackCaches(Txn& failed);
    void noteObject(const std::shared_ptr<Object>& object, const std::vector<int>& properties, bool deleted);
    void deliver();
    void deliverList(ListState& list, const Pending& p);
    void invalidateObject(const std::shared_ptr<Object>& object);
    void postToThread(std::function<void()> fn);

    bool write(const std::function<void()>& block, QString* error);
    void refresh();
};

// The store's view of a Database.
inline DatabaseImpl& implOf(const std::shared_ptr<Database>& db) { return db->impl(); }

} // namespace store::detail
