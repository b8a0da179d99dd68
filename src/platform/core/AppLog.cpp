#include "platform/core/AppLog.h"

#include <QCoreApplication>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

// Never destroyed: a thread of the application's may log while the process exits.
const QLoggingCategory& appLogger() {
    static const QLoggingCategory* const category = new QLoggingCategory("App");
    return *category;
}

namespace {

// Qt's logging (its message handler's state, the logging registry) is torn down by the exit, while
// threads of the application's may still be logging (a keyring call that ended past its limit, a
// job still running): from the moment the exit begins, what they log is dropped. A line being
// written then is waited for. Never destroyed, as the logger.
struct ExitGate {
    std::shared_mutex mutex;
    bool closed = false;
};

ExitGate& exitGate() {
    static ExitGate* const gate = new ExitGate;
    return *gate;
}

void closeAtExit() {
    const std::unique_lock lock(exitGate().mutex);
    exitGate().closed = true;
}

// The exit begins as the application object goes (the application itself never destroys it: it
// ends with _exit), before anything else of Qt's goes; a later application object logs again.
void closeWithTheApplication() {
    {
        const std::unique_lock lock(exitGate().mutex);
        exitGate().closed = false;
    }
    qAddPostRoutine(closeAtExit);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(closeWithTheApplication)

namespace AppLog {

void write(QtMsgType level, QStringView tag, const QString& text) {
    const std::shared_lock lock(exitGate().mutex);
    if (exitGate().closed)
        return;
    const QString line = QStringLiteral("[%1] %2").arg(tag, text);
    const bool shown = appLogger().isEnabled(level == QtFatalMsg ? QtCriticalMsg : level);
    switch (level) {
        case QtDebugMsg:
            qCDebug(appLogger).noquote() << line;
            break;
        case QtInfoMsg:
            qCInfo(appLogger).noquote() << line;
            break;
        case QtWarningMsg:
            qCWarning(appLogger).noquote() << line;
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            qCCritical(appLogger).noquote() << line;
            break;
    }
    // In a process without an application object, the exit begins with the exit's handlers:
    // registered once Qt's logging has written a line and made what it keeps for that, this one
    // runs before that goes.
    static std::once_flag registered;
    if (shown)
        std::call_once(registered, [] { std::atexit(closeAtExit); });
}

}  // namespace AppLog
