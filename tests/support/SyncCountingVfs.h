#pragma once

// Counts the disk syncs SQLite asks for: while one of these lives, every connection opened in the
// process goes through a file layer that passes everything on to the default one and counts xSync.
namespace testing_support {

class SyncCountingVfs {
public:
    SyncCountingVfs();
    ~SyncCountingVfs();
    SyncCountingVfs(const SyncCountingVfs&) = delete;
    SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

    // Syncs of any file (database or log) since this was made.
    long syncs() const;
};

} // namespace testing_support
