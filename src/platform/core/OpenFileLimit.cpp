#include "platform/core/OpenFileLimit.h"

#include <QFile>
#include <QProcess>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace {

std::uint64_t fromRlim(rlim_t value) {
    return value == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(value);
}

QString errnoText(const char* call) {
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

// The kernel refuses a soft limit of "unlimited" for open files; its own ceiling is nr_open.
rlim_t kernelCeiling() {
    QFile file(QStringLiteral("/proc/sys/fs/nr_open"));
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qulonglong value = file.readAll().trimmed().toULongLong(&ok);
        if (ok && value > 0)
            return static_cast<rlim_t>(value);
    }
    return 1024 * 1024;
}

// The limits before the first raise, written once before `recorded` is set.
rlimit g_original{};
std::atomic<bool> g_recorded{false};

// Runs in a new child before its program starts: only async-signal-safe calls.
void restoreInChild() {
    if (g_recorded.load(std::memory_order_acquire))
        setrlimit(RLIMIT_NOFILE, &g_original);
}

void recordOriginal(const rlimit& limit) {
    static std::once_flag once;
    std::call_once(once, [&limit] {
        g_original = limit;
        g_recorded.store(true, std::memory_order_release);
        pthread_atfork(nullptr, nullptr, restoreInChild);
    });
}

}  // namespace

namespace OpenFileLimit {

Expected<Limits, QString> current() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return unexpected(errnoText("getrlimit"));
    return Limits{fromRlim(limit.rlim_cur), fromRlim(limit.rlim_max)};
}

Expected<Limits, QString> raiseSoftToHard() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return unexpected(errnoText("getrlimit"));
    const rlim_t target = limit.rlim_max == RLIM_INFINITY ? kernelCeiling() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        recordOriginal(limit);
        limit.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return unexpected(errnoText("setrlimit"));
    }
    return current();
}

bool raised() {
    return g_recorded.load(std::memory_order_acquire);
}

void startWithOriginalLimits(QProcess& process) {
    process.setChildProcessModifier(restoreInChild);
}

void startWithOriginalLimitsEndingWithParent(QProcess& process) {
    const pid_t parent = getpid();
    // Runs in the new child: only async-signal-safe calls.
    process.setChildProcessModifier([parent] {
        restoreInChild();
        // A kill: with the parent gone, nobody is left to follow up a terminate the child ignores.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent went before the request took hold: nobody would ever send it.
        if (getppid() != parent)
            _exit(1);
    });
}

bool startDetached(const QString& program, const QStringList& arguments, qint64* pid) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Both Qt releases are covered: Qt 6.4 starts a detached child through fork(), where the fork
    // handler restores the limits, and does not run the modifier there; Qt 6.8 clones without
    // fork handlers and runs the modifier in the child instead.
    startWithOriginalLimits(process);
    return process.startDetached(pid);
}

}  // namespace OpenFileLimit
