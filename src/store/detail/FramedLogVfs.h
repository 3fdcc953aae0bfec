#pragma once

namespace store::detail {

// The name of the file layer every store connection opens its files through. It passes everything
// on to SQLite's default layer, except that a frame of the write-ahead log reaches the file as one
// write: SQLite writes a frame's 24-byte header and its page as two writes, one right after the
// other, and on a journaling file system each write costs several times what its bytes cost. A
// header waits only for the page written right after it; any other call on the log (a read, a sync,
// a write elsewhere, a size, a close) hands it on first, and a header SQLite rewrites after reading
// its frame (the checksums of a transaction that changed a frame twice) goes to the file at once.
// So nothing of a transaction waits once SQLite has written it, committed or rolled back. None when
// the default layer's files do not fit (the connections then open through the default layer).
const char* framedLogVfs();

} // namespace store::detail
