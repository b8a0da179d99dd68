#include "LoopbackFlood.h"

#include "TestSupport.h"

#include <QFile>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

LoopbackFlood::~LoopbackFlood() {
    stop();
}

bool LoopbackFlood::start(Kind kind, quint16 port, int count, bool reopen, std::chrono::seconds lifetime) {
    QStringList arguments{kind == Kind::idle ? QStringLiteral("idle") : QStringLiteral("trickle"),
                          QString::number(port), QString::number(count), QString::number(lifetime.count())};
    if (reopen && kind == Kind::idle)
        arguments.append(QStringLiteral("reopen"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(TestSupport::helperPath(QStringLiteral("loopback_flood")), arguments);
    return m_process.waitForStarted(5000);
}

void LoopbackFlood::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

void LoopbackFlood::readReports() {
    while (m_process.canReadLine()) {
        const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
        if (words.size() == 6 && words[0] == "connected") {
            m_connected = words[1].toLongLong();
            m_open = words[3].toInt();
            m_closed = words[5].toLongLong();
        }
    }
}

qint64 LoopbackFlood::connected() {
    readReports();
    return m_connected;
}

int LoopbackFlood::open() {
    readReports();
    return m_open;
}

qint64 LoopbackFlood::closedByServer() {
    readReports();
    return m_closed;
}

LoopbackFlood::Announcement LoopbackFlood::announce(quint16 port, const QByteArray& path, qint64 length, qint64 send) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(TestSupport::helperPath(QStringLiteral("loopback_flood")),
                  {QStringLiteral("announce"), QString::number(port), QString::fromLatin1(path),
                   QString::number(length), QString::number(send)});
    Announcement result;
    if (!process.waitForFinished(90000))
        return result;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray key = line.left(space);
        const QByteArray value = line.mid(space + 1);
        if (key == "response_ms")
            result.responseMs = value.toLongLong();
        else if (key == "status")
            result.statusLine = value;
        else if (key == "sent")
            result.sent = value.toLongLong();
    }
    return result;
}

void setChildOpenFileLimit(QProcess& process, quint64 soft, quint64 hard) {
    process.setChildProcessModifier([soft, hard] {
        const rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
        setrlimit(RLIMIT_NOFILE, &limit);
    });
}

int openDescriptorsOf(qint64 pid) {
    DIR* fds = ::opendir(QStringLiteral("/proc/%1/fd").arg(pid).toLocal8Bit().constData());
    if (!fds)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(fds))
        count += entry->d_name[0] != '.';
    ::closedir(fds);
    return count;
}

std::pair<quint64, quint64> openFileLimitOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("Max open files"))
            continue;
        const QList<QByteArray> words = line.mid(14).simplified().split(' ');
        if (words.size() >= 2)
            return {words[0].toULongLong(), words[1].toULongLong()};
    }
    return {0, 0};
}

qint64 memoryOf(qint64 pid, const QByteArray& field) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 ioCountOf(qint64 pid, const QByteArray& field) {
    QFile file(QStringLiteral("/proc/%1/io").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

namespace {

// The fields of /proc/<pid>/stat after the command name, which may hold spaces.
QList<QByteArray> statFieldsOf(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = file.readAll();
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ');
}

}  // namespace

qint64 cpuTimeOf(qint64 pid) {
    // "utime" and "stime" are the twelfth and thirteenth fields after the name, in clock ticks.
    const QList<QByteArray> fields = statFieldsOf(pid);
    if (fields.size() <= 12)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / (ticks > 0 ? ticks : 100);
}

qint64 minorFaultsOf(qint64 pid) {
    // "minflt" is the eighth field after the name.
    const QList<QByteArray> fields = statFieldsOf(pid);
    return fields.size() > 7 ? fields[7].toLongLong() : -1;
}
