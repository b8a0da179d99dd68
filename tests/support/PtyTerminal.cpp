// A terminal that no table of terminals names, for the tests of Insert: a window whose process
// holds a pseudo-terminal's master side and runs a program on the other side, typing into it as
// terminals do. Control+Shift+V pastes the clipboard's text, its line breaks sent as carriage
// returns (what Return types, which the line discipline turns back into line breaks);
// Control+V sends the byte 0x16, as a terminal hands on any other control key; other keys send
// their text. What the program writes is shown. It ends when the program does.
//   pty_terminal -e PROGRAM [ARGUMENTS...]
// Its window's class and application id, "plainpty", are in no list of terminals.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

class TerminalView : public QPlainTextEdit {
public:
    explicit TerminalView(int master) : m_master(master) {
        setReadOnly(true);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const Qt::KeyboardModifiers modifiers =
            event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (event->key() == Qt::Key_V && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
            QString text = QApplication::clipboard()->text();
            text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
            send(text.toUtf8());
        } else if (event->key() == Qt::Key_V && modifiers == Qt::ControlModifier) {
            send(QByteArray(1, '\x16'));
        } else if (!event->text().isEmpty()) {
            send(event->text().toUtf8());
        }
    }

private:
    void send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            sent += n;
        }
    }

    int m_master;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || qstrcmp(argv[1], "-e") != 0) {
        std::fprintf(stderr, "usage: %s -e PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    // The pseudo-terminal and its program come first, before Qt starts any thread.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pty_terminal: no pseudo-terminal");
        return 1;
    }
    const char* slaveName = ptsname(master);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("pty_terminal: fork");
        return 1;
    }
    if (child == 0) {
        setsid();
        const int slave = ::open(slaveName, O_RDWR);
        if (slave < 0)
            _exit(127);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2)
            ::close(slave);
        execvp(argv[2], argv + 2);
        _exit(127);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("plainpty"));
    QGuiApplication::setDesktopFileName(QStringLiteral("plainpty"));
    TerminalView view(master);
    view.setWindowTitle(QStringLiteral("plain pseudo-terminal"));
    view.resize(480, 240);

    QSocketNotifier output(master, QSocketNotifier::Read);
    QObject::connect(&output, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            view.insertPlainText(QString::fromLocal8Bit(buffer, n));
        } else if (n == 0 || errno != EINTR) {
            // The program's side closed (EIO on Linux): it ended.
            output.setEnabled(false);
            QApplication::quit();
        }
    });
    view.show();
    const int status = app.exec();
    ::kill(child, SIGHUP);
    return status;
}
