/*
 * Starts the built application as its own process, each time with a private home, XDG folders and
 * runtime folder under a temporary directory, and checks what a user of the started program sees.
 * The checks cover later launches handing over, starts that fail without a display, the platform
 * chosen under Wayland, quitting by signal or by Ctrl+Q, a prefix install, and the file modes it
 * leaves. AppProcess owns the first running copy: its constructor seeds the settings, and start()
 * launches the program and waits for the backend's start line in the merged output. Every launch,
 * including later ones and short-lived starts, takes its variables from environment(), so they all
 * share one home and runtime folder. Backend children are found through /proc by name and parent
 * id, and a peer X client tries the hot key's grab to tell whether the app still holds it.
 */
#include "ConversationFixture.h"
#include "X11PeerClientProcess.h"
#include "XTestDriver.h"
#include "config/HotKeyPreset.h"
#include "config/OperationSettingsStore.h"
#include "platform/core/SettingsStore.h"
#include "platform/fakes/NoLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>

using ConversationTest::waitUntil;

namespace {

// The built zumvel as a user starts it: a private HOME, XDG folders and runtime folder, the
// hot key seeded to Ctrl+Super+Z (the window manager holds Alt+Space).
class AppProcess {
public:
    // The preset is written here, before start() can run, so the settings file already holds it
    // under the folder that environment() gives as XDG_CONFIG_HOME.
    AppProcess() {
        QDir().mkpath(path("config/Zumvel"));
        QDir().mkpath(path("run"));
        // Owner-only read, write and search (0700), the mode the XDG Base Directory specification
        // asks of XDG_RUNTIME_DIR; mkpath alone would follow the umask.
        QFile::setPermissions(path("run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        SettingsStore settings(path("config/Zumvel/settings.json"));
        NoLoginItem loginItem;
        OperationSettingsStore operations(settings, loginItem);
        operations.selectHotKeyPreset(HotKeyPreset::controlCommandZ);
    }
    // Only the folders made in the constructor exist beforehand; everything under m_dir is removed
    // when the QTemporaryDir ends.
    QString path(const char* relative) const { return m_dir.filePath(QString::fromUtf8(relative)); }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("run"));
        // Turns on info-level messages of the App logging category, which carry the lines that
        // start() and the tests look for in the output.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("App.info=true"));
        // Changes go in after the fixed entries, so they may override those too. An empty value
        // removes the variable, e.g. a QT_QPA_PLATFORM inherited from the test's own session.
        for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
            if (it.value().isEmpty())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        return env;
    }
    // A variable of the user's session as this test sets it; an empty value removes it.
    void setEnvironment(const QString& name, const QString& value) { m_changes.insert(name, value); }
    static QString executable() { return QCoreApplication::applicationDirPath() + QStringLiteral("/zumvel"); }

    // The install test passes the installed bin symlink instead of the build's program.
    bool start(const QString& program = executable()) {
        m_first.setProcessEnvironment(environment());
        // Merged, so lines the program writes to stderr reach m_output along with stdout.
        m_first.setProcessChannelMode(QProcess::MergedChannels);
        m_first.start(program, {});
        if (!m_first.waitForStarted(5000))
            return false;
        // readAll() drains the buffer, so the text is kept in m_output for output(). This gives
        // false when the start line is not seen within 30 s.
        return waitUntil(
            [&] {
                m_output += m_first.readAll();
                return m_output.contains("Bundled backend started");
            },
            30000);
    }
    // A later launch with these arguments; its exit code, or -1 when it did not end in time.
    int launchAgain(const QStringList& arguments) {
        // Same environment as the first copy, so it sees the same home, settings and runtime
        // folder. Its output is not read.
        QProcess later;
        later.setProcessEnvironment(environment());
        later.start(executable(), arguments);
        // Killed on timeout so it does not outlive the test; a crash also gives -1.
        if (!later.waitForFinished(15000)) {
            later.kill();
            return -1;
        }
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }
    // The backend children of the running copy.
    QList<qint64> backendChildren() const {
        QList<qint64> found;
        // Processes that end between listing and reading give an empty stat and are skipped below.
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool numeric = false;
            const qint64 pid = entry.toLongLong(&numeric);
            if (!numeric)
                continue;
            const QByteArray stat = readStat(pid);
            // The name in parentheses may itself hold ')' or spaces, so the last ')' ends it.
            const int close = stat.lastIndexOf(')');
            if (close < 0 || !stat.mid(0, close).contains("(zumvel-backend"))
                continue;
            // For "4321 (zumvel-backend) S 4300 ...", the text after ") " splits into "S", "4300",
            // ..., so fields[1] is the parent id 4300.
            const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
            // Only direct children of the first copy count; a backend started by a later launch
            // would have another parent.
            if (fields.size() > 1 && fields[1].toLongLong() == m_first.processId())
                found << pid;
        }
        return found;
    }
    static QString executableOf(qint64 pid) {
        // Empty when the link cannot be read, for instance once the process is gone.
        return QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    }
    static bool isGone(qint64 pid) {
        const QByteArray stat = readStat(pid);
        const int close = stat.lastIndexOf(')');
        // Gone means there is no stat to read, or the state letter after ") " is Z, a process that
        // has ended but not yet been reaped.
        return stat.isEmpty() || (close >= 0 && stat.mid(close + 2, 1) == "Z");
    }
    // On timeout *code is left as it was and false is returned.
    bool waitForExit(int* code) {
        if (!waitUntil([&] { return m_first.state() == QProcess::NotRunning; }, 20000))
            return false;
        *code = m_first.exitStatus() == QProcess::NormalExit ? m_first.exitCode() : -1;
        return true;
    }
    QProcess& first() { return m_first; }
    // Takes in whatever arrived since the last read, so failure messages show the full log.
    QString output() {
        m_output += m_first.readAll();
        return QString::fromUtf8(m_output);
    }

private:
    static QByteArray readStat(qint64 pid) {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        // An empty result stands for "no such process" for both callers.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared first so it is destroyed last, after m_first's QProcess has killed and waited for
    // its process.
    QTemporaryDir m_dir;
    QMap<QString, QString> m_changes;
    QProcess m_first;
    QByteArray m_output;
};

// Ctrl+Super+Z for another X client: Control and Mod4.
const QString peerGrab = QStringLiteral("grab z 68");

}  // namespace

TEST(ExecutableTest, LaterLaunchesHandOverAndEndAtOnce) {
    AppProcess app;
    ASSERT_TRUE(app.start()) << app.output().toStdString();
    // No arguments, the login-item flag and a URL. Each later launch must end on its own with 0.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("--login-item")},
                                         QStringList{QStringLiteral("quorvi://auth?ticket=t")}})
        EXPECT_EQ(app.launchAgain(arguments), 0) << arguments.join(u' ').toStdString();
    EXPECT_EQ(app.first().state(), QProcess::Running);
    // Still exactly one backend, so no later launch started one of its own.
    EXPECT_EQ(app.backendChildren().size(), 1);
    // terminate() sends SIGTERM; the exit code is not checked in this test.
    app.first().terminate();
    int code = -1;
    ASSERT_TRUE(app.waitForExit(&code));
}

TEST(ExecutableTest, WithoutADisplayTheStartSaysWhyAndEnds) {
    const struct {
        const char* name;
        const char* sessionType;
        const char* waylandDisplay;
        const char* display;
        const char* says;
    } cases[] = {
        {"no display", "", "", "", "zumvel: cannot start: there is no display"},
        {"a Wayland session whose compositor is gone", "wayland", "wayland-gone", "",
         "zumvel: cannot start: no compositor answers on the Wayland display \"wayland-gone\""},
        // Qt's wayland plugin is installed here: the session's own displays are what is wrong.
        {"a Wayland session whose compositor and Xwayland are gone", "wayland", "wayland-gone", ":64999",
         "zumvel: cannot start: no compositor answers on the Wayland display \"wayland-gone\" and the X display "
         "\":64999\" does not answer.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh instance per case, so each start has its own home and runtime folder.
        AppProcess app;
        // Empty values remove variables: with QT_QPA_PLATFORM gone, the program picks its platform
        // itself, and the first case removes all three display variables.
        app.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), {});
        app.setEnvironment(QStringLiteral("DISPLAY"), QString::fromUtf8(c.display));
        app.setEnvironment(QStringLiteral("XDG_SESSION_TYPE"), QString::fromUtf8(c.sessionType));
        app.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), QString::fromUtf8(c.waylandDisplay));
        QProcess start;
        start.setProcessEnvironment(app.environment());
        start.start(AppProcess::executable(), {});
        ASSERT_TRUE(start.waitForFinished(15000));
        EXPECT_EQ(start.exitStatus(), QProcess::NormalExit) << "no abort, no core dump";
        EXPECT_EQ(start.exitCode(), 1);
        const QString said = QString::fromUtf8(start.readAllStandardError());
        // A prefix match. The third expected text ends in "\n", so it must match the whole
        // message; the next check allows exactly one line.
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.says))) << said.toStdString();
        EXPECT_EQ(said.count(u'\n'), 1) << said.toStdString();
    }
}

// In a Wayland session with Xwayland the windows run on xcb whatever Qt would pick (its wayland
// plugin when installed): the hot key is grabbed there and the log says why.
TEST(ExecutableTest, AWaylandSessionWithXwaylandRunsOnXcbAndHoldsTheHotKey) {
    AppProcess app;
    // DISPLAY stays as the test session has it, so that X server answers where Xwayland would.
    app.setEnvironment(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    app.setEnvironment(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-zumvel-test"));
    app.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), {});
    // Started before the app; its grab further on must fail while the app holds the key.
    X11PeerClientProcess peer;
    ASSERT_TRUE(peer.start());
    ASSERT_TRUE(app.start()) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(u"[Display] platform xcb on Xwayland")) << app.output().toStdString();
    peer.send(peerGrab);
    EXPECT_TRUE(peer.waitForLine(QStringLiteral("grab-failed")).startsWith(u"grab-failed")) << "the app holds its key";
    app.first().terminate();
    int code = -1;
    ASSERT_TRUE(app.waitForExit(&code));
}

TEST(ExecutableTest, TerminationAndCtrlQTakeTheQuitPath) {
    // The session manager or a service manager, Ctrl+C in the terminal, the terminal or the
    // login session going away, and the key.
    const struct {
        const char* name;
        int signal;  // 0: Ctrl+Q
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"ctrl+q", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool byKey = c.signal == 0;
        AppProcess app;
        X11PeerClientProcess peer;
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(app.start()) << app.output().toStdString();
        // Taken while the app runs, because once it exits the parent ids in /proc no longer match.
        const QList<qint64> children = app.backendChildren();
        ASSERT_EQ(children.size(), 1);
        peer.send(peerGrab);
        EXPECT_TRUE(peer.waitForLine(QStringLiteral("grab-failed")).startsWith(u"grab-failed"))
            << "the app holds its key";

        int code = -1;
        if (byKey) {
            // Ctrl+Q is resent every 3 s, for up to 30 s, until the process has ended.
            XTestDriver xtest;
            // The main window takes the focus shortly after it is shown.
            ASSERT_TRUE(waitUntil(
                [&] {
                    xtest.key(QStringLiteral("ctrl+q"));
                    return waitUntil([&] { return app.first().state() == QProcess::NotRunning; }, 3000);
                },
                30000));
        } else {
            ::kill(pid_t(app.first().processId()), c.signal);
        }
        ASSERT_TRUE(app.waitForExit(&code));
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(app.output().contains(u"quit: backend done")) << app.output().toStdString();
        // The recorded backend must vanish or be left only as a zombie within 5 s.
        EXPECT_TRUE(waitUntil([&] { return AppProcess::isGone(children[0]); }, 5000)) << "backend left running";
        peer.send(peerGrab);
        // The peer's grab now succeeds, so quitting released the key.
        EXPECT_EQ(peer.waitForLine(QStringLiteral("grab")), QStringLiteral("grabbed")) << "the key was not released";
    }
}

TEST(ExecutableTest, TemporaryPrefixInstallIsValidAndStartsItsOwnBackend) {
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Installs the build tree one level above the test binary into a throwaway prefix, within 60
    // s.
    install.start(QStringLiteral("cmake"),
                  {QStringLiteral("--install"), QCoreApplication::applicationDirPath() + QStringLiteral("/.."),
                   QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString entry = prefix.filePath(QStringLiteral("share/applications/com.zumvel.desktop.desktop"));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
    EXPECT_TRUE(
        QFile::exists(prefix.filePath(QStringLiteral("share/icons/hicolor/scalable/apps/com.zumvel.desktop.svg"))));
    // The bin entry must be a symlink whose target is the program under lib.
    EXPECT_EQ(QFileInfo(prefix.filePath(QStringLiteral("bin/zumvel"))).symLinkTarget(),
              prefix.filePath(QStringLiteral("lib/zumvel/zumvel")));
    EXPECT_FALSE(QFile::exists(prefix.filePath(QStringLiteral("bin/auth_stand_in"))));

    AppProcess app;
    // Started through the symlink, so the backend path below shows what it resolves from.
    ASSERT_TRUE(app.start(prefix.filePath(QStringLiteral("bin/zumvel")))) << app.output().toStdString();
    const QList<qint64> children = app.backendChildren();
    ASSERT_EQ(children.size(), 1);
    // The backend must come from the prefix, not from the build tree.
    EXPECT_EQ(AppProcess::executableOf(children[0]),
              prefix.filePath(QStringLiteral("lib/zumvel/backend/zumvel-backend/zumvel-backend")));
    // The running copy registered itself: the installed entry is not on the data path here, so
    // the user's entry starts it.
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(app.path("data/applications/com.zumvel.desktop.desktop")); }));
    // That entry is the installed one but for the program it starts: the same name, icon,
    // handler and search words in every language.
    const auto allButExec = [](const QString& path) {
        // SkipEmptyParts drops blank lines, so only the entries themselves are compared.
        QStringList lines = QString::fromUtf8(TestSupport::readFile(path)).split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& line) { return line.startsWith(u"Exec="); });
        return lines;
    };
    const QStringList own = allButExec(app.path("data/applications/com.zumvel.desktop.desktop"));
    EXPECT_EQ(own, allButExec(entry));
    // Matches "Keywords=", "Keywords[zh_CN]=" and "Keywords[ja]=" but not e.g. "Keywords[de]=", so
    // 3 means one line for each of those.
    EXPECT_EQ(own.filter(QRegularExpression(QStringLiteral("^Keywords(\\[(zh_CN|ja)\\])?="))).size(), 3)
        << own.join(u'\n').toStdString();
    app.first().terminate();
    int code = -1;
    ASSERT_TRUE(app.waitForExit(&code));
    EXPECT_EQ(code, 0);
}

namespace {

int modeOf(const QString& path) {
    // The permission bits, including setuid, setgid and sticky, or -1 when stat fails.
    struct stat info {};
    // A regular file with st_mode 0100644 gives 0100644 & 07777 = 0644.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

}  // namespace

TEST(ExecutableTest, AStartMakesTheFilesOfAnOlderVersionUserOnly) {
    // Under the umask Debian 13 gives its users, which leaves new files writable by their group.
    const mode_t umaskBefore = ::umask(0002);
    // Restores the umask at scope end, also when an ASSERT returns early; it is declared before
    // app, so it runs after app ends.
    const auto restoreUmask = qScopeGuard([&] { ::umask(umaskBefore); });
    AppProcess app;
    // An older version left its settings, a user's database with its log and their folders
    // readable by every local user.
    const QString database = app.path("data/Zumvel/users/u1/chat_sessions.sqlite3");
    ASSERT_TRUE(QDir().mkpath(app.path("data/Zumvel/users/u1")));
    // Empty files stand for the database and its log; only their modes are checked.
    TestSupport::writeFile(database, {});
    TestSupport::writeFile(database + QStringLiteral("-wal"), {});
    const QList<QPair<QString, int>> leftOpen = {
        {app.path("config/Zumvel"), 0755},         {app.path("config/Zumvel/settings.json"), 0644},
        {app.path("data/Zumvel"), 0755},           {app.path("data/Zumvel/users"), 0755},
        {app.path("data/Zumvel/users/u1"), 0755},  {database, 0644},
        {database + QStringLiteral("-wal"), 0644},
    };
    for (const auto& [path, mode] : leftOpen)
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();

    ASSERT_TRUE(app.start()) << app.output().toStdString();
    for (const auto& [path, mode] : leftOpen)
        EXPECT_EQ(modeOf(path), mode == 0755 ? 0700 : 0600) << path.toStdString();
    // The menu entry it writes for itself is public by nature, yet only its owner may change the
    // program it starts.
    const QString entry = app.path("data/applications/com.zumvel.desktop.desktop");
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(entry); }));
    // Under umask 0002 a file made with 0666 would get 0664; 0644 shows the group cannot write the
    // entry.
    EXPECT_EQ(modeOf(entry), 0644);
    app.first().terminate();
    int code = -1;
    ASSERT_TRUE(app.waitForExit(&code));
    EXPECT_EQ(code, 0);
}
