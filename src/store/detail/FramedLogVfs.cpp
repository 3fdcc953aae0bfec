#include "FramedLogVfs.h"
#include "ForwardingFile.h"

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>

namespace store::detail {

namespace {

constexpr const char* kName = "vistrel-framed-log";
constexpr int kFrameHeaderBytes = 24;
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
    std::string frame;            // a frame's header waiting for its page, then header and page
    sqlite3_int64 headerAt = -1;  // where the waiting header goes; -1: none waits
    sqlite3_int64 lastReadAt = -1; // a header written where SQLite just read is a rewrite
};

struct Slot {
    LogFile log;
    alignas(8) unsigned char room[kRoomBelow]; // SQLite hands out file space aligned to 8 bytes
};

LogFile* logOf(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return logOf(f)->real; }
using Forward = ForwardingFile<real>;

// The waiting header goes on its own.
int flush(sqlite3_file* f) {
    LogFile* log = logOf(f);
    if (log->headerAt < 0)
        return SQLITE_OK;
    const sqlite3_int64 at = std::exchange(log->headerAt, -1);
    return Forward::write(f, log->frame.data(), kFrameHeaderBytes, at);
}

int xWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) try {
    LogFile* log = logOf(f);
    if (log->headerAt >= 0 && offset == log->headerAt + kFrameHeaderBytes) {
        // The page after its header: both in one write. Nothing waits afterwards, whatever the outcome.
        log->frame.resize(kFrameHeaderBytes);
        log->frame.append(static_cast<const char*>(data), static_cast<size_t>(amount));
        const sqlite3_int64 at = std::exchange(log->headerAt, -1);
        return Forward::write(f, log->frame.data(), static_cast<int>(log->frame.size()), at);
    }
    if (int rc = flush(f); rc != SQLITE_OK)
        return rc;
    if (amount == kFrameHeaderBytes && offset != log->lastReadAt) {
        log->frame.assign(static_cast<const char*>(data), kFrameHeaderBytes);
        log->headerAt = offset;
        return SQLITE_OK;
    }
    return Forward::write(f, data, amount, offset);
} catch (const std::bad_alloc&) {
    logOf(f)->headerAt = -1;
    return SQLITE_IOERR_NOMEM;
}

// Everything else sees the file as it would be without this layer: a waiting header goes first.
int xClose(sqlite3_file* f) {
    LogFile* log = logOf(f);
    const int flushed = flush(f);
    const int rc = log->real->pMethods->xClose(log->real);
    log->~LogFile();
    return flushed != SQLITE_OK ? flushed : rc;
}
int xRead(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    if (int rc = flush(f); rc != SQLITE_OK)
        return rc;
    logOf(f)->lastReadAt = o;
    return Forward::read(f, b, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    const int rc = flush(f);
    return rc != SQLITE_OK ? rc : Forward::truncate(f, size);
}
int xSync(sqlite3_file* f, int flags) {
    const int rc = flush(f);
    return rc != SQLITE_OK ? rc : Forward::sync(f, flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    const int rc = flush(f);
    return rc != SQLITE_OK ? rc : Forward::fileSize(f, size);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    const int rc = flush(f);
    return rc != SQLITE_OK ? rc : Forward::fileControl(f, op, arg);
}

const sqlite3_io_methods kLogMethods = {3, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, Forward::lock,
                                        Forward::unlock, Forward::checkReservedLock, xFileControl, Forward::sectorSize,
                                        Forward::deviceCharacteristics, Forward::shmMap, Forward::shmLock,
                                        Forward::shmBarrier, Forward::shmUnmap, Forward::fetch, Forward::unfetch};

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
int xDelete(sqlite3_vfs*, const char* n, int s) { sqlite3_vfs* v = below(); return v->xDelete(v, n, s); }
int xAccess(sqlite3_vfs*, const char* n, int fl, int* r) { sqlite3_vfs* v = below(); return v->xAccess(v, n, fl, r); }
int xFullPathname(sqlite3_vfs*, const char* n, int size, char* out) {
    sqlite3_vfs* v = below();
    return v->xFullPathname(v, n, size, out);
}
void* xDlOpen(sqlite3_vfs*, const char* n) { sqlite3_vfs* v = below(); return v->xDlOpen(v, n); }
void xDlError(sqlite3_vfs*, int n, char* m) { sqlite3_vfs* v = below(); v->xDlError(v, n, m); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* s))(void) { sqlite3_vfs* v = below(); return v->xDlSym(v, h, s); }
void xDlClose(sqlite3_vfs*, void* h) { sqlite3_vfs* v = below(); v->xDlClose(v, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { sqlite3_vfs* v = below(); return v->xRandomness(v, n, out); }
int xSleep(sqlite3_vfs*, int us) { sqlite3_vfs* v = below(); return v->xSleep(v, us); }
int xCurrentTime(sqlite3_vfs*, double* t) { sqlite3_vfs* v = below(); return v->xCurrentTime(v, t); }
int xGetLastError(sqlite3_vfs*, int n, char* m) { sqlite3_vfs* v = below(); return v->xGetLastError(v, n, m); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { sqlite3_vfs* v = below(); return v->xCurrentTimeInt64(v, t); }

} // namespace

const char* framedLogVfs() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        sqlite3_initialize();
        gBase = sqlite3_vfs_find(nullptr);
        if (!gBase || gBase->szOsFile > kRoomBelow)
            return; // no room for its files: connections use the default layer as it is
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
        registered = sqlite3_vfs_register(&gVfs, 0) == SQLITE_OK;
    });
    return registered ? kName : nullptr;
}

} // namespace store::detail
