#pragma once
// How the process's allocator treats the memory it is given back.

namespace zizo::platform {

// Keeps freed memory in the process for the next request instead of handing
// it back to the system at once. Call it first thing in main, before any
// thread starts: the number of arenas is fixed by the first threads that
// allocate.
void keep_freed_memory();

}  // namespace zizo::platform
