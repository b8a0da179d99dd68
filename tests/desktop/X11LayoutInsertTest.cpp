// Insert's paste keys under the keyboard layouts users type with, on a display of the test's own
// (the layout of the shared one stays as it is) with a window manager: the layout is set as
// setxkbmap sets it, and a Qt and a GTK editor and terminals no list names receive the reply.
#include "BareXDisplay.h"
#include "DesktopTestSupport.h"
#include "X11PeerClientProcess.h"
#include "platform/x11/X11ActiveWindowSource.h"
#include "platform/x11/X11KeystrokeInjector.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <vector>

using DesktopTestSupport::waitUntil;

namespace {

QString fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A program with a window on the test's display whose text (or, for a terminal, the bytes its
// program read) is written to a file.
struct Target {
    const char* name;
    QString program;
    std::function<QStringList(const QString& file)> arguments;
};

TEST(X11LayoutInsertTest, InsertPastesUnderEachLayout) {
    const struct {
        const char* name;
        QStringList setxkbmap;
        int group;  // the group in force, of the layouts listed
    } layouts[] = {
        {"us", {QStringLiteral("-layout"), QStringLiteral("us")}, 0},
        {"de", {QStringLiteral("-layout"), QStringLiteral("de")}, 0},
        {"fr", {QStringLiteral("-layout"), QStringLiteral("fr")}, 0},
        {"us dvorak",
         {QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak")},
         0},
        {"us,ru with ru in force", {QStringLiteral("-layout"), QStringLiteral("us,ru")}, 1},
        {"us,us dvorak with dvorak in force",
         {QStringLiteral("-layout"), QStringLiteral("us,us"), QStringLiteral("-variant"), QStringLiteral(",dvorak")},
         1},
        {"ru", {QStringLiteral("-layout"), QStringLiteral("ru")}, 0},
        // GNOME's keymap for a Russian layout alone: the locale's US after it.
        {"ru,us with ru in force", {QStringLiteral("-layout"), QStringLiteral("ru,us")}, 0},
    };
    const QString shell = QStringLiteral("stty -icanon min 1; exec cat > '%1'");
    const Target targets[] = {
        {"GTK editor", QStringLiteral("/usr/bin/python3"),
         [](const QString& file) {
             return QStringList{QStringLiteral(ZUMVEL_TEST_SUPPORT_DIR "/gtk_text_window.py"), file, QString()};
         }},
        {"lxterminal", QStringLiteral("lxterminal"),
         [&](const QString& file) {
             return QStringList{QStringLiteral("--no-remote"),
                                QStringLiteral("--command=sh -c \"%1\"").arg(shell.arg(file))};
         }},
        {"alacritty", QStringLiteral("alacritty"),
         [&](const QString& file) {
             return QStringList{QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), shell.arg(file)};
         }},
    };

    BareXDisplay server;
    ASSERT_FALSE(server.name().isEmpty());
    // Held open for the test: the server resets, and takes its first layout back, when its last
    // client leaves.
    Display* x = XOpenDisplay(server.name().constData());
    ASSERT_NE(x, nullptr);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.name()));
    environment.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess windowManager;
    windowManager.setProcessEnvironment(environment);
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    // Each source tells the window manager there when it is made.
    ASSERT_TRUE(waitUntil([&] { return X11ActiveWindowSource(server.name()).hasWindowManager(); }, 20000))
        << "openbox did not start";
    X11ActiveWindowSource windows(server.name());
    X11KeystrokeInjector keystrokes(server.name());

    // The Qt editor, which also holds the clipboard the others paste from.
    X11PeerClientProcess qtEditor;
    ASSERT_TRUE(qtEditor.start(server.name()));
    QTemporaryDir folder;
    struct Running {
        const Target* target;
        QString file;
        std::unique_ptr<QProcess> process;
        quint64 windowId = 0;
    };
    std::vector<Running> running;
    for (const Target& target : targets) {
        Running r{&target, folder.filePath(QString::fromLatin1(target.name).replace(u' ', u'-')),
                  std::make_unique<QProcess>()};
        r.process->setProcessEnvironment(environment);
        r.process->setStandardOutputFile(QProcess::nullDevice());
        r.process->start(target.program, target.arguments(r.file));
        ASSERT_TRUE(r.process->waitForStarted(10000)) << target.name;
        // Its window comes to front; its file is made once it runs.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto front = windows.activeWindow();
                return front && front->processId == r.process->processId() && QFile::exists(r.file);
            },
            30000))
            << target.name << " did not come to front";
        r.windowId = windows.activeWindow()->windowId;
        running.push_back(std::move(r));
    }

    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("setxkbmap"),
                      QStringList{QStringLiteral("-display"), QString::fromLatin1(server.name())} + layout.setxkbmap),
                  0);
        XkbLockGroup(x, XkbUseCoreKbd, unsigned(layout.group));
        XSync(x, False);
        XkbStateRec state{};
        ASSERT_EQ(XkbGetState(x, XkbUseCoreKbd, &state), Success);
        ASSERT_EQ(state.locked_group, layout.group);

        const QString reply = QStringLiteral("echo reply under %1").arg(QString::fromLatin1(layout.name));
        ASSERT_TRUE(qtEditor.command(QStringLiteral("copy ") + reply));
        const auto paste = [&](quint64 windowId, const char* name) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    const auto front = windows.activeWindow();
                    if (front && front->windowId == windowId)
                        return true;
                    windows.activateWindow(windowId);
                    return false;
                },
                10000))
                << name << " did not come to front";
            const ActiveWindow front = *windows.activeWindow();
            const std::optional<PasteKeys> keys =
                PasteKeys::forWindow(front.applicationClass, windows.holdsPseudoTerminal(front.processId));
            ASSERT_TRUE(keys) << name;
            ASSERT_TRUE(keystrokes.postPasteKeys(*keys)) << name;
            // The user's layout is in force again after the keys.
            XkbStateRec after{};
            ASSERT_EQ(XkbGetState(x, XkbUseCoreKbd, &after), Success);
            EXPECT_EQ(after.locked_group, layout.group) << name;
        };

        ASSERT_TRUE(qtEditor.command(QStringLiteral("plain ")));
        paste(qtEditor.windowId(), "Qt editor");
        QStringList seen;
        EXPECT_TRUE(waitUntil(
            [&] {
                seen += qtEditor.takeLines();
                return seen.contains(QStringLiteral("changed ") + reply);
            },
            10000))
            << "the Qt editor showed: " << seen.join(QStringLiteral(" | ")).toStdString();

        for (const Running& r : running) {
            const QString before = fileText(r.file);
            paste(r.windowId, r.target->name);
            // An editor's text gains the reply where its cursor is, at the end; a terminal's
            // program reads exactly the reply, once.
            const auto gained = [&] { return fileText(r.file).mid(before.size()); };
            EXPECT_TRUE(waitUntil([&] { return gained() == reply; }, 10000))
                << r.target->name << " gained \"" << gained().toStdString() << "\" ("
                << gained().toUtf8().toHex(' ').constData() << ")";
            EXPECT_FALSE(waitUntil([&] { return gained() != reply; }, 500))
                << r.target->name << " gained \"" << gained().toStdString() << "\"";
        }
    }
    for (Running& r : running) {
        r.process->terminate();
        if (!r.process->waitForFinished(5000))
            r.process->kill();
        r.process->waitForFinished(5000);
    }
    windowManager.terminate();
    windowManager.waitForFinished(5000);
    XCloseDisplay(x);
}

}  // namespace
