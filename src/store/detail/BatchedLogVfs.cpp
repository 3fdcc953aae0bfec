#include "BatchedLogVfs.h"

#include <sqlite3.h>

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

namespace store::detail {

namespace {

constexpr const char* kName = "vistrel-batched-log";
constexpr int kFrameHeaderBytes = 24;
// Frames past this many bytes are written at once even before the commit frame: a transaction
// larger than that gains nothing more from waiting.
constexpr size_t kMaxPendingBytes = 4 * 1024 * 1024;
// The most one write hands the layer below: SQLite's own Unix layer keeps only the low 17 bits of
// a write's length.
constexpr size_t kMaxWriteBytes = 124 * 1024;
// Room for the layer below's own file state. The layer below is looked up at each open, so that a
// layer registered later as the default (a test's counting layer) still sees every file.
constexpr int kRoomBelow = 1024;

sqlite3_vfs gVfs;
sqlite3_vfs* gBase = nullptr; // the default layer when this one was registered

sqlite3_vfs* below() {
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    return current && current != &gVfs && current->szOsFile <= kRoomBelow ? current : gBase;
}

struct LogFile {
    sqlite3_file base;
    sqlite3_file* real;
    std::string pending; // bytes from pendingAt on, not yet handed on
    sqlite3_int64 pendingAt = 0;
    bool commitFrameBegun = false; // the last write was the header of a commit frame
};

struct Slot {
    LogFile log;
    alignas(8) unsigned char room[kRoomBelow]; // SQLite hands out file space aligned to 8 bytes
};

LogFile* logOf(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return logOf(f)->real; }

int flush(LogFile* log) {
    int rc = SQLITE_OK;
    for (size_t done = 0; done < log->pending.size() && rc == SQLITE_OK; done += kMaxWriteBytes) {
        const size_t n = std::min(kMaxWriteBytes, log->pending.size() - done);
        rc = log->real->pMethods->xWrite(log->real, log->pending.data() + done, static_cast<int>(n),
                                         log->pendingAt + static_cast<sqlite3_int64>(done));
    }
    log->pending.clear();
    return rc;
}

std::uint32_t bigEndian32(const void* data) {
    const auto* b = static_cast<const unsigned char*>(data);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    LogFile* log = logOf(f);
    if (!log->pending.empty() && offset != log->pendingAt + static_cast<sqlite3_int64>(log->pending.size())) {
        log->commitFrameBegun = false;
        if (int rc = flush(log); rc != SQLITE_OK)
            return rc;
    }
    if (log->pending.empty())
        log->pendingAt = offset;
    log->pending.append(static_cast<const char*>(data), static_cast<size_t>(amount));
    // A frame header's second word is the database's size after a commit, and zero otherwise;
    // the page that follows a commit frame's header ends the transaction.
    const bool endsTransaction = log->commitFrameBegun;
    log->commitFrameBegun = amount == kFrameHeaderBytes && bigEndian32(static_cast<const char*>(data) + 4) != 0;
    if (endsTransaction || log->pending.size() >= kMaxPendingBytes)
        return flush(log);
    return SQLITE_OK;
}

// Everything else sees the file as it would be without this layer: pending bytes go first.
int xClose(sqlite3_file* f) {
    LogFile* log = logOf(f);
    const int flushed = flush(log);
    const int rc = log->real->pMethods->xClose(log->real);
    log->~LogFile();
    return flushed != SQLITE_OK ? flushed : rc;
}
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    if (int rc = flush(logOf(f)); rc != SQLITE_OK)
        return rc;
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (int rc = flush(logOf(f)); rc != SQLITE_OK)
        return rc;
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    if (int rc = flush(logOf(f)); rc != SQLITE_OK)
        return rc;
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    if (int rc = flush(logOf(f)); rc != SQLITE_OK)
        return rc;
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    if (int rc = flush(logOf(f)); rc != SQLITE_OK)
        return rc;
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int xShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) { return real(f)->pMethods->xShmMap(real(f), i, s, e, p); }
int xShmLock(sqlite3_file* f, int o, int n, int fl) { return real(f)->pMethods->xShmLock(real(f), o, n, fl); }
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); }
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real(f)->pMethods->xFetch(real(f), o, n, p); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real(f)->pMethods->xUnfetch(real(f), o, p); }

const sqlite3_io_methods kLogMethods = {3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock,
                                        xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
                                        xShmMap, xShmLock, xShmBarrier, xShmUnmap, xFetch, xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    sqlite3_vfs* lower = below();
    if (!(flags & SQLITE_OPEN_WAL))
        return lower->xOpen(lower, name, f, flags, outFlags); // the file is the lower layer's own
    auto* slot = reinterpret_cast<Slot*>(f);
    auto* log = new (&slot->log) LogFile;
    log->base.pMethods = nullptr;
    log->real = reinterpret_cast<sqlite3_file*>(slot->room);
    log->real->pMethods = nullptr;
    const int rc = lower->xOpen(lower, name, log->real, flags, outFlags);
    if (log->real->pMethods)
        log->base.pMethods = &kLogMethods;
    else
        log->~LogFile(); // SQLite closes no file it could not open
    return rc;
}

// The rest is the lower layer's, asked with its own description.
int xDelete(sqlite3_vfs*, const char* n, int s) { return below()->xDelete(below(), n, s); }
int xAccess(sqlite3_vfs*, const char* n, int fl, int* r) { return below()->xAccess(below(), n, fl, r); }
int xFullPathname(sqlite3_vfs*, const char* n, int size, char* out) { return below()->xFullPathname(below(), n, size, out); }
void* xDlOpen(sqlite3_vfs*, const char* n) { return below()->xDlOpen(below(), n); }
void xDlError(sqlite3_vfs*, int n, char* m) { below()->xDlError(below(), n, m); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* s))(void) { return below()->xDlSym(below(), h, s); }
void xDlClose(sqlite3_vfs*, void* h) { below()->xDlClose(below(), h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return below()->xRandomness(below(), n, out); }
int xSleep(sqlite3_vfs*, int us) { return below()->xSleep(below(), us); }
int xCurrentTime(sqlite3_vfs*, double* t) { return below()->xCurrentTime(below(), t); }
int xGetLastError(sqlite3_vfs*, int n, char* m) { return below()->xGetLastError(below(), n, m); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return below()->xCurrentTimeInt64(below(), t); }

} // namespace

const char* batchedLogVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        gBase = sqlite3_vfs_find(nullptr);
        gVfs = sqlite3_vfs{};
        gVfs.iVersion = 2;
        gVfs.szOsFile = static_cast<int>(sizeof(Slot));
        gVfs.mxPathname = gBase->mxPathname;
        gVfs.zName = kName;
        gVfs.xOpen = xOpen;
        gVfs.xDelete = xDelete;
        gVfs.xAccess = xAccess;
        gVfs.xFullPathname = xFullPathname;
        gVfs.xDlOpen = xDlOpen;
        gVfs.xDlError = xDlError;
        gVfs.xDlSym = xDlSym;
        gVfs.xDlClose = xDlClose;
        gVfs.xRandomness = xRandomness;
        gVfs.xSleep = xSleep;
        gVfs.xCurrentTime = xCurrentTime;
        gVfs.xGetLastError = xGetLastError;
        gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        sqlite3_vfs_register(&gVfs, 0);
    });
    return kName;
}

} // namespace store::detail
