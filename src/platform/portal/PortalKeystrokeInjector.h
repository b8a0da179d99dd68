#pragma once

#include "platform/KeystrokeInjector.h"
#include "platform/portal/PortalRequestCall.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>

// Keystrokes through the desktop portal's RemoteDesktop interface, for a Wayland session, where
// XTest keys never reach a native window. A keyboard-only session (no screen is shared) is made
// on the first paste: CreateSession, SelectDevices (keyboard), Start; the desktop may ask the
// user or only notify. The session is kept for later pastes; a refusal, a closed session, a
// request left unanswered past its deadline, keys the portal refused or a portal that ended is
// given up (closed where the portal may still hold it), so the next paste asks again in a session
// of its own. Pastes are typed one after the other, never interleaved. GUI thread.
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
    ~PortalKeystrokeInjector() override;

    // Only with a started session: the keys need the session the asynchronous form makes.
    bool postPasteChord(PasteKeys::Chord chord) override;
    void postPasteChordAsync(PasteKeys::Chord chord, Completion done) override;
    // Makes the session now when there is none.
    void prepareAsync(Completion ready) override;

    // Linux input event codes of the paste keys.
    static constexpr uint leftControlKeycode = 29;
    static constexpr uint vKeycode = 47;
    static constexpr uint leftShiftKeycode = 42;
    static constexpr uint insertKeycode = 110;
    // The session handle tokens: this, "_" and the session's number in the run.
    static inline const QString sessionToken = QStringLiteral("zumvel_keys");

private Q_SLOTS:
    void onSessionClosed();

private:
    enum class Step { idle, creating, selecting, starting, started };

    void call(Step step, const QString& method, const QList<QVariant>& arguments);
    void onResponse(uint response, const QVariantMap& results);
    void onPortalGone();
    struct Paste {
        Completion done;
        bool again = false;  // tried before, in a session the portal did not know
        PasteKeys::Chord chord = PasteKeys::Chord::controlV;
    };
    struct Typed {
        QString failed;  // why the portal refused a key; empty when it took them all
        bool firstKeyRefused = false;
    };
    // Types the first waiting paste unless one is being typed; the next follows once it is done.
    void pasteNext();
    void typedPaste(const Paste& paste, const Typed& typed);
    static QCoro::Task<Typed> typeChord(QDBusConnection bus, QString session, PasteKeys::Chord chord);
    void finish(bool started, const QString& why = {});
    void closeSession();
    void forgetSession();

    QDBusConnection m_bus;
    Timing m_timing;
    PortalRequestCall m_request;
    Step m_step = Step::idle;
    QString m_session;
    int m_sessions = 0;
    // Waiting for the session to start.
    QList<Completion> m_waiting;
    // Waiting for their keys, in order, while another paste's keys are sent.
    QList<Paste> m_pastes;
    bool m_typing = false;
};
