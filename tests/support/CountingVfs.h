#pragma once

// Counts what SQLite asks of its files: while one of these lives, every connection opened in the
// process goes through a file layer that passes everything on to the default one and counts the
// disk syncs and the writes to write-ahead logs.
namespace testing_support {

class CountingVfs {
public:
    CountingVfs();
    ~CountingVfs();
    CountingVfs(const CountingVfs&) = delete;
    CountingVfs& operator=(const CountingVfs&) = delete;

    // Syncs of any file (database or log) since this was made.
    long syncs() const;
    // Writes to any write-ahead log since this was made.
    long logWrites() const;
};

} // namespace testing_support
