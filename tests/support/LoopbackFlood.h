#pragma once

#include <QProcess>
#include <QString>

#include <chrono>
#include <ostream>

// Drives the loopback_flood helper program: idle or trickling connections from another local
// user to a loopback server, or a request that announces a huge body.
class LoopbackFlood {
public:
    enum class Kind {
        idle,     // connections that never send a byte
        trickle,  // connections that send a request head a byte every 400 ms, never finishing it
    };

    struct Announcement {
        qint64 responseMs = -1;  // from the head to the first byte of the answer; -1: none came
        QByteArray statusLine;
        qint64 sent = 0;  // body bytes the server took before it closed
    };

    ~LoopbackFlood();

    // Opens `count` connections to 127.0.0.1:port in one burst; with `reopen` (always for a
    // trickle), every one the server closes is opened again at once. The program ends by itself
    // after `lifetime`.
    bool start(Kind kind, quint16 port, int count, bool reopen,
               std::chrono::seconds lifetime = std::chrono::seconds(90));
    bool startIdle(quint16 port, int count, bool reopen) { return start(Kind::idle, port, count, reopen); }
    void stop();
    // From the program's latest report.
    qint64 connected();
    int open();
    qint64 closedByServer();

    // Runs one announcement to its end.
    static Announcement announce(quint16 port, const QByteArray& path, qint64 length, qint64 send);

private:
    void readReports();

    QProcess m_process;
    qint64 m_connected = 0;
    int m_open = 0;
    qint64 m_closed = 0;
};

// The two floods another local user can hold up without effort, for parameterised tests: connections
// that trickle a head a byte at a time (reopened when closed), and idle ones.
struct FloodScenario {
    const char* name;
    LoopbackFlood::Kind kind;
    int count;
};
inline void PrintTo(const FloodScenario& f, std::ostream* out) {
    *out << f.name << " flood of " << f.count;
}
inline constexpr FloodScenario kFloodScenarios[] = {
    {"trickle", LoopbackFlood::Kind::trickle, 6000},
    {"idle", LoopbackFlood::Kind::idle, 3000},
};

// The open-file limits of a child before its program starts (a desktop session's 1,024, say).
void setChildOpenFileLimit(QProcess& process, quint64 soft, quint64 hard);
// User and system CPU time a process has used so far, in milliseconds (/proc/<pid>/stat); -1
// when unreadable.
qint64 cpuTimeOf(qint64 pid);
// The descriptors a process has open (/proc/<pid>/fd); -1 when unreadable.
int openDescriptorsOf(qint64 pid);
// "Max open files" of a running process: soft and hard; {0, 0} when unreadable.
std::pair<quint64, quint64> openFileLimitOf(qint64 pid);
// Kibibytes of "VmRSS" or "VmHWM" from /proc/<pid>/status; -1 when unreadable.
qint64 memoryOf(qint64 pid, const QByteArray& field);
// A count of /proc/<pid>/io ("rchar", "wchar": bytes a process has read or written through system
// calls so far); -1 when unreadable.
qint64 ioCountOf(qint64 pid, const QByteArray& field);
// Bytes a process has read through system calls ("rchar"); -1 when unreadable.
inline qint64 bytesReadBy(qint64 pid) {
    return ioCountOf(pid, "rchar");
}
// Minor page faults of a process so far (/proc/<pid>/stat): pages it touched for the first time.
qint64 minorFaultsOf(qint64 pid);
