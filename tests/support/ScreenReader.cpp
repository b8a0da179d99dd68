#include "ScreenReader.h"

#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace {

const QString kOrca = QStringLiteral("/usr/bin/orca");

void writeText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestSupport::writeFile(path, text);
}

// The child is killed when the test process ends, also when it crashes or aborts and never runs
// stop(): Orca runs once per user, so one left behind would keep every later reader test from
// starting. Killed, not asked: Orca handles its signals from Python, which a quiet Orca does not
// run.
void dieWithTheTest(QProcess& process) {
    const pid_t test = ::getpid();
    process.setChildProcessModifier([test] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != test)  // the test ended before the death signal was set
            ::_exit(1);
    });
}

}  // namespace

namespace {

// Whether anyone on the accessibility bus listens for focus changes (Orca registers for them).
bool listensForFocus() {
    const QDBusMessage address = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().value(0).toString(),
                                                        QStringLiteral("zumvel-test-a11y-registry"));
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
        QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("GetRegisteredEvents")));
    // An array of (bus name, event name).
    const QDBusArgument listeners = reply.arguments().value(0).value<QDBusArgument>();
    bool focus = false;
    listeners.beginArray();
    while (!listeners.atEnd()) {
        QString bus;
        QString event;
        listeners.beginStructure();
        listeners >> bus >> event;
        listeners.endStructure();
        focus = focus || event.startsWith(QStringLiteral("Focus:"), Qt::CaseInsensitive);
    }
    listeners.endArray();
    return focus;
}

}  // namespace

// --- ScreenReader

ScreenReader::ScreenReader() {
    m_orca.setProcessChannelMode(QProcess::MergedChannels);
    dieWithTheTest(m_orca);
}

ScreenReader::~ScreenReader() {
    stop();
}

bool ScreenReader::isInstalled() {
    return QFileInfo(kOrca).isExecutable() &&
           QFileInfo::exists(QStringLiteral("/usr/lib/speech-dispatcher-modules/sd_dummy"));
}

QString ScreenReader::start(const Options& options, int timeoutMs) {
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const QString root = m_dir.path();
    // Speech goes to the dummy module, whose sound goes to ALSA's null device.
    writeText(root + QStringLiteral("/config/speech-dispatcher/speechd.conf"),
              "AddModule \"dummy\" \"sd_dummy\" \"\"\nDefaultModule dummy\nAudioOutputMethod \"alsa\"\n");
    writeText(root + QStringLiteral("/home/.asoundrc"),
              "pcm.!default { type null }\nctl.!default { type hw card 0 }\n");
    QDir().mkpath(root + QStringLiteral("/run"));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QJsonObject profile = options.preferences;
    profile.insert(QStringLiteral("profile"), QJsonArray{QStringLiteral("Default"), QStringLiteral("default")});
    QJsonObject general = options.preferences;
    general.insert(QStringLiteral("firstStart"), false);
    const QJsonObject settings{{QStringLiteral("general"), general},
                               {QStringLiteral("profiles"), QJsonObject{{QStringLiteral("default"), profile}}},
                               {QStringLiteral("pronunciations"), QJsonObject()},
                               {QStringLiteral("keybindings"), QJsonObject()}};
    writeText(root + QStringLiteral("/prefs/user-settings.conf"), QJsonDocument(settings).toJson());

    // Orca writes its debug file through a buffer unless the file is a terminal: given one, it
    // writes line by line, and what it says can be read as it says it.
    if (options.debugOutput) {
        if (const QString error = openDebugTerminal(); !error.isEmpty())
            return error;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    // Orca's own toolkit stays off the accessibility bus. Orca 48 opens a GTK clipboard, whose
    // bridge then joins the bus; writing its debug output, Orca asks its own application about
    // the event that announces it, from the one thread that would answer, and hears nothing for
    // as long as libatspi waits on a newly started application (seconds): no event of the
    // application under test is spoken meanwhile.
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    // Orca will not start beside another Orca of its user, which it finds with pgrep: it means one
    // of its own session. One of another display (another test run on the machine, with its own
    // buses and speech server) is left out of what it finds.
    writeText(root + QStringLiteral("/bin/pgrep"),
              "#!/bin/sh\n"
              "if [ \"$*\" = \"-u $(id -u) -x orca\" ]; then\n"
              "  found=1\n"
              "  for pid in $(/usr/bin/pgrep -u \"$(id -u)\" -x orca); do\n"
              "    if tr '\\0' '\\n' <\"/proc/$pid/environ\" 2>/dev/null | grep -qxF \"DISPLAY=$DISPLAY\"; then\n"
              "      echo \"$pid\"; found=0\n"
              "    fi\n"
              "  done\n"
              "  exit $found\n"
              "fi\n"
              "exec /usr/bin/pgrep \"$@\"\n");
    QFile::setPermissions(root + QStringLiteral("/bin/pgrep"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("PATH"), root + QStringLiteral("/bin:") + env.value(QStringLiteral("PATH")));
    m_orca.setProcessEnvironment(env);
    m_orca.setWorkingDirectory(root);
    QStringList arguments{QStringLiteral("--disable"),    QStringLiteral("braille"),
                          QStringLiteral("--disable"),    QStringLiteral("braille-monitor"),
                          QStringLiteral("--user-prefs"), root + QStringLiteral("/prefs")};
    if (options.debugOutput)
        arguments << QStringLiteral("--debug-file") << m_terminalPath;
    m_orca.start(kOrca, arguments);
    if (!m_orca.waitForStarted(10000))
        return QStringLiteral("orca did not start: ") + m_orca.errorString();
    // Ready once it listens for the focus through the registry, and (with its debug output) once
    // it has greeted and started reading events. Orca greets, then presents the focus it finds,
    // and only then takes events in: on Orca 48 that presentation alone can take seconds, and
    // what happens meanwhile is presented late, or not at all once the focus has moved on.
    const bool ready = TestSupport::waitUntil(
        [&] {
            return m_orca.state() != QProcess::Running ||
                   (options.debugOutput ? !spoken().isEmpty() && readsEvents() : listensForFocus());
        },
        timeoutMs);
    if (m_orca.state() != QProcess::Running)
        return QStringLiteral("orca ended: ") + QString::fromUtf8(m_orca.readAll());
    if (!ready)
        return QStringLiteral("orca did not come up within %1 ms; it wrote: %2\nits log ends: %3")
            .arg(timeoutMs)
            .arg(QString::fromUtf8(m_orca.readAll().right(2000)), QString::fromUtf8(debugLog().right(3000)));
    return {};
}

bool ScreenReader::anotherIsRunning() {
    // Orca runs once per user and session: a second one on the same display ends at once, saying
    // so. One of another display is another test run's, which the Orca started here ignores.
    QProcess search;
    search.start(QStringLiteral("pgrep"),
                 {QStringLiteral("-u"), QString::number(::getuid()), QStringLiteral("-x"), QStringLiteral("orca")});
    if (!search.waitForFinished(10000) || search.exitCode() != 0)
        return false;
    const QByteArray display = "DISPLAY=" + qgetenv("DISPLAY");
    const QList<QByteArray> pids = search.readAll().split('\n');
    return std::any_of(pids.begin(), pids.end(), [&](const QByteArray& pid) {
        if (pid.trimmed().isEmpty())
            return false;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(QString::fromLatin1(pid.trimmed())));
        return environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(display);
    });
}

QString ScreenReader::cannotStart() {
    if (!isInstalled())
        return QStringLiteral("Orca and speech-dispatcher are not installed (scripts/install-deps.sh installs them)");
    if (anotherIsRunning())
        return QStringLiteral(
            "another Orca of this user runs on this display, and Orca runs once per user and session");
    return {};
}

void ScreenReader::stop() {
    if (m_orca.state() != QProcess::NotRunning) {
        // Orca handles its signals from Python, which a quiet Orca does not run: killed after a
        // moment. Its preferences are thrown away with the folder anyway.
        m_orca.terminate();
        if (!m_orca.waitForFinished(1000)) {
            m_orca.kill();
            m_orca.waitForFinished(5000);
        }
    }
    if (m_terminal >= 0) {
        readTerminal();
        m_notifier.reset();
        ::close(m_terminal);
        ::close(m_terminalKeeper);
        m_terminal = m_terminalKeeper = -1;
    }
    // The speech server Orca started runs on by itself: ended by the id it wrote down.
    const QByteArray pid =
        TestSupport::readFile(m_dir.path() + QStringLiteral("/run/speech-dispatcher/pid/speech-dispatcher.pid"))
            .trimmed();
    if (const int id = pid.toInt(); id > 1)
        ::kill(id, SIGTERM);
}

QString ScreenReader::openDebugTerminal() {
    m_terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_terminal < 0 || ::grantpt(m_terminal) != 0 || ::unlockpt(m_terminal) != 0)
        return QStringLiteral("no pseudo terminal for orca's debug output");
    m_terminalPath = QString::fromLocal8Bit(::ptsname(m_terminal));
    // Raw: lines arrive as written, without echo or added carriage returns.
    termios mode{};
    ::tcgetattr(m_terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(m_terminal, TCSANOW, &mode);
    // The far end stays open here as well, so that reading never sees it hang up between writers.
    m_terminalKeeper = ::open(m_terminalPath.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    m_notifier = std::make_unique<QSocketNotifier>(m_terminal, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readTerminal(); });
    return {};
}

void ScreenReader::readTerminal() {
    if (m_terminal < 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(m_terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        m_log.append(buffer, got);
    }
    // The utterances: the text between "SPEECH OUTPUT: '" and the quote before the voice that
    // follows it (an utterance may run over several lines), once the whole of it has arrived.
    static const QByteArray start = "SPEECH OUTPUT: '";
    for (;;) {
        const qsizetype at = m_log.indexOf(start, m_parsed);
        if (at < 0) {
            m_parsed = std::max(m_parsed, m_log.size() - start.size());
            return;
        }
        const qsizetype text = at + start.size();
        qsizetype end = -1;
        for (const char* voice : {"'{", "' {", "' voice="}) {
            const qsizetype found = m_log.indexOf(voice, text);
            if (found >= 0 && (end < 0 || found < end))
                end = found;
        }
        if (end < 0)
            return;  // the rest is on its way
        m_utterances << QString::fromUtf8(m_log.mid(text, end - text));
        m_parsed = end;
    }
}

bool ScreenReader::readsEvents() const {
    // Orca 43 writes "ORCA: Starting registry", Orca 48 "ORCA: Starting Atspi main event loop".
    return debugLog().contains("ORCA: Starting");
}

QByteArray ScreenReader::debugLog() const {
    const_cast<ScreenReader*>(this)->readTerminal();
    return m_log;
}

QStringList ScreenReader::spoken() const {
    const_cast<ScreenReader*>(this)->readTerminal();
    return m_utterances.mid(m_clearedAt);
}

QStringList ScreenReader::transcript() const {
    const_cast<ScreenReader*>(this)->readTerminal();
    return m_utterances;
}

void ScreenReader::clear() {
    readTerminal();
    m_clearedAt = m_utterances.size();
}

bool ScreenReader::waitForSpoken(const std::function<bool(const QString&)>& condition, int timeoutMs) {
    return TestSupport::waitUntilAnswering(
        [&] {
            const QStringList lines = spoken();
            return std::any_of(lines.cbegin(), lines.cend(), condition);
        },
        timeoutMs);
}

int ScreenReader::delugeCount() const {
    return int(debugLog().count("DELUGE"));
}

// --- AccessibilityBusCounter

qint64 AccessibilityBusCounter::Counts::eventsOf(const QString& type) const {
    qint64 count = 0;
    for (auto it = byType.constBegin(); it != byType.constEnd(); ++it) {
        if (it.key().startsWith(type))
            count += it.value().toArray().at(0).toInteger();
    }
    return count;
}

qint64 AccessibilityBusCounter::Counts::eventsOf(const QString& path, const QString& type) const {
    qint64 count = 0;
    const QJsonObject ofObject = byObject.value(path).toObject();
    for (auto it = ofObject.constBegin(); it != ofObject.constEnd(); ++it) {
        if (it.key().startsWith(type))
            count += it.value().toInteger();
    }
    return count;
}

AccessibilityBusCounter::Counts& AccessibilityBusCounter::Counts::operator+=(const Counts& more) {
    events += more.events;
    eventBytes += more.eventBytes;
    answers += more.answers;
    answerBytes += more.answerBytes;
    for (auto it = more.byType.constBegin(); it != more.byType.constEnd(); ++it) {
        const QJsonArray mine = byType.value(it.key()).toArray();
        const QJsonArray theirs = it.value().toArray();
        byType.insert(it.key(), QJsonArray{mine.at(0).toInteger() + theirs.at(0).toInteger(),
                                           mine.at(1).toInteger() + theirs.at(1).toInteger()});
    }
    for (auto it = more.asked.constBegin(); it != more.asked.constEnd(); ++it)
        asked.insert(it.key(), asked.value(it.key()).toInteger() + it.value().toInteger());
    names += more.names;
    windowShowing += more.windowShowing;
    for (auto object = more.byObject.constBegin(); object != more.byObject.constEnd(); ++object) {
        QJsonObject mine = byObject.value(object.key()).toObject();
        const QJsonObject theirs = object.value().toObject();
        for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it)
            mine.insert(it.key(), mine.value(it.key()).toInteger() + it.value().toInteger());
        byObject.insert(object.key(), mine);
    }
    return *this;
}

AccessibilityBusCounter::~AccessibilityBusCounter() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString AccessibilityBusCounter::start(int timeoutMs) {
    const QString script = TestSupport::helperPath(QStringLiteral("atspi_events.py"));
    if (!QFile::exists(script))
        return script + QStringLiteral(" is missing");
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(QStringLiteral("/usr/bin/python3"), {script});
    if (!m_process.waitForStarted(10000))
        return m_process.errorString();
    if (!TestSupport::waitUntil([&] { return m_process.canReadLine() || m_process.state() != QProcess::Running; },
                                timeoutMs))
        return QStringLiteral("the counter did not get ready");
    const QByteArray line = m_process.readLine().trimmed();
    if (line != "ready")
        return QStringLiteral("the counter failed: ") + QString::fromUtf8(line + m_process.readAllStandardError());
    return {};
}

AccessibilityBusCounter::Counts AccessibilityBusCounter::report(int timeoutMs) {
    Counts counts;
    m_process.write("report\n");
    if (!TestSupport::waitUntil([&] { return m_process.canReadLine() || m_process.state() != QProcess::Running; },
                                timeoutMs))
        return counts;
    const QJsonObject read = QJsonDocument::fromJson(m_process.readLine()).object();
    counts.events = read.value(QStringLiteral("events")).toInteger();
    counts.eventBytes = read.value(QStringLiteral("eventBytes")).toInteger();
    counts.answers = read.value(QStringLiteral("answers")).toInteger();
    counts.answerBytes = read.value(QStringLiteral("answerBytes")).toInteger();
    counts.byType = read.value(QStringLiteral("byType")).toObject();
    counts.asked = read.value(QStringLiteral("asked")).toObject();
    for (const QJsonValue& name : read.value(QStringLiteral("names")).toArray())
        counts.names << name.toString();
    counts.windowShowing = read.value(QStringLiteral("windowShowing")).toInteger();
    counts.byObject = read.value(QStringLiteral("byObject")).toObject();
    return counts;
}

// --- BusyProcesses

BusyProcesses::BusyProcesses(int count, int maxSeconds) {
    for (int i = 0; i < count; ++i) {
        auto process = std::make_unique<QProcess>();
        // timeout passes the terminating signal on to the loop it runs.
        process->start(QStringLiteral("timeout"), {QString::number(maxSeconds), QStringLiteral("sh"),
                                                   QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        if (process->waitForStarted(10000))
            m_processes.push_back(std::move(process));
    }
}

BusyProcesses::~BusyProcesses() {
    for (const auto& process : m_processes)
        process->terminate();
    for (const auto& process : m_processes) {
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

int BusyProcesses::running() const {
    return int(std::count_if(m_processes.cbegin(), m_processes.cend(),
                             [](const auto& process) { return process->state() == QProcess::Running; }));
}

double BusyProcesses::loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double load = QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? load : -1;
}
