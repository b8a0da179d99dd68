#pragma once

#include <QString>

#include <chrono>
#include <functional>

// What the updater needs of the running application, replaceable by tests: where this copy
// is installed, whether a folder can be written, how the new copy is started and how the
// application quits, and how long a download may stall and an installation may take.
struct UpdaterEnvironment {
    // Starts `program` detached, without a shell or arguments; false when it did not start.
    using Launcher = std::function<bool(const QString& program)>;
    // Runs the application's quit path; at its very end that path calls `relaunch`, and exits
    // only when it returns true (the new copy started). On false the application keeps running.
    using QuitHook = std::function<void(std::function<bool()> relaunch)>;

    // The running executable's folder.
    QString installFolder;
    // Creates and removes a probe file in the folder.
    std::function<bool(const QString& folder)> isWritable;
    // Whether the system's package manager installed the folder's files (they are its to update).
    std::function<bool(const QString& folder)> isPackageManaged;
    Launcher launcher;
    QuitHook quitHook;
    // No bytes for this long ends a download.
    std::chrono::milliseconds stallLimit = std::chrono::seconds(60);
    // An installation that has not finished after this long is given up.
    std::chrono::milliseconds installLimit = std::chrono::minutes(30);
    // The most an archive may grow to, whatever the appcast or the reply announce (a lower
    // announced length is the limit).
    qint64 archiveCeiling = qint64(4) * 1024 * 1024 * 1024;
    // Tests only: runs on the unpacking thread once the signature check has read the first piece
    // of the archive, with the descriptor it reads.
    std::function<void(int archive)> archiveCheckHook;

    // The running application's values for every field left empty.
    UpdaterEnvironment withDefaults() const;
    static bool probeWritable(const QString& folder);
    // Asks dpkg whether a package owns the folder's executable.
    static bool ownedByPackage(const QString& folder);
};
