#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Keeps one running copy per user. A local socket in the user's runtime folder takes the
// requests of later launches; a lock file beside it, held for the life of the running copy,
// serialises starts. A later launch forwards what it was started for and exits once the
// running copy acknowledges. A copy on its way out acknowledges nothing, and a launch that
// gets no acknowledgement waits for that copy to end before it starts as the first.
// Forwarded messages come from another process and are treated as untrusted: one short line,
// four forms, only addresses of the application's own scheme. GUI thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Request {
        enum class Kind { reopen, loginItem, openURL, togglePanel };
        Kind kind = Kind::reopen;
        QString url;  // openURL only
        // togglePanel only: when the key was pressed, in milliseconds of the system's monotonic
        // clock (std::chrono::steady_clock), as the toggle program saw it; 0 when not told.
        qint64 pressedAtMs = 0;
        friend bool operator==(const Request&, const Request&) = default;
    };
    struct Paths {
        QString socketPath;
        QString lockPath;
    };
    enum class Outcome { first, forwarded };

    static inline const QString urlScheme = QStringLiteral("quorvi");
    // A message is one line of at most this many bytes, newline included.
    static constexpr qsizetype maxMessageBytes = 4096;
    static constexpr qsizetype maxURLLength = 2048;

    // What a launch with these arguments (the program name left out) asks for: an address
    // of the application's scheme opens it, "--toggle-panel" acts as the hot key (for desktops
    // whose own shortcut settings start a command), "--login-item" alone does nothing, anything
    // else brings the main window back.
    static Request requestFromArguments(const QStringList& arguments);
    // The address, as written, when it is a well-formed one of the application's scheme within
    // the limit; characters outside printable ASCII come percent-encoded.
    static std::optional<QString> acceptedURL(const QString& text);
    static QByteArray encode(const Request& request);
    static std::optional<Request> decode(const QByteArray& line);
    // The socket and lock in $XDG_RUNTIME_DIR (Qt's runtime folder when it is unset).
    static Paths defaultPaths();

    explicit SingleInstance(Paths paths, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks until this launch is either the first copy (listening, lock held) or has handed
    // its request to the running one. Call before any window, grab or child process.
    Outcome claim(const Request& request, std::chrono::milliseconds waitForExit = std::chrono::seconds(10),
                  std::chrono::milliseconds acknowledgementWait = std::chrono::seconds(3));
    // The quit path: closes the socket; nothing is acknowledged afterwards.
    void stopAccepting();
    // Listens again (a quit that did not go through).
    void resumeAccepting();
    bool isAccepting() const;
    bool holdsLock() const;

Q_SIGNALS:
    void requestReceived(const SingleInstance::Request& request);

private:
    bool forward(const Request& request, std::chrono::milliseconds acknowledgementWait);
    void listen();
    void handleConnection(QLocalSocket* socket);

    Paths m_paths;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    bool m_accepting = false;
};

Q_DECLARE_METATYPE(SingleInstance::Request)
