#include "CrossThreadWarnings.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<QtMessageHandler> previousHandler{nullptr};

void failOnCrossThreadUse(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt's own warnings; the application's log lines (category "App") may quote anything.
    const bool fromApplication = context.category && qstrcmp(context.category, "App") == 0;
    if (!fromApplication && TestSupport::isCrossThreadWarning(message))
        ADD_FAILURE() << "Qt: " << message.toStdString();
    if (const QtMessageHandler previous = previousHandler.load())
        previous(type, context, message);
}

}  // namespace

namespace TestSupport {

bool isCrossThreadWarning(const QString& message) {
    // The texts of Qt 6.4's thread-affinity checks (QObject, QBasicTimer, QSocketNotifier,
    // QCoreApplication, QPixmap).
    static const char* const kMarks[] = {
        "from another thread",
        "from a different thread",
        "in a different thread",
        "owned by a different thread",
        "only be used with threads started with QThread",
        "is not the object's thread",
        "outside the GUI thread",
    };
    for (const char* mark : kMarks) {
        if (message.contains(QLatin1String(mark)))
            return true;
    }
    return false;
}

void failOnCrossThreadWarnings() {
    const QtMessageHandler previous = qInstallMessageHandler(failOnCrossThreadUse);
    if (previous != failOnCrossThreadUse)
        previousHandler.store(previous);
}

}  // namespace TestSupport
