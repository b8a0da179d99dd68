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
// Buffers from 128 KiB up (a long reply's text and its copies, a parse's arrays) are mapped on
// their own and go back to the system as soon as they are freed. glibc raises that threshold by
// itself to the size of the largest such buffer freed (up to 32 MiB), after which a reply's
// megabytes come from the heap, which cannot give back the pages that what stays between them
// keeps: 10 to 40 MB more after every long reply's chat, the heap growing chat after chat. A
// threshold set once stays. Set as the program starts, before any thread allocates.
[[maybe_unused]] const bool g_largeBuffersMappedApart = mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1;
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
