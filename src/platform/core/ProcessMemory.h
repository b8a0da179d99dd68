#pragma once

// The process's heap. Freed memory goes back to the allocator, which keeps most of it for later
// use instead of giving it back to the system: after a reply of megabytes was shown and left, the
// process would go on holding hundreds of megabytes it no longer uses. The process keeps two
// heaps at most (see ProcessMemory.cpp), so that what the worker threads free can go back.
namespace ProcessMemory {

// Gives the allocator's free memory back to the system, every arena's. Takes a few milliseconds
// per hundred megabytes and holds each arena's lock meanwhile: call it off the GUI thread.
void giveBackFreeMemory();

// Gives it back on the shared thread pool once the pool has ended the work it has (what that
// work frees is given back too), or after a minute. Calls made meanwhile are one. GUI thread.
void giveBackFreeMemorySoon();

}  // namespace ProcessMemory
