/*
 * Supplies the running application's answers for the updater's replaceable fields. `withDefaults`
 * copies the environment and fills in the install folder, writability check, package check,
 * launcher and quit hook only where they are empty, so values set by tests stay as they are.
 */
#include "updates/UpdaterEnvironment.h"

#include "platform/core/OpenFileLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

bool UpdaterEnvironment::probeWritable(const QString& folder) {
    // A random suffix keeps the probe from colliding with an existing file, and `NewOnly` makes
    // the open fail instead of overwriting one.
    const QString probe =
        QDir(folder).filePath(QStringLiteral(".zumvel-write-probe-") + QUuid::createUuid().toString(QUuid::Id128));
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    file.close();
    // The folder counts as writable only if the probe can be both created and removed.
    return QFile::remove(probe);
}

bool UpdaterEnvironment::ownedByPackage(const QString& folder) {
    QProcess query;
    query.start(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), QDir(folder).filePath(QStringLiteral("zumvel"))});
    // A query that has not finished within five seconds is killed and reaped, and the folder is
    // then treated as not package-managed.
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(1000);
        return false;
    }
    // A crash or a nonzero exit (no owning package) both mean not package-managed.
    return query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0;
}

UpdaterEnvironment UpdaterEnvironment::withDefaults() const {
    UpdaterEnvironment result = *this;
    if (result.installFolder.isEmpty())
        result.installFolder = QCoreApplication::applicationDirPath();
    if (!result.isWritable)
        result.isWritable = probeWritable;
    if (!result.isPackageManaged)
        result.isPackageManaged = ownedByPackage;
    if (!result.launcher)
        result.launcher = [](const QString& program) { return OpenFileLimit::startDetached(program, {}); };
    if (!result.quitHook) {
        // Without an application shell to flush and stop things first, start the new copy and quit.
        result.quitHook = [](std::function<bool()> relaunch) {
            // Quits only after the new copy has started; if it did not start, the application
            // keeps running.
            if (relaunch())
                QCoreApplication::quit();
        };
    }
    return result;
}
