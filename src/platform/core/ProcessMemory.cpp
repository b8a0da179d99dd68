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
