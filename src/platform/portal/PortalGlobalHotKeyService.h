#pragma once

#include "platform/GlobalHotKeyService.h"
#include "platform/portal/PortalRequestCall.h"

#include <QDBusConnection>
#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusArgument;
class QDBusMessage;
class QDBusObjectPath;
class QTimer;

// The hot key through the desktop portal's GlobalShortcuts interface, for Wayland sessions, where
// a grab on Xwayland sees no key typed into a native window. The desktop binds the key, decides
// it (the user changes it in the system's shortcut settings) and names the trigger in force; the
// application only proposes a trigger. While the desktop holds the key the compositor takes it,
// so an X11 grab of the same key never fires as well.
//
// One session per run, with a fixed session handle token: the desktop keeps a binding under the
// application and that token, so the key comes back at every start (a new token each run binds
// nothing while the trigger still reads as bound). Plasma 5.27 binds the shortcuts passed to
// CreateSession, and its BindShortcuts opens the system's shortcut settings; newer desktops bind in
// BindShortcuts. So the session is created with the shortcut, listed, and BindShortcuts is asked
// only when the listing has the shortcut without a trigger.
//
// Plasma 5.27's portal names the trigger it was asked for even when the key is another program's
// and it bound nothing, so the desktop's own word is asked where it is given (the binding check,
// kglobalaccel on Plasma): with no key there the registration fails as taken, naming the desktop's
// shortcut that holds it.
//
// GNOME (48) asks the user before it binds: while BindShortcuts waits on its dialog the consent
// reads as asking, and a user who declined leaves the key to the fallback, consent declined, until
// another key is chosen, which asks again in a new session (GNOME refuses a second bind in one).
// GNOME 48.0's portal answers every bind request as failed (2): when the user added the key, it has
// announced the keys it grabbed (ShortcutsChanged) just before, and those stand; with nothing
// announced, a request that had the desktop asking was a dialog closed, a decline. A key chosen
// while the session exists is proposed to the desktop again (BindShortcuts with the new preferred
// trigger; in a new session where the desktop refuses a second bind in one). A desktop that binds
// nothing for the shortcut (Plasma 6 keeps a shortcut it once knew without a key for good) is said
// to hold no key.
// Plasma's portal keeps the key it stored for a shortcut it knows whatever trigger is preferred, so
// where the desktop lets the key be given where it keeps its shortcuts (the key assignment,
// kglobalaccel on Plasma), a key the user picks in the application is given there too once the
// desktop has answered the proposal, and the trigger then in force is listed again.
//
// Plasma 6's portal, once it knows the application's id (an installed copy), names the shortcut's
// component after the id, which kglobalaccel never makes (the id ends in ".desktop"): the portal
// still names the trigger, and no press ever comes. Where the desktop says so (the shortcut check),
// the key goes to the shortcut store (kglobalaccel's own shortcut of the application's) for the rest
// of the run.
//
// The session ends with the portal's process (a crash, an upgrade) or its Closed signal; the
// session is then created again with the same token, so the desktop's binding comes back. A portal
// that ended is not started again by anything until a program calls it: unless it is back within
// bringBackAfter, the service's own call starts it. The desktop's backend behind the portal
// (xdg-desktop-portal-kde) holds the session as well: when it ends, the portal keeps the session
// and says nothing, and no press comes through it again; the session is then created again in the
// same way, whichever backend ended, and the call starts a backend where none came back by itself.
//
// When the portal refuses or fails, the fallback service (the X11 grab) holds the key instead. A
// backend the bus has just started (after one ended, or at a login) may refuse the session, or not
// answer it, until it is ready: unless the user said no, the session is made again after each of
// retryDelays, the grab holding the key meanwhile, and the portal takes the key back once it
// answers. A desktop still not answering then is waited for, not given up on: a portal or backend
// that hangs may come back by itself (a frozen process resumed, a start that took a minute), so the
// session is made again every waitingRetryDelay, and at once whenever the portal or a backend
// behind it starts again (a restart starts the tries over). Only a dialog of the desktop's that its
// user left unanswered is not brought up again by the clock. Meanwhile the service says it waits
// for the desktop (isWaitingForDesktop), and the user's no is never asked again but for another key.
// GUI thread.
class PortalGlobalHotKeyService : public GlobalHotKeyService {
    Q_OBJECT

public:
    struct Shortcut {
        QString id;
        QVariantMap properties;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;
    };

    // Whether the desktop holds no key for the shortcut although the portal named a trigger, and
    // which of the desktop's shortcuts holds the key then (empty when none); none when the desktop
    // holds it or does not say in time.
    using BindingCheck = std::function<QCoro::Task<std::optional<QString>>(QDBusConnection bus, quint32 keyCode,
                                                                           quint32 carbonModifiers)>;
    // Gives the shortcut the key where the desktop keeps its shortcuts; whether it holds it then.
    using KeyAssignment =
        std::function<QCoro::Task<bool>(QDBusConnection bus, quint32 keyCode, quint32 carbonModifiers)>;
    // Whether the desktop made the shortcut the portal names a trigger for; none when it does not say
    // in time. Asked on the session's connection, whose id the portal may know.
    using ShortcutMade = std::function<QCoro::Task<std::optional<bool>>(QDBusConnection bus)>;

    // `description` names the shortcut in the desktop's shortcut settings; without `bindingCheck`
    // the portal's word stands.
    PortalGlobalHotKeyService(QDBusConnection bus, std::unique_ptr<GlobalHotKeyService> fallback, QString description,
                              BindingCheck bindingCheck = {}, QObject* parent = nullptr);
    ~PortalGlobalHotKeyService() override;

    // Whether the bus has a desktop portal that offers GlobalShortcuts (it says its version);
    // awaited, as every call here.
    static QCoro::Task<bool> isOffered(QDBusConnection bus);
    // A hot key in the portal's trigger syntax ("ALT+space", "CTRL+LOGO+z"); empty for a key
    // without a name.
    static QString portalTrigger(quint32 keyCode, quint32 carbonModifiers);

    Expected<void, Error> startListening() override;
    Expected<void, Error> registerHotKey(HotKeyIdentifier identifier, quint32 keyCode,
                                         quint32 carbonModifiers) override;
    void unregisterHotKey(HotKeyIdentifier identifier) override;
    bool isKeyDecidedByDesktop() const override { return portalHolds(); }
    // Where the portal refused, the fallback's word: an X11 grab on Xwayland sees no key typed into
    // a native window.
    bool isLimitedToX11Windows() const override {
        return !portalHolds() && holder() && holder()->isLimitedToX11Windows();
    }
    bool isWaitingForDesktop() const override { return m_retrying; }
    QString desktopTrigger() const override { return portalHolds() ? m_trigger : QString(); }
    DesktopConsent desktopConsent() const override { return m_consent; }
    // The portal tells each release (Deactivated); where it does not hold the key, what holds it says.
    bool tellsReleases() const override { return portalHolds() || (holder() && holder()->tellsReleases()); }
    // The address of the bus the service was given, when it is not the session bus (a bus of its
    // own): the connections made after the portal restarted go there too.
    void setBusAddress(QString address) { m_busAddress = std::move(address); }
    // Where the desktop lets a key be given to the shortcut beside its portal (Plasma); without it
    // a key picked later is only proposed.
    void setKeyAssignment(KeyAssignment assignment) { m_keyAssignment = std::move(assignment); }
    // Where the desktop's portal names a trigger for a shortcut the desktop never made (Plasma 6 with
    // the application's id known: see DesktopKeyBindings::kdeHasPortalComponent), the key goes to
    // `store`, which holds it where the desktop keeps its shortcuts, for the rest of the run.
    void setShortcutStore(ShortcutMade made, std::unique_ptr<GlobalHotKeyService> store);

    // How long BindShortcuts may take before it counts as the desktop asking the user.
    static constexpr std::chrono::milliseconds askingAfter{400};
    // How long a portal that ended may take to come back by itself before the service calls it.
    static constexpr std::chrono::milliseconds bringBackAfter{300};
    // How long the requests no user answers (CreateSession, ListShortcuts) may take: a backend
    // still coming up may take them and never answer.
    static constexpr std::chrono::milliseconds answerDeadline{5000};
    // The waits before each new try of a session the desktop refused or left unanswered. A backend
    // the bus starts is mostly ready within a few hundred milliseconds, so the first try comes soon;
    // doubling, the tries cover about 8 s of a backend slow to come up under a login's load without
    // calling it often.
    static constexpr std::array<std::chrono::milliseconds, 5> retryDelays{
        std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
        std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};
    // The wait between the tries once those are spent, for as long as the desktop does not answer:
    // a user whose desktop recovers by itself has the key over every window again within half a
    // minute, and a desktop that never answers is asked twice a minute, a call it takes no time to
    // refuse. A portal or backend that starts again is tried at once, whatever this says.
    static constexpr std::chrono::milliseconds waitingRetryDelay{30000};
    // The waits above, which tests shorten.
    struct Timing {
        std::chrono::milliseconds answerDeadline = PortalGlobalHotKeyService::answerDeadline;
        std::vector<std::chrono::milliseconds> retryDelays{PortalGlobalHotKeyService::retryDelays.begin(),
                                                           PortalGlobalHotKeyService::retryDelays.end()};
        std::chrono::milliseconds waitingRetryDelay = PortalGlobalHotKeyService::waitingRetryDelay;
    };
    void setTiming(Timing timing) { m_timing = std::move(timing); }

    // The shortcut's id in the session, and the session handle token.
    static inline const QString shortcutId = QStringLiteral("toggle-panel");
    static inline const QString sessionToken = QStringLiteral("zumvel_panel");

private Q_SLOTS:
    // Activated(o session, s id, t timestamp, a{sv} options)
    void onActivated(const QDBusMessage& message);
    // Deactivated(o session, s id, t timestamp, a{sv} options): the shortcut's keys came up.
    void onDeactivated(const QDBusMessage& message);
    // ShortcutsChanged(o session, a(sa{sv}) shortcuts)
    void onShortcutsChanged(const QDBusMessage& message);
    // Closed(a{sv} details) of the session object
    void onSessionClosed();
    void onPortalOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    void onBackendOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    enum class Step { idle, creating, listing, binding, bound, relisting, failed };

    void createSession();
    void proposeKey();
    Expected<void, Error> registerWithFallback();
    void call(Step step, const QString& method, const QList<QVariant>& arguments);
    void onResponse(uint response, const QVariantMap& results);
    void handleShortcuts(const QList<Shortcut>& shortcuts, bool mayBind);
    void bindShortcuts();
    void assignKey();
    // The desktop refused or did not answer (not the user): the session is made again later, the
    // fallback holding the key meanwhile, or, after the last try, fail.
    void refused(const QString& why);
    // The portal is left for the rest of the run.
    void fail(const QString& why);
    // The fallback takes the key while the portal does not hold it; tells the outcome.
    void holdWithFallback();
    // The portal holds the key again after tries: the fallback lets it go.
    void takeBack();
    // Forgets the request awaited and what it was for.
    void dropRequest();
    // A new session on a connection of its own (restartSession without its checks).
    void newSession();
    void settle(const QString& trigger);
    void settled(const QString& trigger, const std::optional<QString>& holder);
    void restartSession(const QString& why);
    void useStore(const QString& trigger);
    void leavePortal(bool toStore);
    void followSession(bool follow);
    bool followPortal(bool follow);
    void makeRequest();
    QList<Shortcut> wanted() const;
    // What holds the key instead of the portal: the store, or the fallback.
    GlobalHotKeyService* holder() const { return m_usingStore ? m_store.get() : m_fallback.get(); }
    bool portalHolds() const { return !m_usingFallback && !m_retrying; }
    // The fallback holds the key for the tries, and no request is under way: the next try waits
    // for its time, or, after a dialog left unanswered, for the desktop's portal to start again.
    bool betweenTries() const { return m_retrying && m_step == Step::failed; }

    QDBusConnection m_bus;
    Timing m_timing;
    std::unique_ptr<GlobalHotKeyService> m_fallback;
    QString m_description;
    BindingCheck m_bindingCheck;
    KeyAssignment m_keyAssignment;
    ShortcutMade m_shortcutMade;
    std::unique_ptr<GlobalHotKeyService> m_store;
    // The store holds the key (m_usingFallback too: the portal's session is left).
    bool m_usingStore = false;
    // The bus of the session: after the portal restarted, a connection of its own with a new
    // unique name, since the desktop's backend may keep the dead session's object under the old
    // name's session handle and refuse to create it again.
    QDBusConnection m_sessionBus;
    QString m_ownConnection;
    QString m_busAddress;
    int m_connections = 0;
    std::unique_ptr<PortalRequestCall> m_request;
    Step m_step = Step::idle;
    QString m_session;
    QString m_trigger;
    QString m_preferredTrigger;
    std::optional<HotKeyIdentifier> m_identifier;
    quint32 m_keyCode = 0;
    quint32 m_modifiers = 0;
    bool m_listening = false;
    bool m_usingFallback = false;
    // The fallback holds the key while the session is tried again; the tries made so far.
    bool m_retrying = false;
    std::size_t m_retries = 0;
    // What the fallback answered when it took the key for the tries.
    std::optional<Error> m_fallbackError;
    bool m_followingSession = false;
    // Another key was chosen while the desktop was still answering for the one before, or while the
    // session was tried again.
    bool m_proposeAgain = false;
    // The shortcuts the desktop announced (ShortcutsChanged) while a bind request waited for its
    // answer.
    std::optional<QList<Shortcut>> m_announced;
    // Whether the bind request waiting is one in a session whose shortcut was bound before.
    bool m_bindInBoundSession = false;
    // The binding under way proposes a key the user picked while the session existed.
    bool m_keyPicked = false;
    DesktopConsent m_consent = DesktopConsent::notAsked;
    QTimer* m_asking;
    QTimer* m_bringBack;
    QTimer* m_retry;
    // Counts the settles: only the latest one's check of kglobalaccel counts.
    quint64 m_settles = 0;
};

Q_DECLARE_METATYPE(PortalGlobalHotKeyService::Shortcut)

// The portal's (sa{sv}) of one shortcut.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalGlobalHotKeyService::Shortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalGlobalHotKeyService::Shortcut& shortcut);
