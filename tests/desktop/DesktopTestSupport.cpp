/*
 * Records every Qt log message in a mutex-guarded list while a LogCapture lives, then forwards it
 * to the handler it displaced.
 */
#include "DesktopTestSupport.h"

#include <QMutex>

namespace DesktopTestSupport {

namespace {

QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        QMutexLocker lock(&mutex);
        captured.append(message);
    }
    if (previous)
        previous(type, context, message);
}

}  // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&mutex);
    captured.clear();
    // The handler installed before this one is kept so that capture can chain to it and the
    // destructor can restore it.
    previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&mutex);
    return captured;
}

}  // namespace DesktopTestSupport
