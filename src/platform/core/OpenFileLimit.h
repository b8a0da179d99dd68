#pragma once

#include "platform/core/Expected.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class QProcess;

// The process's limit on open files. Desktop sessions start programs with a soft limit
// of 1,024 under a far higher hard limit; a process that serves loopback connections (and
// the libraries under it, which need descriptors of their own for pipes and wake-ups)
// should not fail at the first thousand, so it raises its soft limit to the hard one.
namespace OpenFileLimit {

struct Limits {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;  // "unlimited" is reported as UINT64_MAX
    friend bool operator==(const Limits&, const Limits&) = default;
};

Expected<Limits, QString> current();
// Sets the soft limit to the hard one and returns the limits now in force. A hard limit
// of "unlimited" is capped at what the kernel allows for one process (nr_open).
//
// Child processes get the limits the process had before the first raise: programs such as
// the browser, xdg-open or ssh expect the usual soft limit (select() breaks on descriptors past
// 1,024). Children started by fork() get them back by themselves; a QProcess that is start()ed
// clones without fork handlers and is given them by startWithOriginalLimits(), and a detached
// child is started by startDetached() below (QProcess::startDetached of Qt 6.8 clones too).
Expected<Limits, QString> raiseSoftToHard();

// Whether raiseSoftToHard() raised the soft limit, so that children need the old one back.
bool raised();

// Makes `process` start its programs with the limits the application started with (nothing
// changes before the first raise). Replaces any child process modifier it had.
void startWithOriginalLimits(QProcess& process);

// As startWithOriginalLimits(), and the kernel kills the child (SIGKILL) when its parent goes, a
// kill -9 of the application included, so that it never lingers on its own. The kernel sends the
// signal when the *thread* that started the child ends: start it on a thread that lives at least
// as long as the child should.
void startWithOriginalLimitsEndingWithParent(QProcess& process);

// Starts `program` detached from the application (it lives on after it) with the limits the
// application started with: the one way this application starts a detached child. Returns false
// when the program did not start; `pid`, when given, receives its process id.
bool startDetached(const QString& program, const QStringList& arguments, qint64* pid = nullptr);

}  // namespace OpenFileLimit
