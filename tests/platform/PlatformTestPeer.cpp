// A helper program for the platform tests, run as a child process on a private bus:
//   own-secrets           owns org.freedesktop.secrets, prints "ready", then stops itself
//                         (a Secret Service that never answers);
//   read-secret <account> <timeout ms> [<unlock timeout ms> [<reads>]]
//                         reads a secret through one libsecret store (once, or <reads>
//                         times) and prints for each read "found:<text>", "missing",
//                         "locked" or "unavailable";
//   prompting-secrets     serves a Secret Service whose one keyring is locked and whose unlock
//                         prompts are left to the user: prints "ready", then "prompted" when a
//                         prompt is shown and "dismissed" when its client dismisses it (it then
//                         completes as dismissed);
//   write-secret <account> <text>
//                         stores a secret through the libsecret store and prints "stored",
//                         "locked" or "unavailable";
//   write-at-exit <account>
//                         hands the standard store a write that runs once the exit has destroyed
//                         the application's settings, and prints "ended" once it has;
//   exit-while-blocked <account>
//                         hands a store that is never destroyed (as the standard one) a write, and
//                         exits while it waits for a Secret Service that never answers; prints
//                         "exiting" on stderr as the exit begins and, once the write has ended
//                         past its limit, "ended" on stdout;
//   portal <value>        serves the desktop portal's Settings.Read for the colour scheme
//                         and, for each line "<n>" on stdin, changes it and signals it.
//   shortcuts <desktop>   serves the desktop portal's GlobalShortcuts as a desktop does:
//                         "plasma" binds the shortcuts given to CreateSession and opens its
//                         settings on BindShortcuts (Plasma 5.27), "bind" binds in BindShortcuts
//                         (newer Plasma), "plasma6" binds so and serves the host registry (Plasma
//                         6 with xdg-desktop-portal 1.19 and later), "refuse" refuses the session, "keyless" keeps the
//                         shortcut it knew from an earlier run with no key (Plasma 6), "gnome"
//                         serves the host registry and binds only for a caller that registered its
//                         app id before its first other call, once the user has answered its
//                         dialog (stdin "grant" or "decline"), "gnome48" as GNOME 48.0 does:
//                         a second bind in a session answered 2 at once, the user's answer always
//                         2, after ShortcutsChanged with the keys when granted, and a later bind
//                         of the app id bound as kept without asking. The trigger described is
//                         "Desktop:" and the preferred trigger. Prints "called <method>" for each
//                         call ("called Register <app id>", "called BindShortcuts <preferred>");
//                         stdin lines: "press" signals Activated, "release" Deactivated,
//                         "change <trigger>" signals ShortcutsChanged.
//   remote-desktop <desktop>
//                         serves the desktop portal's RemoteDesktop: "grant" starts a keyboard
//                         session, "refuse" refuses it, "mute" never answers Start, "mute-once"
//                         answers no first Start and grants the later ones, "refuse-first-keys"
//                         grants but refuses the keys of its first session, "slow-user" grants
//                         the first Start only after 15 s, "persist" (version 2) grants, asks the
//                         user (prints "asked") unless SelectDevices had persist_mode 2 and a
//                         restore_token it gave before (each is good once), and answers Start
//                         with a new token ("restore_token <n>") when persist_mode was 2. Other
//                         kinds are version 1. A session is an object of its own until
//                         closed, and a new one under the handle of one still open is refused.
//                         Prints "called <method>" for each call ("called CreateSession <token>",
//                         "closed <token>") and "key <code> <state>" for each key it handled; a key
//                         sent before the one before it was answered overtakes it.
//   Both portals above have their desktop's backend beside them, which owns
//                         org.freedesktop.impl.portal.desktop.kde on a connection of its own and
//                         holds their sessions; stdin lines: "backend-end" ends it (the name leaves the
//                         bus, its sessions are gone without a Closed signal: a press signals nothing
//                         for them, their keys are taken and dropped, "dropped key <code> <state>"),
//                         and the next call to the portal starts another, as the bus does;
//                         "backend-restart" ends it and starts another at once; "sessions <answer>
//                         <n>" has the next n CreateSession calls answered as a backend still coming
//                         up does: "refuse" (response 2), "error" (an error reply), "mute" (never)
//                         or "decline" (1, the user's no).
//   … --activated <file>  as one of the portals above, started by the bus for a call (D-Bus
//                         activation): no stdin lines; what it prints goes to <file>, and "ready"
//                         there is followed by the time it came up (ms since the epoch). A
//                         shortcuts desktop named "slow-<desktop>" comes on the bus only 12 s after
//                         it was started, as a portal started at a login under load.
#include "platform/portal/DesktopPortal.h"
#include "platform/portal/PortalGlobalHotKeyService.h"
#include "platform/secrets/LibsecretSecretStore.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QSet>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

namespace {

class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint value = 0;

public Q_SLOTS:
    // The older form: the value wrapped in one more variant.
    QDBusVariant Read(const QString& settingNamespace, const QString& key) {
        if (settingNamespace != u"org.freedesktop.appearance" || key != u"color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }
};

// The desktop's portal backend beside the portal: a connection of its own owning the backend's name.
// The portal hands it the sessions it makes; when it ends they are gone with it.
class FakePortalBackend {
public:
    static inline const QString name = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");
    // What the portal forgets when the backend ends: the sessions it held.
    std::function<void()> onEnd;

    void up() {
        if (!m_connection.isEmpty())
            return;
        m_connection = QStringLiteral("backend-%1").arg(++m_count);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connection);
        bus.registerService(name);
    }
    void end() {
        if (m_connection.isEmpty())
            return;
        QDBusConnection::disconnectFromBus(std::exchange(m_connection, {}));
        if (onEnd)
            onEnd();
    }
    // The next `sessions` CreateSession calls are answered as `answer` says instead of granted.
    void notReadyFor(QString answer, int sessions) {
        m_notReadyAnswer = std::move(answer);
        m_notReadyFor = sessions;
    }
    // How a CreateSession is answered while the backend is not ready; none once it is.
    std::optional<QString> takeNotReady() {
        if (m_notReadyFor <= 0)
            return std::nullopt;
        --m_notReadyFor;
        return m_notReadyAnswer;
    }

private:
    QString m_connection;
    int m_count = 0;
    QString m_notReadyAnswer;
    int m_notReadyFor = 0;
};

FakePortalBackend g_backend;

// Serves `object` as the desktop portal on the session bus, calls `onLine` with each line of
// stdin (ending at its end), prints "ready" and runs until stdin closes.
// Started by the bus for a call (D-Bus activation): no stdin to follow; what it prints goes to the
// file given after --activated.
bool g_activated = false;
// How long a "slow-" portal started by the bus takes to come.
constexpr int slowStartMs = 12000;

int servePortal(QObject* object, QDBusConnection::RegisterOptions options,
                std::function<void(const QByteArray&)> onLine) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(DesktopPortal::path, object, options) || !bus.registerService(DesktopPortal::service))
        return 2;
    g_backend.up();
    if (g_activated) {
        std::printf("ready %lld\n", QDateTime::currentMSecsSinceEpoch());
        std::fflush(stdout);
        // Ends with its bus (the test's), which tells a process it started nothing else.
        static QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [] {
            if (!QDBusConnection::sessionBus().isConnected())
                QCoreApplication::exit(0);
        });
        watch.start(200);
        return QCoreApplication::exec();
    }
    static QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [onLine = std::move(onLine)] {
        char line[256] = {};
        if (!std::fgets(line, sizeof line, stdin)) {
            QCoreApplication::exit(0);
            return;
        }
        const QByteArray command = QByteArray(line).trimmed();
        if (command == "backend-end" || command == "backend-restart") {
            g_backend.end();
            if (command == "backend-restart")
                g_backend.up();
        } else if (command.startsWith("sessions ")) {
            const QList<QByteArray> words = command.split(' ');
            g_backend.notReadyFor(QString::fromLatin1(words.value(1)), words.value(2).toInt());
        } else {
            onLine(command);
        }
        std::puts("sent");
        std::fflush(stdout);
    });
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

using Shortcut = PortalGlobalHotKeyService::Shortcut;

// The request plumbing of a portal interface: each call names its Request object by the caller
// and the call's handle token, and answers with a Response signal a moment after the call.
class FakePortalRequests : public QObject, protected QDBusContext {
    // For the bus to find the context through the derived classes too.
    Q_OBJECT

protected:
    static void said(const char* method) {
        std::printf("called %s\n", method);
        std::fflush(stdout);
    }
    QString senderElement() const { return message().service().mid(1).replace(u'.', u'_'); }
    QDBusObjectPath requestPathOf(const QVariantMap& options) const {
        // The portal hands each request to its backend: the bus starts one that ended.
        g_backend.up();
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                   .arg(senderElement(), options.value(QStringLiteral("handle_token")).toString()));
    }
    static void respond(const QString& path, uint response, const QVariantMap& results) {
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal.setArguments({response, results});
        QDBusConnection::sessionBus().send(signal);
    }
    QDBusObjectPath answer(const QVariantMap& options, uint response, const QVariantMap& results, int afterMs = 20) {
        const QDBusObjectPath path = requestPathOf(options);
        QTimer::singleShot(afterMs, this, [path, response, results] { respond(path.path(), response, results); });
        return path;
    }
    // A CreateSession answered as the backend answers while it is not ready; none once it is.
    std::optional<QDBusObjectPath> notReady(const QVariantMap& options) {
        const std::optional<QString> how = g_backend.takeNotReady();
        if (!how)
            return std::nullopt;
        if (*how == u"error") {
            sendErrorReply(QDBusError::Failed, QStringLiteral("the backend is not ready"));
            return QDBusObjectPath();
        }
        if (*how == u"mute")
            return requestPathOf(options);
        return answer(options, *how == u"decline" ? 1u : 2u, {});
    }
};

// The host registry of xdg-desktop-portal 1.19 and later: the app id of a caller is the one it
// registered before its first other call to the portal, none otherwise.
class FakeHostRegistry : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.host.portal.Registry")
    Q_PROPERTY(uint version READ version)

public:
    // The bus gives a call to an adaptor the context of the object it adapts.
    FakeHostRegistry(QObject* portal, QDBusContext* context) : QDBusAbstractAdaptor(portal), m_context(context) {}

    uint version() const { return 1; }
    // The app id the portal knows the caller by; empty for none. A caller's first call fixes it.
    QString appIdOf(const QString& sender) { return *m_appIds.insert(sender, m_appIds.value(sender)); }

public Q_SLOTS:
    void Register(const QString& appId, const QVariantMap&) {
        std::printf("called Register %s\n", qPrintable(appId));
        std::fflush(stdout);
        const QString sender = m_context->message().service();
        if (m_appIds.contains(sender)) {
            m_context->sendErrorReply(QDBusError::Failed,
                                      QStringLiteral("Connection already associated with an application ID"));
            return;
        }
        m_appIds.insert(sender, appId);
    }

private:
    QDBusContext* m_context;
    QHash<QString, QString> m_appIds;
};

class FakeGlobalShortcuts : public FakePortalRequests {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    QString desktop;
    QString session;
    QList<Shortcut> bound;
    FakeHostRegistry* registry = nullptr;
    // The sessions a bind was asked in, and the app ids whose user added their keys.
    QSet<QString> askedIn;
    QSet<QString> addedBy;
    // GNOME's dialog: the Response of the BindShortcuts it is showing, sent once the user answers.
    std::function<void(bool granted)> answerDialog;

    uint version() const { return 1; }
    void serveRegistry() { registry = new FakeHostRegistry(this, this); }

    void send(const QString& member, const QList<QVariant>& arguments, const QString& path) {
        QDBusMessage signal =
            QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), member);
        signal.setArguments(arguments);
        QDBusConnection::sessionBus().send(signal);
    }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        said("CreateSession");
        if (const std::optional<QDBusObjectPath> notReadyAnswer = notReady(options))
            return *notReadyAnswer;
        const QString appId = registry ? registry->appIdOf(message().service()) : QString();
        session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                      .arg(senderElement(), options.value(QStringLiteral("session_handle_token")).toString());
        QList<Shortcut> given;
        options.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> given;
        if (desktop == u"plasma")
            bound = described(given);
        if (desktop == u"keyless") {
            // Known from an earlier run, with no key.
            bound = given;
            for (Shortcut& shortcut : bound)
                shortcut.properties.remove(QStringLiteral("preferred_trigger"));
        }
        const bool refused = desktop == u"refuse";
        return answer(options, refused ? 2u : 0u, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath ListShortcuts(const QDBusObjectPath& listIn, const QVariantMap& options) {
        said("ListShortcuts");
        // GNOME lists only the shortcuts bound in the session.
        const bool none = registry && !askedIn.contains(listIn.path());
        return answer(options, 0,
                      {{QStringLiteral("shortcuts"), QVariant::fromValue(none ? QList<Shortcut>() : bound)}});
    }
    // Spelled out: the bus finds a parameter's D-Bus type by the type's registered name.
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& bindIn,
                                  const QList<PortalGlobalHotKeyService::Shortcut>& shortcuts, const QString&,
                                  const QVariantMap& options) {
        const QString preferred =
            shortcuts.isEmpty() ? QString()
                                : shortcuts.first().properties.value(QStringLiteral("preferred_trigger")).toString();
        std::printf("called BindShortcuts %s\n", qPrintable(preferred));
        std::fflush(stdout);
        if (desktop == u"bind" || desktop == u"plasma6")
            bound = described(shortcuts);
        if (desktop == u"gnome" || desktop == u"gnome48") {
            // GNOME discards a bind request from a caller without an app id, and GNOME 48 a
            // second one in a session.
            const bool gnome48 = desktop == u"gnome48";
            const QString appId = registry->appIdOf(message().service());
            if (appId.isEmpty() || (gnome48 && askedIn.contains(bindIn.path())))
                return answer(options, 2, {});
            askedIn.insert(bindIn.path());
            // It announces the keys it grabbed, then answers 2 whatever the user did.
            const auto announce = [this, bindIn] {
                send(QStringLiteral("ShortcutsChanged"), {QVariant::fromValue(bindIn), QVariant::fromValue(bound)},
                     DesktopPortal::path);
            };
            if (gnome48 && addedBy.contains(appId)) {
                // Added by the user before: bound again as kept, without asking.
                announce();
                return answer(options, 2, {});
            }
            const QDBusObjectPath request = requestPathOf(options);
            answerDialog = [this, request, shortcuts, gnome48, announce, appId](bool granted) {
                if (granted)
                    bound = described(shortcuts);
                if (gnome48) {
                    if (granted) {
                        addedBy.insert(appId);
                        announce();
                    }
                    respond(request.path(), 2u, {});
                    return;
                }
                respond(
                    request.path(), granted ? 0u : 1u,
                    granted ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}} : QVariantMap());
            };
            std::puts("asking");
            std::fflush(stdout);
            return request;
        }
        return answer(options, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    }

private:
    static QList<Shortcut> described(QList<Shortcut> shortcuts) {
        for (Shortcut& shortcut : shortcuts) {
            shortcut.properties.insert(
                QStringLiteral("trigger_description"),
                QStringLiteral("Desktop:") + shortcut.properties.value(QStringLiteral("preferred_trigger")).toString());
        }
        return shortcuts;
    }
};

// RemoteDesktop as a desktop serves a keyboard-only session: "grant" starts it, "refuse" refuses
// Start (the user or the desktop said no). Prints "called <method>" and "key <code> <state>".
// A portal session: an object of its own on the bus until it is closed.
class FakeSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    FakeSession(QString path, QString token, QObject* parent)
        : QObject(parent), path(std::move(path)), m_token(std::move(token)) {
        QDBusConnection::sessionBus().registerObject(this->path, this, QDBusConnection::ExportAllSlots);
    }

    const QString path;

public Q_SLOTS:
    void Close() {
        std::printf("closed %s\n", qPrintable(m_token));
        std::fflush(stdout);
        QDBusConnection::sessionBus().unregisterObject(path);
        deleteLater();
    }

private:
    QString m_token;
};

class FakeRemoteDesktop : public FakePortalRequests {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)

public:
    static constexpr int slowUserAnswerMs = 15000;
    QString desktop;
    QString session;

    uint version() const { return desktop == u"persist" ? 2 : 1; }
    uint availableDeviceTypes() const { return 7; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString token = options.value(QStringLiteral("session_handle_token")).toString();
        std::printf("called CreateSession %s\n", qPrintable(token));
        std::fflush(stdout);
        if (const std::optional<QDBusObjectPath> notReadyAnswer = notReady(options))
            return *notReadyAnswer;
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(senderElement(), token);
        // The handle of a session still open is not given again.
        if (QDBusConnection::sessionBus().objectRegisteredAt(path))
            return answer(options, 2, {});
        session = path;
        ++m_sessions;
        new FakeSession(path, token, this);
        m_started = false;
        return answer(options, 0, {{QStringLiteral("session_handle"), session}});
    }
    QDBusObjectPath SelectDevices(const QDBusObjectPath& handle, const QVariantMap& options) {
        said("SelectDevices");
        const bool keyboard = handle.path() == session && options.value(QStringLiteral("types")).toUInt() == 1;
        m_persist = options.value(QStringLiteral("persist_mode")).toUInt() == 2;
        // A token is good once: the permission it restores is handed on to the token Start gives.
        m_restored = m_persist && m_tokens.remove(options.value(QStringLiteral("restore_token")).toString());
        return answer(options, keyboard ? 0u : 2u, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath& handle, const QString&, const QVariantMap& options) {
        said("Start");
        const bool first = m_starts++ == 0;
        if (desktop == u"mute" || (desktop == u"mute-once" && first))
            return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                       .arg(senderElement(), options.value(QStringLiteral("handle_token")).toString()));
        m_started = (desktop == u"grant" || desktop == u"mute-once" || desktop == u"refuse-first-keys" ||
                     desktop == u"slow-user" || desktop == u"persist") &&
                    handle.path() == session;
        QVariantMap results{{QStringLiteral("devices"), m_started ? 1u : 0u}};
        if (desktop == u"persist" && m_started) {
            if (!m_restored) {
                std::puts("asked");
                std::fflush(stdout);
            }
            if (m_persist) {
                const QString token = QString::number(++m_tokenCount);
                m_tokens.insert(token);
                results.insert(QStringLiteral("restore_token"), token);
                std::printf("restore_token %s\n", qPrintable(token));
                std::fflush(stdout);
            }
        }
        // The user takes their time over the desktop's dialog: longer than a portal takes to answer
        // the other requests by itself.
        const int afterMs = desktop == u"slow-user" && first ? slowUserAnswerMs : 20;
        return answer(options, m_started ? 0u : 2u, results, afterMs);
    }
    void NotifyKeyboardKeycode(const QDBusObjectPath& handle, const QVariantMap&, int keycode, uint state) {
        if (m_orphaned.contains(handle.path())) {
            // The portal passes the key on without waiting, and no backend knows the session.
            std::printf("dropped key %d %u\n", keycode, state);
            std::fflush(stdout);
            return;
        }
        if (!m_started || handle.path() != session || (desktop == u"refuse-first-keys" && m_sessions == 1)) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("session not started"));
            return;
        }
        // As the desktop's portal does, each call is handled apart: the first key's takes a while,
        // and a key sent before it was answered is handled meanwhile, so it overtakes it.
        if (m_keyPending) {
            printKey(keycode, state);
            return;
        }
        m_keyPending = true;
        setDelayedReply(true);
        QTimer::singleShot(50, this, [this, reply = message().createReply(), keycode, state] {
            printKey(keycode, state);
            m_keyPending = false;
            QDBusConnection::sessionBus().send(reply);
        });
    }

    // The backend that held the session ended: the portal still knows it, nothing serves it.
    void backendEnded() {
        if (!session.isEmpty())
            m_orphaned.insert(session);
        m_started = false;
    }

private:
    static void printKey(int keycode, uint state) {
        std::printf("key %d %u\n", keycode, state);
        std::fflush(stdout);
    }

    bool m_started = false;
    bool m_keyPending = false;
    bool m_persist = false;
    bool m_restored = false;
    QSet<QString> m_tokens;
    QSet<QString> m_orphaned;
    int m_tokenCount = 0;
    int m_starts = 0;
    int m_sessions = 0;
};

int remoteDesktop(const QString& desktop) {
    static FakeRemoteDesktop portal;
    portal.desktop = desktop;
    g_backend.onEnd = [] { portal.backendEnded(); };
    return servePortal(&portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties,
                       [](const QByteArray&) {});
}

int shortcuts(QString desktop) {
    if (g_activated && desktop.startsWith(u"slow-")) {
        // A portal the bus starts at a login under load, which comes on the bus only after seconds.
        desktop = desktop.mid(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(slowStartMs));
    }
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    static FakeGlobalShortcuts portal;
    portal.desktop = desktop;
    if (desktop == u"gnome" || desktop == u"gnome48" || desktop == u"plasma6")
        portal.serveRegistry();
    // The desktop keeps the key it bound; the session that received its presses is gone.
    g_backend.onEnd = [] { portal.session.clear(); };
    return servePortal(
        &portal,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties | QDBusConnection::ExportAdaptors,
        [](const QByteArray& line) {
            const QString command = QString::fromUtf8(line);
            if ((command == u"grant" || command == u"decline") && portal.answerDialog) {
                std::exchange(portal.answerDialog, {})(command == u"grant");
            } else if ((command == u"press" || command == u"release") && !portal.session.isEmpty()) {
                portal.send(command == u"press" ? QStringLiteral("Activated") : QStringLiteral("Deactivated"),
                            {QVariant::fromValue(QDBusObjectPath(portal.session)),
                             PortalGlobalHotKeyService::shortcutId, QVariant::fromValue(qulonglong(1)), QVariantMap()},
                            DesktopPortal::path);
            } else if (command.startsWith(u"change ")) {
                for (Shortcut& shortcut : portal.bound)
                    shortcut.properties.insert(QStringLiteral("trigger_description"), command.mid(7));
                portal.send(QStringLiteral("ShortcutsChanged"),
                            {QVariant::fromValue(QDBusObjectPath(portal.session)), QVariant::fromValue(portal.bound)},
                            DesktopPortal::path);
            }
        });
}

// The parts of a Secret Service that an unlock takes (the Service, its locked collection and the
// prompt), as another keyring than gnome-keyring serves them: Prompt.Dismiss ends the prompt.
class PromptingSecretService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
    Q_PROPERTY(QList<QDBusObjectPath> Collections READ collections)

public:
    static inline const QString collection = QStringLiteral("/org/freedesktop/secrets/collection/login");
    static inline const QString prompt = QStringLiteral("/org/freedesktop/secrets/prompt/p1");
    QList<QDBusObjectPath> collections() const { return {QDBusObjectPath(collection)}; }

public Q_SLOTS:
    QDBusVariant OpenSession(const QString& algorithm, const QDBusVariant&, QDBusObjectPath& result) {
        // Secrets travel in the plain: libsecret asks for it once its encrypted form is refused.
        if (algorithm != u"plain") {
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("only plain"));
            return {};
        }
        result = QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1"));
        return QDBusVariant(QString());
    }
    QDBusObjectPath ReadAlias(const QString&) { return QDBusObjectPath(collection); }
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString>&, QList<QDBusObjectPath>& locked) {
        locked.clear();
        return {};
    }
    QList<QDBusObjectPath> Unlock(const QList<QDBusObjectPath>&, QDBusObjectPath& promptPath) {
        promptPath = QDBusObjectPath(prompt);
        return {};
    }
};

class LockedSecretCollection : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Collection")
    Q_PROPERTY(QList<QDBusObjectPath> Items READ items)
    Q_PROPERTY(QString Label READ label)
    Q_PROPERTY(bool Locked READ locked)
    Q_PROPERTY(qulonglong Created READ created)
    Q_PROPERTY(qulonglong Modified READ created)

public:
    QList<QDBusObjectPath> items() const { return {}; }
    QString label() const { return QStringLiteral("Login"); }
    bool locked() const { return true; }
    qulonglong created() const { return 0; }
};

class UserPrompt : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Prompt")

public Q_SLOTS:
    void Prompt(const QString&) {
        std::puts("prompted");
        std::fflush(stdout);
    }
    void Dismiss() {
        std::puts("dismissed");
        std::fflush(stdout);
        QDBusMessage completed =
            QDBusMessage::createSignal(PromptingSecretService::prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                                       QStringLiteral("Completed"));
        completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>())));
        QDBusConnection::sessionBus().send(completed);
    }
};

int promptingSecrets() {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    static PromptingSecretService service;
    static LockedSecretCollection collection;
    static UserPrompt prompt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto flags = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/secrets"), &service, flags) ||
        !bus.registerObject(PromptingSecretService::collection, &collection, flags) ||
        !bus.registerObject(PromptingSecretService::prompt, &prompt, flags) ||
        !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

int ownSecrets() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return 2;
    std::puts("ready");
    std::fflush(stdout);
    ::raise(SIGSTOP);
    return 0;
}

const char* failureWord(const SecretStore::Error& error) {
    return error.kind == SecretStore::Error::Kind::locked ? "locked" : "unavailable";
}

int readSecret(const QString& account, int timeoutMs, int unlockTimeoutMs, int reads) {
    LibsecretSecretStore store(timeoutMs, unlockTimeoutMs);
    for (int i = 0; i < reads; ++i) {
        const auto result = store.read(account);
        if (!result)
            std::puts(failureWord(result.error()));
        else if (result.value())
            std::printf("found:%s\n", result.value()->toUtf8().constData());
        else
            std::puts("missing");
        std::fflush(stdout);
    }
    return 0;
}

int writeSecret(const QString& account, const QString& secret) {
    LibsecretSecretStore store;
    const auto result = store.write(account, secret);
    std::puts(result ? "stored" : failureWord(result.error()));
    return 0;
}

// A job of the standard store's that reaches the keyring only after the exit has destroyed the
// settings the store notes what waits in: it waits for a handler the exit runs after them, which
// then waits for the job and prints "ended" (or "still running").
std::atomic<bool> g_exiting{false};

int writeAtExit(const QString& account) {
    // Registered before the settings are made: the exit runs it after it has destroyed them.
    std::atexit([] {
        g_exiting = true;
        for (int i = 0; i < 2000 && SecretStore::standard().unfinishedJobs() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::puts(SecretStore::standard().unfinishedJobs() == 0 ? "ended" : "still running");
        std::fflush(stdout);
    });
    SecretStore::standard().inBackground<bool>([account](SecretStore& secrets) {
        while (!g_exiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return secrets.write(account, QStringLiteral("sk-at-exit")).hasValue();
    });
    return 0;
}

// A store's write still waiting for the keyring when the process exits: the exit goes on, destroying
// Qt's and the application's objects, and the write ends past its limit after that. A handler the
// exit runs last waits for it.
std::atomic<bool> g_writeEnded{false};

int exitWhileBlocked(const QString& account) {
    // Registered before anything else: the exit runs it last.
    std::atexit([] {
        for (int i = 0; i < 2000 && !g_writeEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // What the store's threads do after the write.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::puts(g_writeEnded ? "ended" : "still running");
        std::fflush(stdout);
    });
    auto* store = new LibsecretSecretStore(500, 1000);
    store->inBackground<bool>([account](SecretStore& secrets) {
        const bool stored = secrets.write(account, QStringLiteral("sk-blocked")).hasValue();
        g_writeEnded = true;
        return stored;
    });
    // The write waits for its call past the limit.
    while (store->unfinishedJobs() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::fputs("exiting\n", stderr);
    std::fflush(stderr);
    return 0;
}

int portal(uint initial) {
    static FakePortalSettings settings;
    settings.value = initial;
    return servePortal(&settings, QDBusConnection::ExportAllSlots, [](const QByteArray& line) {
        settings.value = line.toUInt();
        QDBusMessage signal = QDBusMessage::createSignal(
            DesktopPortal::path, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(settings.value));
        QDBusConnection::sessionBus().send(signal);
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--activated")); at > 0 && at + 1 < args.size()) {
        g_activated = std::freopen(args[at + 1].toLocal8Bit().constData(), "a", stdout) != nullptr;
        args.remove(at, 2);
    }
    if (args.size() >= 2 && args[1] == u"own-secrets")
        return ownSecrets();
    if (args.size() >= 2 && args[1] == u"prompting-secrets")
        return promptingSecrets();
    if (args.size() >= 4 && args[1] == u"read-secret")
        return readSecret(args[2], args[3].toInt(), args.size() >= 5 ? args[4].toInt() : 60000,
                          args.size() >= 6 ? args[5].toInt() : 1);
    if (args.size() >= 4 && args[1] == u"write-secret")
        return writeSecret(args[2], args[3]);
    if (args.size() >= 3 && args[1] == u"write-at-exit")
        return writeAtExit(args[2]);
    if (args.size() >= 3 && args[1] == u"exit-while-blocked")
        return exitWhileBlocked(args[2]);
    if (args.size() >= 3 && args[1] == u"portal")
        return portal(args[2].toUInt());
    if (args.size() >= 3 && args[1] == u"shortcuts")
        return shortcuts(args[2]);
    if (args.size() >= 3 && args[1] == u"remote-desktop")
        return remoteDesktop(args[2]);
    return 1;
}

#include "PlatformTestPeer.moc"
