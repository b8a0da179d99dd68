#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace TestSupport {

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(data);
}

QString helperPath(const QString& name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            // A loop that woke up late still looks at what arrived meanwhile.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void spin(int milliseconds) {
    // Until a timer started now has fired rather than until the clock has run out: every timer
    // due earlier has fired by then as well, however late a loaded machine runs this loop.
    bool fired = false;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, [&fired] { fired = true; });
    marker.start(std::max(milliseconds, 0));
    waitUntil([&fired] { return fired; }, std::max(milliseconds, 0) + 600000);
}

EventTap::EventTap(QObject* watched, QEvent::Type type, std::function<void()> onEvent)
    : m_type(type), m_onEvent(std::move(onEvent)) {
    watched->installEventFilter(this);
}

bool EventTap::eventFilter(QObject*, QEvent* event) {
    if (event->type() == m_type)
        m_onEvent();
    return false;
}

EventLoopTurns::EventLoopTurns() {
    QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_turns.append(m_clock.elapsed()); });
    m_ticker.start(10);
    m_clock.start();
}

}  // namespace TestSupport
