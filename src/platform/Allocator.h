#pragma once

namespace platform {

// Sets up the C library's allocator for the way this application allocates; call it first thing
// in main, before any threads start. A page decoded makes thousands of small records and frees as
// many temporaries: glibc keeps freed small blocks in "fast bins" and merges all of them into its
// free lists at the next request of a kilobyte or more (each post's value block is one), which cost
// a quarter of a page's decode. Its per-thread cache already serves small blocks quickly, so the
// fast bins are turned off.
void tuneAllocator();

} // namespace platform
