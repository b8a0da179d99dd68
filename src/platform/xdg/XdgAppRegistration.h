#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Makes the desktop know the running copy: a menu entry that starts it and the handler of the
// application's URL scheme (the sign-in return comes back through it). The entry is written to
// the user's data folder only when no entry on the XDG data path starts this executable, and
// the scheme handler is set only when the current one starts another; nothing is rewritten
// when it is already so.
class XdgAppRegistration {
public:
    // Runs a program with arguments (no shell) and returns its standard output, or none when
    // it could not run or failed.
    using Runner = std::function<std::optional<QString>(const QString& program, const QStringList& arguments)>;

    struct Options {
        QString executable;
        QString dataHome;      // $XDG_DATA_HOME (or ~/.local/share)
        QStringList dataDirs;  // $XDG_DATA_DIRS (or /usr/local/share:/usr/share)
        Runner run;            // xdg-mime
    };

    static inline const QString entryName = QStringLiteral("com.zumvel.desktop.desktop");
    static inline const QString schemeMimeType = QStringLiteral("x-scheme-handler/quorvi");

    // The whole entry for the executable.
    static QString desktopEntry(const QString& executable);
    // The program an entry's Exec line starts (unquoted); none without one.
    static std::optional<QString> execProgramOf(const QString& entryText);
    // Whether the entry starts this executable (same file, symbolic links resolved).
    static bool entryStarts(const QString& entryText, const QString& executable);

    // The running copy, on the process's environment.
    static Options standardOptions();

    explicit XdgAppRegistration(Options options);

    // Returns what was changed, for the log and the tests: "entry", "handler".
    QStringList registerRunningCopy();

    // An entry on the data path (user's first) that starts the executable; its file name.
    std::optional<QString> entryStartingExecutable() const;

private:
    QStringList applicationFolders() const;

    Options m_options;
};
