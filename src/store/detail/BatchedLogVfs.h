#pragma once

namespace store::detail {

// The name of the file layer every store connection opens its files through. It passes everything
// on to SQLite's default layer, except that a transaction's writes to the write-ahead log are
// gathered and handed to the system as one write when the transaction's commit frame is complete
// (or when the log is read, synced, resized or closed). SQLite writes each frame's header and page
// as two writes of their own; a page of 50 posts is some 50 of them, and on a journaling file system
// each costs several times what its bytes cost. Frames that are not yet written belong to a
// transaction that has not committed, which no reader can see, so the log means what it did.
const char* batchedLogVfs();

} // namespace store::detail
