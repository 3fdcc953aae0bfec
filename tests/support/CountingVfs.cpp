/*
 * Puts a thin layer between SQLite and its default file system to count syncs and log writes. The
 * constructor copies the default VFS, swaps in its own xOpen and registers the copy as the
 * default. xOpen then gives each opened file a method table whose write and sync count before they
 * forward. The counters and both VFS records are file-wide, so one CountingVfs may live at a time.
 */
#include "CountingVfs.h"

#include "store/detail/ForwardingFile.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace testing_support {

namespace {

std::atomic<long> gSyncs{0};
std::atomic<long> gLogWrites{0};
sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gCounting;

// Our file first, the real file's state right after it.
struct CountingFile {
    // Has to stay the first member: SQLite hands back a sqlite3_file pointer, which is cast to
    // CountingFile.
    sqlite3_file base;
    bool log;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real(); }

using Forward = store::detail::ForwardingFile<real>;

int xClose(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int xWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    if (reinterpret_cast<CountingFile*>(f)->log)
        ++gLogWrites;
    return Forward::write(f, b, n, o);
}
int xSync(sqlite3_file* f, int flags) {
    ++gSyncs;
    return Forward::sync(f, flags);
}

// Version 3 tells SQLite that the shared-memory methods and fetch/unfetch are present. The entries
// must keep the order of the struct.
const sqlite3_io_methods gMethods = {3,
                                     xClose,
                                     Forward::read,
                                     xWrite,
                                     Forward::truncate,
                                     xSync,
                                     Forward::fileSize,
                                     Forward::lock,
                                     Forward::unlock,
                                     Forward::checkReservedLock,
                                     Forward::fileControl,
                                     Forward::sectorSize,
                                     Forward::deviceCharacteristics,
                                     Forward::shmMap,
                                     Forward::shmLock,
                                     Forward::shmBarrier,
                                     Forward::shmUnmap,
                                     Forward::fetch,
                                     Forward::unfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<CountingFile*>(f);
    // SQLite closes a file whose pMethods is set, even after a failed open. So it starts null and
    // is set just when the real file has methods to close.
    file->base.pMethods = nullptr;
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = gReal->xOpen(gReal, name, file->real(), flags, outFlags);
    if (file->real()->pMethods)
        file->base.pMethods = &gMethods;
    return rc;
}

} // namespace

CountingVfs::CountingVfs() {
    sqlite3_initialize();
    gReal = sqlite3_vfs_find(nullptr);
    gCounting = *gReal;
    gCounting.zName = "sync-counting";
    // SQLite allocates this many bytes per file, enough for our struct and the real file's state
    // behind it.
    gCounting.szOsFile = int(sizeof(CountingFile)) + gReal->szOsFile;
    gCounting.pAppData = gReal->pAppData;
    gCounting.xOpen = xOpen;
    gSyncs = 0;
    gLogWrites = 0;
    // Making it the default affects later opens; connections already open keep their VFS and are
    // not counted.
    sqlite3_vfs_register(&gCounting, 1);
}

CountingVfs::~CountingVfs() {
    sqlite3_vfs_unregister(&gCounting);
    sqlite3_vfs_register(gReal, 1);
}

long CountingVfs::syncs() const { return gSyncs.load(); }

long CountingVfs::logWrites() const { return gLogWrites.load(); }

} // namespace testing_support
