#pragma once

#include "platform/KeystrokeInjector.h"
#include "platform/portal/PortalRequestCall.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

// Keystrokes through the desktop portal's RemoteDesktop interface, for a Wayland session, where
// XTest keys never reach a native window. A keyboard-only session (no screen is shared) is made
// on the first paste: CreateSession, SelectDevices (keyboard), Start; the desktop may ask the
// user or only notify. The session is kept for later pastes; a refusal, a closed session, a
// request left unanswered past its deadline, keys the portal refused or a portal that ended is
// given up (closed where the portal may still hold it), so the next paste asks again in a session
// of its own. The desktop's backend behind the portal holds the session too: when it ends, the
// portal still takes keys for the session and drops them, so the session is given up then as well,
// and a paste whose keys were under way is told as not sent. Pastes are typed one after the other,
// never interleaved. GUI thread.
//
// With a settings store, the user's permission is kept across starts where the portal can keep it
// (RemoteDesktop version 2 and later): the session asks for it to persist, the token the desktop
// gives for it is stored, and the next session hands it back, so the desktop does not ask again.
// Each token is good once; the one each start gives replaces the one before.
class SettingsStore;

class PortalKeystrokeInjector : public QObject, public KeystrokeInjector {
    Q_OBJECT

public:
    struct Timing {
        // For CreateSession and SelectDevices, which a desktop answers without asking anyone.
        std::chrono::milliseconds answerDeadline{10000};
        // For Start, which may wait for the user to answer the desktop's dialog.
        std::chrono::milliseconds userAnswerDeadline{60000};
    };

    explicit PortalKeystrokeInjector(QDBusConnection bus, QObject* parent = nullptr);
    PortalKeystrokeInjector(QDBusConnection bus, Timing timing, QObject* parent = nullptr);
    // `permissions` keeps the desktop's token for the user's permission (none: asked each start).
    PortalKeystrokeInjector(QDBusConnection bus, SettingsStore* permissions, Timing timing, QObject* parent = nullptr);
    ~PortalKeystrokeInjector() override;

    // Only with a started session: the keys need the session the asynchronous form makes.
    bool postPasteKeys(const PasteKeys& keys) override;
    void postPasteKeysAsync(const PasteKeys& keys, Completion done) override;
    // Makes the session now when there is none.
    void prepareAsync(Completion ready) override;

    // The Linux input event code of the key that types `key` on the compositor's keyboard with the
    // layout in force, as the portal's keyboard sends it; for a window that takes a shortcut's letter
    // from the first layout (`takesFirstLayoutsV`), the first layout's where the layout in force has
    // none. None where no key of the keyboard types it for the window, or where the layout cannot be
    // told: no keys are sent then. Without it, the US layout's codes are sent.
    using LayoutKeycode = std::function<std::optional<uint>(PasteKeys::Key key, bool takesFirstLayoutsV)>;
    void setLayoutKeycode(LayoutKeycode keycodeOf) { m_layoutKeycode = std::move(keycodeOf); }

    // Linux input event codes of the paste keys on a US layout.
    static constexpr uint leftControlKeycode = 29;
    static constexpr uint vKeycode = 47;
    static constexpr uint leftShiftKeycode = 42;
    static constexpr uint insertKeycode = 110;
    // The session handle tokens: this, "_" and the session's number in the run.
    static inline const QString sessionToken = QStringLiteral("zumvel_keys");
    // Where the desktop's token for the kept permission is stored.
    static inline const QString restoreTokenKey = QStringLiteral("zumvel.keystrokes.portal.restore-token.v1");
    // The RemoteDesktop version from which a permission can be kept.
    static constexpr uint persistentVersion = 2;

    // Whether Start is awaited: the desktop may be showing its dialog asking the user.
    bool isAskingUser() const override { return m_askingUser; }
    void watchAskingUser(QObject* context, std::function<void(bool asking)> changed) override;

Q_SIGNALS:
    // The desktop may show, or has closed, its dialog: a window kept above others must not cover it.
    void askingUserChanged(bool asking);

private Q_SLOTS:
    void onSessionClosed();

private:
    enum class Step { idle, creating, selecting, starting, started };

    void call(Step step, const QString& method, const QList<QVariant>& arguments);
    void setAskingUser(bool asking);
    void onResponse(uint response, const QVariantMap& results);
    void onPortalGone();
    void onBackendOwnerChanged(const QString& service, const QString& oldOwner);
    // SelectDevices for the keyboard, asking the permission to persist where the portal can.
    void selectDevices();
    struct Paste {
        Completion done;
        bool again = false;  // tried before, in a session the portal did not know
        PasteKeys keys;
        int backendEnds = 0;  // the backend ends seen before its keys were sent
    };
    struct Typed {
        QString failed;  // why the portal refused a key; empty when it took them all
        bool firstKeyRefused = false;
    };
    // Types the first waiting paste unless one is being typed; the next follows once it is done.
    void pasteNext();
    void typedPaste(const Paste& paste, Typed typed);
    // The keys' codes, modifiers first: pressed in order, let go in the reverse order.
    static QCoro::Task<Typed> typeChord(QDBusConnection bus, QString session, QList<uint> keycodes);
    void finish(bool started, const QString& why = {});
    void closeSession();
    void forgetSession();

    QDBusConnection m_bus;
    Timing m_timing;
    SettingsStore* m_permissions = nullptr;
    LayoutKeycode m_layoutKeycode;
    bool m_persistent = false;  // the session asked for the permission to persist
    bool m_askingUser = false;
    PortalRequestCall m_request;
    Step m_step = Step::idle;
    QString m_session;
    int m_sessions = 0;
    // How many times a backend behind the portal ended.
    int m_backendEnds = 0;
    // Waiting for the session to start.
    QList<Completion> m_waiting;
    // Waiting for their keys, in order, while another paste's keys are sent.
    QList<Paste> m_pastes;
    bool m_typing = false;
};
