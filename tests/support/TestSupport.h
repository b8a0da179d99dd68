#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cctype>
#include <functional>
#include <memory>
#include <string>

// Runs an awaited task to completion inside a nested event loop.
template <class T>
T await(QCoro::Task<T>&& task) {
    return QCoro::waitFor(std::move(task));
}

// Builds with the address sanitizer (scripts/test.sh --sanitize) own operator new and delete, keep
// freed memory in quarantine and add shadow memory: a test that counts allocations or bounds a
// process's memory leaves those checks out there.
#if defined(__SANITIZE_ADDRESS__)
#define ZUMVEL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUMVEL_ADDRESS_SANITIZED 1
#endif
#endif

namespace TestSupport {

#ifdef ZUMVEL_ADDRESS_SANITIZED
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& data);
// A helper program built next to the test executable.
QString helperPath(const QString& name);

// A loopback port that refuses connections for as long as the test process runs: a socket is
// bound there and never listens, so no other program (another test's server, say) can take the
// port between the test choosing it and connecting to it.
int closedPort();

// The least a clock reading whole milliseconds can measure of a coarse timer's wait of `ms`: such
// a timer may fire up to 5 % early, and rounds its due time to a whole millisecond.
constexpr qint64 shortestTimerWaitMs(int ms) {
    return ms - ms / 20 - 2;
}

// For a test that sets what a process takes once and keeps (GLib's shared session bus connection,
// which libsecret holds for good once it was used, or the bus and folders of GLib's settings): run
// among others in one process, it runs in a process of its own instead (this executable with only
// the test selected), whose failures are reported as its own. True where it ran there: the test then
// returns at once. False where it is the only test this process runs: it runs here.
bool ranInProcessOfItsOwn();

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);
// The same, waiting for the next event between looks instead of sleeping, as the application's own
// loop does: for waits while a peer asks this process one thing after another (a screen reader
// asks some 150 questions for one focus change; a sleep per turn held each of them). Not the
// default: every other test was written against the sleeping loop's pace.
bool waitUntilAnswering(const std::function<bool()>& condition, int timeoutMs = 10000);
// Runs the event loop for a while: at least `milliseconds`, and until every timer that was due
// by then has fired. For waiting on a condition, use waitUntil.
void spin(int milliseconds);

// Names the cases of a parameterised test by their `name` field, as a test name must be:
// letters and digits kept, every other character an underscore.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    }
};

// Calls `onEvent` each time `watched` receives an event of `type`, before the object handles it,
// for as long as the tap lives: the moment something happened, without polling for it.
class EventTap : public QObject {
public:
    EventTap(QObject* watched, QEvent::Type type, std::function<void()> onEvent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QEvent::Type m_type;
    std::function<void()> m_onEvent;
};

// The longest a check that the event loop keeps turning lets it wait for a turn. On a machine busy
// with other builds and test runs a ready thread waits for a core for tens, at worst a few hundred,
// milliseconds; a call that blocks the loop on what it waits for (a process to end, a prompt to be
// answered, a time limit to run out) holds it for seconds, and each such check arranges for that
// wait to last at least twice this.
inline constexpr qint64 heldLoopMs = 1000;

// The event loop's turns from construction on: a 10 ms timer notes the milliseconds at which it
// fires, so a loop that something holds shows as a gap between two of them.
class EventLoopTurns {
public:
    EventLoopTurns();
    qint64 elapsed() const { return m_clock.elapsed(); }
    void stop();
    const QList<qint64>& turns() const { return m_turns; }
    // The longest the loop went without a turn: before the first, between two, and from the last
    // to the stop.
    qint64 longestWait() const;

private:
    QList<qint64> m_turns;
    QElapsedTimer m_clock;
    QTimer m_ticker;
    qint64 m_stoppedAt = -1;
};

// Ends the process, naming what it was doing, when the thread that made the guard is held for
// longer than `seconds` between two of its notes: a hang fails the test at once and names its
// case, where it would otherwise stop the whole executable until the test runner kills it.
class HangGuard {
public:
    explicit HangGuard(int seconds);
    ~HangGuard();
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

    // What the thread is about to do; the clock starts again.
    void note(const std::string& doing);

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

}  // namespace TestSupport
