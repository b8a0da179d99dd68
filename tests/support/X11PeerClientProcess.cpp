/*
 * Runs the x11_peer_client helper as a child process on the xcb platform and talks to it through
 * its standard streams. Commands go out as UTF-8 lines. Standard output is gathered in a byte
 * buffer and split into a queue of whole lines, which waitForLine, command and takeLines consume.
 * start must succeed first, because it reads the "ready PID WINDOW" line that fills processId()
 * and windowId(). On destruction the helper is given end of input and then killed if it is still
 * running after two seconds.
 */
#include "X11PeerClientProcess.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QThread>

X11PeerClientProcess::~X11PeerClientProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        // End of input comes first so the helper can finish by itself; kill is the fallback only
        // after a two-second wait.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

bool X11PeerClientProcess::start(const QByteArray& displayName) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!displayName.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(displayName));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(TestSupport::helperPath(QStringLiteral("x11_peer_client")), {});
    if (!m_process.waitForStarted(5000))
        return false;
    // A time-out gives an empty string, which splits into a single part and so fails the size
    // check below.
    const QString ready = waitForLine(QStringLiteral("ready "), 30000);
    // For example "ready 4242 23068679" splits into three parts: process 4242 and window 23068679.
    // Any other count returns false.
    const QStringList parts = ready.split(QLatin1Char(' '));
    if (parts.size() != 3)
        return false;
    m_processId = parts[1].toLongLong();
    m_windowId = parts[2].toULongLong();
    return true;
}

void X11PeerClientProcess::send(const QString& command) {
    m_process.write(command.toUtf8() + '\n');
    m_process.waitForBytesWritten(1000);
}

void X11PeerClientProcess::readAvailable() {
    m_buffer.append(m_process.readAllStandardOutput());
    qsizetype end = 0;
    // A trailing partial line stays in m_buffer until its newline arrives, so the queue only ever
    // holds complete lines.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_buffer.left(end)));
        m_buffer.remove(0, end + 1);
    }
}

QString X11PeerClientProcess::waitForLine(const QString& prefix, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        readAvailable();
        while (!m_lines.isEmpty()) {
            const QString line = m_lines.takeFirst();
            if (line.startsWith(prefix))
                return line;
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // Waits in slices of at most 100 ms, so the deadline and the helper's exit are checked
        // again after each slice.
        m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 100)));
    }
}

bool X11PeerClientProcess::command(const QString& command) {
    send(command);
    // The prefix also matches lines such as "okay", but the equality test then yields false, so
    // only an exact "ok" counts.
    return waitForLine(QStringLiteral("ok")) == u"ok";
}

QStringList X11PeerClientProcess::takeLines() {
    readAvailable();
    // Hands over the queued lines and leaves the queue empty, so later waits only see newer lines.
    return std::exchange(m_lines, {});
}
