#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

// A real screen reader on the test session's accessibility bus: Debian's Orca, speaking through
// speech-dispatcher's dummy output module into nothing. What it says is read from the
// "SPEECH OUTPUT" lines of its debug file. Its preferences, speech settings and runtime folder
// are its own, in a temporary folder. Stopped (with the speech server it started) when it goes.
class ScreenReader {
public:
    struct Options {
        // Orca's preferences beyond its defaults, as in its user-settings.conf "general" section.
        QJsonObject preferences;
        // Without its debug output (which makes Orca ask far more of the applications, to log
        // them), nothing it says can be read: for measuring what a reader costs an application.
        bool debugOutput = true;
    };

    ScreenReader();
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Whether Orca is installed (it is a test dependency; without it the caller skips).
    static bool isInstalled();
    // Whether an Orca of this user already runs on this display: Orca runs once per user and
    // session, so another one would not start.
    static bool anotherIsRunning();
    // Why no Orca can start here (not installed, or another one runs), for a skip; empty when one can.
    static QString cannotStart();

    // Starts Orca and waits until it has spoken its greeting and takes in events; the reason when
    // it did not come up in time.
    QString start(const Options& options, int timeoutMs = 60000);
    void stop();
    qint64 processId() const { return m_orca.processId(); }

    // Everything spoken since the start (or the last clear), one utterance a line.
    QStringList spoken() const;
    // Everything spoken since the start.
    QStringList transcript() const;
    // Forgets what was spoken so far: spoken() returns what comes after.
    void clear();
    // Waits until an utterance spoken since the last clear satisfies the condition.
    bool waitForSpoken(const std::function<bool(const QString&)>& condition, int timeoutMs);
    // Orca's whole debug file, for a failure's record.
    QByteArray debugLog() const;
    // How many times Orca noted that it was flooded with events since the start.
    int delugeCount() const;

private:
    QString openDebugTerminal();
    // Whether Orca has begun to take in the applications' events (from its debug output).
    bool readsEvents() const;
    void readTerminal();

    QTemporaryDir m_dir;
    QProcess m_orca;
    int m_terminal = -1;
    int m_terminalKeeper = -1;
    QString m_terminalPath;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_log;
    qsizetype m_parsed = 0;
    QStringList m_utterances;
    qsizetype m_clearedAt = 0;
};

// Processes that keep processors busy beside a measurement, as other work on a shared machine
// does. Stopped when it goes; each ends by itself after `maxSeconds` should this process die
// first.
class BusyProcesses {
public:
    explicit BusyProcesses(int count, int maxSeconds = 180);
    ~BusyProcesses();
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;

    // How many are running.
    int running() const;
    // The machine's load average over the last minute (-1 when unknown).
    static double loadAverage();

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// Counts what the applications on the accessibility bus send while a reader listens (see
// tests/support/atspi_events.py): the events and their bytes, and the answers to what a
// reader asks after a name change.
class AccessibilityBusCounter {
public:
    struct Counts {
        qint64 events = 0;
        qint64 eventBytes = 0;
        qint64 answers = 0;
        qint64 answerBytes = 0;
        QJsonObject byType;
        // What readers asked of the applications, by interface and method.
        QJsonObject asked;
        QStringList names;
        // How many of the "showing" changes were of a window itself: Qt 6.8 tells a reader that a
        // window shows (Qt 6.4 does not), which is no change inside the window.
        qint64 windowShowing = 0;
        // The events of each object, by its path on the bus and by type.
        QJsonObject byObject;

        qint64 bytes() const { return eventBytes + answerBytes; }
        qint64 eventsOf(const QString& type) const;
        // The events of one object whose type starts with `type`.
        qint64 eventsOf(const QString& path, const QString& type) const;
        Counts& operator+=(const Counts& more);
    };

    AccessibilityBusCounter() = default;
    ~AccessibilityBusCounter();
    AccessibilityBusCounter(const AccessibilityBusCounter&) = delete;
    AccessibilityBusCounter& operator=(const AccessibilityBusCounter&) = delete;

    // Starts counting; the error when it could not.
    QString start(int timeoutMs = 30000);
    // What was counted since the last report, and starts afresh.
    Counts report(int timeoutMs = 30000);

private:
    QProcess m_process;
};
