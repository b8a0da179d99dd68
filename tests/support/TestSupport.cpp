#include "TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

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

int closedPort() {
    // Without SO_REUSEADDR on this socket, no other socket can bind the port while it is open;
    // and a port bound without listening refuses every connection. The socket stays open until
    // the process ends.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return 0;
    }
    return ntohs(address.sin_port);
}

bool ranInProcessOfItsOwn() {
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    if (tests.test_to_run_count() <= 1)
        return false;
    const ::testing::TestInfo& test = *tests.current_test_info();
    const QString name =
        QStringLiteral("%1.%2").arg(QString::fromUtf8(test.test_suite_name()), QString::fromUtf8(test.name()));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + name});
    // Within the test runner's own limit for one test of a sanitized build.
    if (!child.waitForFinished(600000)) {
        child.kill();
        child.waitForFinished(5000);
        ADD_FAILURE() << name.toStdString() << " did not end in a process of its own within 10 minutes:\n"
                      << child.readAll().toStdString();
    } else if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        ADD_FAILURE() << name.toStdString() << " failed in a process of its own:\n" << child.readAll().toStdString();
    }
    return true;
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

bool waitUntilAnswering(const std::function<bool()>& condition, int timeoutMs) {
    // A thread without an event loop of Qt's cannot wait for events: it looks every 2 ms.
    if (!QAbstractEventDispatcher::instance())
        return waitUntil(condition, timeoutMs);
    QDeadlineTimer deadline(timeoutMs);
    // The loop waits for the next event, as the application's own loop does, and does not sleep
    // between turns: a peer that asks this process one thing after another is answered as soon as
    // it asks. A screen reader asks some 150 questions of the application for one focus change; a
    // sleep of 2 ms a turn made each of them wait out that sleep, 0.3 to 0.8 s a key in all. The
    // tick looks at the condition every 2 ms when nothing else happens (another thread's doing).
    QTimer tick;
    tick.start(2);
    while (!condition()) {
        if (deadline.hasExpired()) {
            // A loop that woke up late still looks at what arrived meanwhile.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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

void EventLoopTurns::stop() {
    m_ticker.stop();
    if (m_stoppedAt < 0)
        m_stoppedAt = m_clock.elapsed();
}

qint64 EventLoopTurns::longestWait() const {
    qint64 longest = 0;
    qint64 previous = 0;
    for (qint64 turn : m_turns) {
        longest = std::max(longest, turn - previous);
        previous = turn;
    }
    return std::max(longest, (m_stoppedAt < 0 ? m_clock.elapsed() : m_stoppedAt) - previous);
}

struct HangGuard::Watch {
    std::mutex mutex;
    std::condition_variable changed;
    std::string doing;
    quint64 notes = 0;
    bool done = false;
    std::thread watcher;
};

HangGuard::HangGuard(int seconds) : m_watch(std::make_unique<Watch>()) {
    Watch* watch = m_watch.get();
    watch->watcher = std::thread([watch, seconds] {
        std::unique_lock lock(watch->mutex);
        while (!watch->done) {
            const quint64 seen = watch->notes;
            if (!watch->changed.wait_for(lock, std::chrono::seconds(seconds),
                                         [&] { return watch->done || watch->notes != seen; })) {
                std::fprintf(stderr, "HangGuard: held for more than %d s while %s\n", seconds, watch->doing.c_str());
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    });
}

HangGuard::~HangGuard() {
    {
        const std::lock_guard lock(m_watch->mutex);
        m_watch->done = true;
    }
    m_watch->changed.notify_all();
    m_watch->watcher.join();
}

void HangGuard::note(const std::string& doing) {
    {
        const std::lock_guard lock(m_watch->mutex);
        m_watch->doing = doing;
        ++m_watch->notes;
    }
    m_watch->changed.notify_all();
}

}  // namespace TestSupport
