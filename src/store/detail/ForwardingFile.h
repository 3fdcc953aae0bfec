/*
 * Each function has the signature of one entry in sqlite3_io_methods, so a layer can put it
 * straight into its own method table or call it after work of its own. They keep no state and hand
 * back the lower file's result as it came. Closing has no function here, so a layer supplies that
 * itself.
 */
#pragma once

#include <sqlite3.h>

namespace store::detail {

// The file methods a SQLite file layer passes on unchanged to the file below it. Lower(f) is that
// file; a layer takes these for every method it does not change.
template <sqlite3_file* (*Lower)(sqlite3_file*)>
struct ForwardingFile {
    // Lower(f) is called twice, for the method table and for the file argument, since the lower
    // method expects its own file and not the layer's; both calls must give the same file.
    static int read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return Lower(f)->pMethods->xRead(Lower(f), b, n, o); }
    static int write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) { return Lower(f)->pMethods->xWrite(Lower(f), b, n, o); }
    static int truncate(sqlite3_file* f, sqlite3_int64 s) { return Lower(f)->pMethods->xTruncate(Lower(f), s); }
    static int sync(sqlite3_file* f, int flags) { return Lower(f)->pMethods->xSync(Lower(f), flags); }
    static int fileSize(sqlite3_file* f, sqlite3_int64* s) { return Lower(f)->pMethods->xFileSize(Lower(f), s); }
    static int lock(sqlite3_file* f, int l) { return Lower(f)->pMethods->xLock(Lower(f), l); }
    static int unlock(sqlite3_file* f, int l) { return Lower(f)->pMethods->xUnlock(Lower(f), l); }
    static int checkReservedLock(sqlite3_file* f, int* r) { return Lower(f)->pMethods->xCheckReservedLock(Lower(f), r); }
    static int fileControl(sqlite3_file* f, int op, void* a) { return Lower(f)->pMethods->xFileControl(Lower(f), op, a); }
    static int sectorSize(sqlite3_file* f) { return Lower(f)->pMethods->xSectorSize(Lower(f)); }
    static int deviceCharacteristics(sqlite3_file* f) { return Lower(f)->pMethods->xDeviceCharacteristics(Lower(f)); }
    // SQLite has the shared memory methods from version 2 of the method table on, fetch and
    // unfetch from version 3.
    static int shmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) { return Lower(f)->pMethods->xShmMap(Lower(f), i, s, e, p); }
    static int shmLock(sqlite3_file* f, int o, int n, int fl) { return Lower(f)->pMethods->xShmLock(Lower(f), o, n, fl); }
    static void shmBarrier(sqlite3_file* f) { Lower(f)->pMethods->xShmBarrier(Lower(f)); }
    static int shmUnmap(sqlite3_file* f, int d) { return Lower(f)->pMethods->xShmUnmap(Lower(f), d); }
    static int fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return Lower(f)->pMethods->xFetch(Lower(f), o, n, p); }
    static int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return Lower(f)->pMethods->xUnfetch(Lower(f), o, p); }
};

} // namespace store::detail
