// Moving a handle's read state forward: to another handle's commits on refresh, and through its own
// write transaction (kept on commit, rolled back from the caches on failure).
#include "DatabaseImpl.h"
#include "ListState.h"
#include "ResultsState.h"
#include "Values.h"

#include <chrono>
#include <thread>

namespace store::detail {

// The connection must already read the state of commit to, because both branches load rows through
// it. Single change sets are applied only when the file can supply them for the whole span;
// otherwise everything live is compared afresh.
void DatabaseImpl::advanceTo(quint64 to) {
    std::vector<std::shared_ptr<const ChangeSet>> sets;
    if (to > seq && file->changesBetween(seq, to, sets)) {
        for (const auto& s : sets)
            applyChanges(*s);
    } else {
        reloadEverything();
    }
    // moveHandle() takes the old number as well, so seq may change only after it.
    file->moveHandle(seq, to);
    seq = to;
}

void DatabaseImpl::applyChanges(const ChangeSet& cs) {
    for (size_t c = 0; c < cs.classes.size() && c < classCount(); ++c) {
        const ClassChange& cc = cs.classes[c];
        if (cc.empty())
            continue;
        int cls = static_cast<int>(c);
        touchClass(cls);
        pending.changed = true;
        pending.classTouched[c] = true;
        notePropertiesAndRows(c, cc);
        // Objects are invalidated and noted while the slot still leads to them. Then slot and
        // lists go, so that a later row with the same id starts with an object and lists of its
        // own.
        for (qint64 row : cc.deleted) {
            for (auto& o : aliases(cls, row)) {
                invalidateObject(o);
                noteObject(o, {}, true);
            }
            live[c].erase(row);
            dropListsOf(cls, row, nullptr);
            pending.deletedRows[c].insert(row);
        }
        std::vector<qint64> reload;
        for (const auto& [row, props] : cc.modified) {
            pending.modifiedRows[c].insert(row);
            // Rows without a slot need no reload, as their first read gets current values. They
            // still count as modified, for lists and results that contain them.
            if (live[c].count(row))
                reload.push_back(row);
        }
        // The read state is that of the last commit, even while an earlier set is applied. If
        // commit 8 modified a row and commit 9 deleted it, the reload for 8 finds nothing, the
        // object keeps its old values, and the set of 9 invalidates it.
        reloadRows(cls, reload);
        for (qint64 row : reload) {
            const auto& props = cc.modified.at(row);
            for (auto& o : aliases(cls, row))
                noteObject(o, props, false);
        }
    }
    // This comes after the deletions, so lists of deleted owners have left the map and their
    // operations are passed over. The cache is dropped for unobserved lists too, since they may be
    // read again.
    for (const auto& [key, ops] : cs.lists) {
        auto it = listStates.find(key);
        if (it == listStates.end())
            continue;
        auto st = it->second.lock();
        if (!st)
            continue;
        st->invalidateCache();
        if (!st->observers->empty()) {
            st->pendingOps.insert(st->pendingOps.end(), ops.begin(), ops.end());
            pending.lists[st.get()] = st;
        }
    }
}

// deliver() uses these notes to decide whether results may keep their rows without running the
// query again. Properties are joined over all rows: one row with property 1 and another with 1 and
// 2 give 1, 2.
void DatabaseImpl::notePropertiesAndRows(size_t c, const ClassChange& cc) {
    if (!cc.inserted.empty() || !cc.deleted.empty())
        pending.rowsInOrOut[c] = true;
    for (const auto& [row, props] : cc.modified)
        pending.modifiedProperties[c].insert(props.begin(), props.end());
}

// Without change sets the differences are found by comparing the values of live objects before and
// after a reload. Rows that came or went cannot be listed this way, so each class is marked as if
// some had, which makes the dependent results evaluate again.
void DatabaseImpl::reloadEverything() {
    pending.changed = true;
    for (size_t c = 0; c < classCount(); ++c) {
        int cls = static_cast<int>(c);
        touchClass(cls);
        pending.classTouched[c] = true;
        pending.rowsInOrOut[c] = true;
        std::vector<qint64> rows;
        std::unordered_map<qint64, RecordValues> before;
        // The old values must be copied before reloadRows() overwrites them. One object per row is
        // enough, as aliases carry the same values.
        for (auto& [row, slot] : live[c]) {
            (void)slot;
            if (auto o = liveObject(cls, row)) {
                rows.push_back(row);
                before.emplace(row, ObjectAccess::values(*o));
            }
        }
        std::vector<qint64> missing;
        reloadRows(cls, rows, &missing);
        for (qint64 row : missing) {
            for (auto& o : aliases(cls, row)) {
                invalidateObject(o);
                noteObject(o, {}, true);
            }
            live[c].erase(row);
            before.erase(row);
        }
        // Rows that read the same as before are not noted, so their observers hear nothing.
        for (auto& [row, old] : before) {
            auto o = liveObject(cls, row);
            if (!o)
                continue;
            const auto& now = ObjectAccess::values(*o);
            std::vector<int> changed;
            for (size_t p = 0; p < now.size() && p < old.size(); ++p)
                if (!now.sameAt(p, old))
                    changed.push_back(static_cast<int>(p));
            if (changed.empty())
                continue;
            pending.modifiedRows[c].insert(row);
            for (auto& alias : aliases(cls, row))
                noteObject(alias, changed, false);
        }
    }
    for (auto it = listStates.begin(); it != listStates.end();) {
        auto st = it->second.lock();
        if (!st) {
            ++it;
            continue;
        }
        st->invalidateCache();
        // Loading the owner is the test of whether its row still exists. It can add to the live
        // map but not to listStates, so the iterator stays valid.
        bool ownerThere = object(st->info().ownerClass, it->first.owner) != nullptr;
        if (ownerThere) {
            ++it;
        } else {
            st->ownerDeleted();
            it = listStates.erase(it);
        }
        if (!st->observers->empty()) {
            // What happened to the list is unknown, so observers are told of a full replacement.
            // With 3 entries delivered and 5 now, that is a Clear of 3 and an Insert of 5 at index
            // 0; a list whose owner is gone gets just the Clear.
            st->pendingOps.push_back(ListOp{ListOp::Kind::Clear, 0, st->deliveredCount, {}});
            if (ownerThere)
                st->pendingOps.push_back(ListOp{ListOp::Kind::Insert, 0, st->size(), {}});
            pending.lists[st.get()] = st;
        }
    }
}

// Only gathers notes: unlike applyChanges(), it reloads no rows and drops no caches. The change
// set comes separately because write() has moved it out of done for publishing.
void DatabaseImpl::mergeOwnChanges(Txn& done, const ChangeSet& cs) {
    for (size_t c = 0; c < cs.classes.size(); ++c) {
        const ClassChange& cc = cs.classes[c];
        if (cc.empty())
            continue;
        int cls = static_cast<int>(c);
        pending.changed = true;
        pending.classTouched[c] = true;
        notePropertiesAndRows(c, cc);
        pending.deletedRows[c].insert(cc.deleted.begin(), cc.deleted.end());
        for (const auto& [row, props] : cc.modified) {
            pending.modifiedRows[c].insert(row);
            for (auto& o : aliases(cls, row))
                noteObject(o, props, false);
        }
    }
    // The transaction kept these objects alive, so they can be noted without a lookup in the live
    // map.
    for (auto& o : done.deleted)
        noteObject(o, {}, true);
    // dropListsOf() took these lists out of listStates, so the loop below cannot reach them and
    // their Clear is queued here.
    for (auto& st : done.ownerless)
        if (!st->observers->empty()) {
            st->pendingOps.push_back(ListOp{ListOp::Kind::Clear, 0, st->deliveredCount, {}});
            pending.lists[st.get()] = st;
        }
    for (const auto& [key, ops] : cs.lists) {
        auto it = listStates.find(key);
        if (it == listStates.end())
            continue;
        auto st = it->second.lock();
        if (!st || st->observers->empty())
            continue;
        st->pendingOps.insert(st->pendingOps.end(), ops.begin(), ops.end());
        pending.lists[st.get()] = st;
    }
}

// Runs after the rollback, as the reloads must read rows without the failed write. The order
// inside matters too: objects return to the live map first, then rows are reloaded through it, and
// lists follow once it is known which owners exist.
void DatabaseImpl::rollbackCaches(Txn& failed) {
    // Records that became stored in the failed write are plain records again.
    for (auto it = failed.added.rbegin(); it != failed.added.rend(); ++it) {
        Object& o = *it->object;
        // The object has to leave the map while it still carries its class and row id, so this
        // precedes unstore().
        if (ObjectAccess::db(o) && ObjectAccess::classIndex(o) >= 0)
            unregisterObject(ObjectAccess::classIndex(o), ObjectAccess::rowId(o), &o);
        ObjectAccess::unstoredLinks(o) = std::move(it->links);
        ObjectAccess::unstoredLists(o) = std::move(it->lists);
        // Empty saved values mean that none were kept for this record; it then keeps those it has.
        if (!it->values.empty())
            ObjectAccess::values(o) = std::move(it->values);
        ObjectAccess::unstore(o);
    }
    // Rows the failed write made are gone again, also when the write deleted them itself.
    std::unordered_set<const Object*> made;
    // The set of these objects is needed below: one that was created and deleted in the same write
    // is in both lists and must not be revived.
    for (auto& o : failed.created) {
        made.insert(o.get());
        if (!ObjectAccess::db(*o))
            continue;
        unregisterObject(ObjectAccess::classIndex(*o), ObjectAccess::rowId(*o), o.get());
        invalidateObject(o);
    }
    for (auto& o : failed.deleted) {
        if (!ObjectAccess::db(*o) || made.count(o.get()))
            continue;
        ObjectAccess::invalidated(*o) = false;
        // Registering again before the reload is what lets reloadRows() find the object and give
        // it the stored values.
        registerObject(ObjectAccess::classIndex(*o), ObjectAccess::rowId(*o), o, false);
    }
    for (size_t c = 0; c < failed.changes.classes.size(); ++c) {
        const ClassChange& cc = failed.changes.classes[c];
        if (cc.empty())
            continue;
        int cls = static_cast<int>(c);
        // Whatever was computed from this class during the write must count as outdated, although
        // the stored rows are back as they were.
        touchClass(cls);
        std::vector<qint64> rows;
        for (const auto& [row, props] : cc.modified)
            rows.push_back(row);
        // Inserted rows are not reloaded for being inserted, as the rollback removed them. Ids
        // that are still missing lose their objects and their slot.
        rows.insert(rows.end(), cc.deleted.begin(), cc.deleted.end());
        std::vector<qint64> missing;
        reloadRows(cls, rows, &missing);
        for (qint64 row : missing) {
            for (auto& o : aliases(cls, row))
                invalidateObject(o);
            live[c].erase(row);
        }
    }
    // The lists of owners the failed write deleted are theirs again.
    for (auto& st : failed.ownerless)
        if (liveObject(st->info().ownerClass, st->owner()))
            listStates[ListKey{st->info().id, st->owner()}] = st;
    // Any list may have been read or changed during the write, so all caches go. The states put
    // back just above are in the map by now and get ownerRestored() here.
    for (auto& [key, weak] : listStates)
        if (auto st = weak.lock()) {
            st->invalidateCache();
            if (st->ownerGone() && liveObject(st->info().ownerClass, key.owner))
                st->ownerRestored();
        }
}


// Inside a write it does nothing, since the transaction fixes what the handle sees. Otherwise the
// old read state ends first, because it would hold back the checkpoint and hide newer commits.
void DatabaseImpl::refresh() {
    checkThread();
    if (inWrite)
        return;
    endRead();
    if (file->walOverflowing()) {
        // The checkpointer may be in the middle of a pass; waiting for it briefly is rare and
        // lets this handle's next read state leave the log entirely.
        for (int attempt = 0; attempt < 100; ++attempt) {
            int logFrames = 0, copied = 0;
            // A passive checkpoint does not wait for readers or writers. Busy is retried up to 100
            // times with a pause of a millisecond; with another error the refresh goes on without
            // it.
            int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
            if (rc == SQLITE_OK) {
                file->noteCopied(logFrames, copied);
                break;
            }
            // The low byte is the primary result code, so extended codes count as busy too: 517 &
            // 0xff is 5, SQLITE_BUSY.
            if ((rc & 0xff) != SQLITE_BUSY)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    quint64 to = beginRead();
    if (file->walNeedsCheckpoint())
        file->requestCheckpoint(); // this handle's new read state no longer holds the copy back
    if (to != seq)
        advanceTo(to);
    // Called even when no commit was found, as notes gathered earlier may still wait; with none it
    // returns at once.
    deliver();
}

// Errors of the block are caught and come back as false with a message. On each path past the
// checks the handle tries to return to a read state and delivers what it gathered.
bool DatabaseImpl::write(const std::function<void()>& block, QString* error) {
    checkThread();
    if (inWrite) {
        if (error)
            *error = QStringLiteral("a write transaction is already open on this handle");
        return false;
    }
    endRead();
    // IMMEDIATE takes the write lock at the start, so no other connection can commit between
    // reading the sequence number below and this commit.
    int rc = conn.runCached("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        // The message is copied first, because the next statement on the connection replaces it.
        QString message = QStringLiteral("cannot begin a write transaction: %1").arg(QString::fromUtf8(sqlite3_errmsg(conn.handle())));
        quint64 to = beginRead();
        if (to != seq)
            advanceTo(to);
        deliver();
        if (error)
            *error = message;
        return false;
    }
    inWrite = true;
    txn.emplace(Txn{ChangeSet(classCount()), {}, {}, {}, {}});
    QString failure;
    try {
        // Commits made before the lock was gained are applied first, so the block sees current
        // objects and seq + 1 is the next free number.
        quint64 now = readSeq();
        if (now != seq)
            advanceTo(now);
        block();
    } catch (const StoreError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("the write block failed");
    }
    if (failure.isEmpty()) {
        const bool changed = !txn->changes.empty();
        try {
            // The number is stored in the same transaction as the data, so both are kept or
            // neither. At seq 41 a changing write stores 42; one that changed nothing leaves 41
            // and publishes nothing.
            if (changed)
                STORE_SQL(conn, nullptr, QStringLiteral("UPDATE _store_meta SET value = ? WHERE key = 'seq'"))
                    .bind(1, static_cast<qint64>(seq + 1))
                    .run();
        } catch (const StoreError& e) {
            failure = e.message();
        }
        if (failure.isEmpty()) {
            // Held from the commit until the new read state is open, so that change sets are
            // published in commit order and no handle taking this mutex can commit in between.
            std::unique_lock lock(file->commitMutex);
            rc = conn.runCached("COMMIT");
            if (rc == SQLITE_OK) {
                // The transaction state is cleared before delivery, so an observer may start a
                // write of its own.
                Txn done = std::move(*txn);
                txn.reset();
                inWrite = false;
                const quint64 committed = changed ? seq + 1 : seq;
                // Moved, not copied: a page's change set is as large as the page.
                auto changes = std::make_shared<const ChangeSet>(std::move(done.changes));
                if (changed)
                    file->publish(committed, changes);
                // A plain BEGIN takes no snapshot until the first read, so readSeq() follows at
                // once to fix the state at this commit.
                bool readOk = conn.runCached("BEGIN") == SQLITE_OK;
                reading = readOk;
                if (readOk)
                    readSeq();
                // Observers run in deliver() below, and their code must not run under the file's
                // lock.
                lock.unlock();
                file->moveHandle(seq, committed);
                seq = committed;
                mergeOwnChanges(done, *changes);
                // A handle on the main thread tells its own observers here; after a commit from
                // another thread the main one has to be asked to refresh.
                if (changed && !isMain)
                    file->scheduleMainRefresh();
                deliver();
                return true;
            }
            failure = QStringLiteral("cannot commit: %1").arg(QString::fromUtf8(sqlite3_errmsg(conn.handle())));
        }
    }
    // Reached when the block, the sequence update or the commit failed. The caches are repaired
    // from the journal, which is moved out first.
    conn.runCached("ROLLBACK");
    inWrite = false;
    Txn failed = std::move(*txn);
    txn.reset();
    quint64 to = seq;
    try {
        // If no read state can be opened, to stays at seq and the advance below is skipped.
        to = beginRead();
    } catch (const StoreError&) {
    }
    // The caches are repaired before advancing, because applyChanges() reaches objects and lists
    // through the maps that this restores.
    rollbackCaches(failed);
    if (to != seq)
        advanceTo(to);
    deliver();
    if (error)
        *error = failure;
    return false;
}

} // namespace store::detail
