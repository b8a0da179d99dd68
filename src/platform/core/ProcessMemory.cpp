#include "platform/core/ProcessMemory.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// How often, and how many times at most, the pool is asked whether it has ended its work.
constexpr int kPoolIdleCheckMs = 250;
constexpr int kPoolIdleChecks = 240;
bool g_scheduled = false;

#if defined(__GLIBC__)
// Two heaps at most, one of them the GUI thread's, however many threads there are. glibc gives
// threads that meet on a heap heaps of their own, up to eight per processor: the pool's threads
// that parse and style a long reply each filled one with what they made, and what stayed in each
// (a few small blocks) kept its pages from going back to the system: 10 to 40 MB more after every
// long reply's chat, the process growing chat after chat. Mapping large buffers apart instead
// (a fixed mmap threshold) also stops that, but maps and faults in again the reply's copies of
// megabytes that streaming makes piece after piece: twice the time, most of it the kernel's.
// Set as the program starts, before a second thread allocates.
[[maybe_unused]] const bool g_fewHeaps = mallopt(M_ARENA_MAX, 2) == 1;
#endif

void giveBackOncePoolIdle(int checksLeft) {
    QTimer::singleShot(kPoolIdleCheckMs, QCoreApplication::instance(), [checksLeft] {
        if (QThreadPool::globalInstance()->activeThreadCount() > 0 && checksLeft > 0) {
            giveBackOncePoolIdle(checksLeft - 1);
            return;
        }
        g_scheduled = false;
        QThreadPool::globalInstance()->start([] { ProcessMemory::giveBackFreeMemory(); });
    });
}

}  // namespace

namespace ProcessMemory {

void giveBackFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void giveBackFreeMemorySoon() {
    if (g_scheduled || !QCoreApplication::instance())
        return;
    g_scheduled = true;
    giveBackOncePoolIdle(kPoolIdleChecks);
}

}  // namespace ProcessMemory
