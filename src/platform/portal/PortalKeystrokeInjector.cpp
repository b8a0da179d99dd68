#include "platform/portal/PortalKeystrokeInjector.h"

#include "platform/core/AppLog.h"
#include "platform/core/SettingsStore.h"
#include "platform/dbus/DBusCall.h"
#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QPointer>

#include <span>
#include <utility>

namespace {

constexpr QStringView kTag = u"Keystrokes";
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// How long the call of one paste key may take before the paste counts as failed.
constexpr std::chrono::milliseconds kCallTimeout{10000};
constexpr uint kKeyboard = 1;

uint keycodeOf(PasteKeys::Key key) {
    switch (key) {
        case PasteKeys::Key::control:
            return PortalKeystrokeInjector::leftControlKeycode;
        case PasteKeys::Key::shift:
            return PortalKeystrokeInjector::leftShiftKeycode;
        case PasteKeys::Key::v:
            return PortalKeystrokeInjector::vKeycode;
        case PasteKeys::Key::insert:
            return PortalKeystrokeInjector::insertKeycode;
    }
    return 0;
}

QLatin1StringView keyName(PasteKeys::Key key) {
    switch (key) {
        case PasteKeys::Key::control:
            return QLatin1StringView("Control");
        case PasteKeys::Key::shift:
            return QLatin1StringView("Shift");
        case PasteKeys::Key::v:
            return QLatin1StringView("V");
        case PasteKeys::Key::insert:
            return QLatin1StringView("Insert");
    }
    return {};
}

}  // namespace

PortalKeystrokeInjector::PortalKeystrokeInjector(QDBusConnection bus, QObject* parent)
    : PortalKeystrokeInjector(std::move(bus), Timing(), parent) {}

PortalKeystrokeInjector::PortalKeystrokeInjector(QDBusConnection bus, Timing timing, QObject* parent)
    : PortalKeystrokeInjector(std::move(bus), nullptr, timing, parent) {}

PortalKeystrokeInjector::PortalKeystrokeInjector(QDBusConnection bus, SettingsStore* permissions, Timing timing,
                                                 QObject* parent)
    : QObject(parent),
      m_bus(std::move(bus)),
      m_timing(timing),
      m_permissions(permissions),
      m_request(m_bus, kInterface, QStringLiteral("zumvel_keys_")) {
    connect(&m_request, &PortalRequestCall::answered, this, &PortalKeystrokeInjector::onResponse);
    connect(&m_request, &PortalRequestCall::failed, this, [this](const QString& why) { finish(false, why); });
    connect(&m_request, &PortalRequestCall::portalOwnerChanged, this, &PortalKeystrokeInjector::onPortalGone);
    connect(DesktopPortal::watchBackends(m_bus, this), &QDBusServiceWatcher::serviceOwnerChanged, this,
            &PortalKeystrokeInjector::onBackendOwnerChanged);
}

PortalKeystrokeInjector::~PortalKeystrokeInjector() {
    if (!m_session.isEmpty() && m_bus.isConnected()) {
        m_bus.asyncCall(QDBusMessage::createMethodCall(PortalRequest::service, m_session, kSessionInterface,
                                                       QStringLiteral("Close")));
    }
}

bool PortalKeystrokeInjector::postPasteKeys(const PasteKeys& keys) {
    if (m_step != Step::started)
        return false;
    m_pastes.append(Paste{{}, false, keys});
    pasteNext();
    return true;
}

void PortalKeystrokeInjector::postPasteKeysAsync(const PasteKeys& keys, Completion done) {
    prepareAsync([this, keys, done = std::move(done)](bool started) {
        if (!started) {
            if (done)
                done(false);
            return;
        }
        m_pastes.append(Paste{done, false, keys});
        pasteNext();
    });
}

void PortalKeystrokeInjector::prepareAsync(Completion ready) {
    if (m_step == Step::started) {
        ready(true);
        return;
    }
    m_waiting.append(std::move(ready));
    if (m_step != Step::idle)
        return;
    if (!m_bus.isConnected()) {
        finish(false, QStringLiteral("no session bus"));
        return;
    }
    // A token of its own for each session: a session given up on may still be known to the portal
    // under its token until its Close has been handled.
    call(Step::creating, QStringLiteral("CreateSession"),
         {QVariantMap{{QStringLiteral("session_handle_token"), sessionToken + u'_' + QString::number(++m_sessions)}}});
}

void PortalKeystrokeInjector::call(Step step, const QString& method, const QList<QVariant>& arguments) {
    m_step = step;
    setAskingUser(step == Step::starting);
    m_request.call(method, arguments, step == Step::starting ? m_timing.userAnswerDeadline : m_timing.answerDeadline);
}

void PortalKeystrokeInjector::watchAskingUser(QObject* context, std::function<void(bool asking)> changed) {
    connect(this, &PortalKeystrokeInjector::askingUserChanged, context, std::move(changed));
}

void PortalKeystrokeInjector::setAskingUser(bool asking) {
    if (m_askingUser == asking)
        return;
    m_askingUser = asking;
    Q_EMIT askingUserChanged(asking);
}

void PortalKeystrokeInjector::onResponse(uint response, const QVariantMap& results) {
    if (response != 0) {
        finish(false, response == 1
                          ? QStringLiteral("the user declined remote keyboard input")
                          : QStringLiteral("the desktop refused remote keyboard input (response %1)").arg(response));
        return;
    }
    switch (m_step) {
        case Step::creating:
            m_session = PortalRequest::pathOf(results.value(QStringLiteral("session_handle")));
            if (m_session.isEmpty()) {
                finish(false, QStringLiteral("CreateSession gave no session"));
                return;
            }
            m_bus.connect(PortalRequest::service, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                          SLOT(onSessionClosed()));
            selectDevices();
            return;
        case Step::selecting:
            call(Step::starting, QStringLiteral("Start"),
                 {QVariant::fromValue(QDBusObjectPath(m_session)), QString(), QVariantMap()});
            return;
        case Step::starting:
            if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboard)) {
                finish(false, QStringLiteral("the desktop granted no keyboard"));
                return;
            }
            if (m_persistent) {
                // The token given is the one good for the next start; the one handed in is spent.
                const QString token = results.value(QStringLiteral("restore_token")).toString();
                if (token.isEmpty())
                    m_permissions->remove(restoreTokenKey);
                else
                    m_permissions->setValue(restoreTokenKey, token);
            }
            finish(true);
            return;
        case Step::idle:
        case Step::started:
            return;
    }
}

void PortalKeystrokeInjector::selectDevices() {
    m_step = Step::selecting;
    m_persistent = false;
    const auto select = [this] {
        QVariantMap options{{QStringLiteral("types"), kKeyboard}};
        if (m_persistent) {
            options.insert(QStringLiteral("persist_mode"), 2u);  // until the user revokes it
            const QString token = m_permissions->value(restoreTokenKey).toString();
            if (!token.isEmpty())
                options.insert(QStringLiteral("restore_token"), token);
        }
        call(Step::selecting, QStringLiteral("SelectDevices"),
             {QVariant::fromValue(QDBusObjectPath(m_session)), options});
    };
    if (!m_permissions) {
        select();
        return;
    }
    // A portal before version 2 knows no kept permission.
    [](QPointer<PortalKeystrokeInjector> self, QDBusConnection bus, int generation, Timing timing,
       auto select) -> QCoro::Task<void> {
        const std::optional<QVariant> version =
            co_await DBusCall::property(bus, PortalRequest::service, PortalRequest::path, kInterface,
                                        QStringLiteral("version"), timing.answerDeadline);
        if (!self || self->m_sessions != generation || self->m_step != Step::selecting)
            co_return;
        if (self->m_session.isEmpty()) {
            self->finish(false, QStringLiteral("the session ended before its devices were chosen"));
            co_return;
        }
        self->m_persistent = version && version->toUInt() >= persistentVersion;
        select();
    }(this, m_bus, m_sessions, m_timing, select);
}

void PortalKeystrokeInjector::onSessionClosed() {
    AppLog::info(kTag, QStringLiteral("the desktop closed the remote keyboard session"));
    forgetSession();
    if (m_step == Step::started)
        m_step = Step::idle;
}

void PortalKeystrokeInjector::onPortalGone() {
    // The session ended with the portal that held it; a portal started anew knows none.
    if (m_session.isEmpty())
        return;
    AppLog::info(kTag, QStringLiteral("the desktop portal ended or was restarted: the next paste makes a new remote "
                                      "keyboard session"));
    forgetSession();
    if (m_step == Step::started)
        m_step = Step::idle;
}

void PortalKeystrokeInjector::onBackendOwnerChanged(const QString& service, const QString& oldOwner) {
    // A backend the bus started: it holds nothing of this application's yet.
    if (oldOwner.isEmpty())
        return;
    ++m_backendEnds;
    if (m_step == Step::idle)
        return;
    const QString why = QStringLiteral("the desktop portal's backend %1 ended").arg(service);
    if (m_step != Step::started) {
        // Its answer will not come: the request went to the backend that ended.
        finish(false, why);
        return;
    }
    AppLog::info(kTag, QStringLiteral("%1: the next paste makes a new remote keyboard session").arg(why));
    closeSession();
    m_step = Step::idle;
}

void PortalKeystrokeInjector::closeSession() {
    if (m_session.isEmpty())
        return;
    const QString session = m_session;
    forgetSession();
    m_bus.asyncCall(
        QDBusMessage::createMethodCall(PortalRequest::service, session, kSessionInterface, QStringLiteral("Close")));
}

void PortalKeystrokeInjector::forgetSession() {
    if (m_session.isEmpty())
        return;
    m_bus.disconnect(PortalRequest::service, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                     SLOT(onSessionClosed()));
    m_session.clear();
}

void PortalKeystrokeInjector::finish(bool started, const QString& why) {
    const QList<Completion> waiting = std::exchange(m_waiting, {});
    setAskingUser(false);
    if (started) {
        AppLog::info(kTag, QStringLiteral("remote keyboard session through the desktop portal started"));
        m_step = Step::started;
        for (const Completion& ready : waiting)
            ready(true);
        return;
    }
    AppLog::warning(kTag, QStringLiteral("RemoteDesktop portal: %1; no keys sent").arg(why));
    m_request.cancel();
    closeSession();
    m_step = Step::idle;
    for (const Completion& ready : waiting)
        ready(false);
}

void PortalKeystrokeInjector::pasteNext() {
    if (m_typing || m_pastes.isEmpty())
        return;
    Paste paste = m_pastes.takeFirst();
    paste.backendEnds = m_backendEnds;
    if (m_step != Step::started) {
        // The session ended while this paste waited for the one before.
        if (paste.done)
            paste.done(false);
        pasteNext();
        return;
    }
    // The layout's own codes: the portal's keyboard types a code as the key at that place on the
    // layout in force, so US V's code is K on Dvorak.
    QList<uint> keycodes;
    for (const PasteKeys::Key key : PasteKeys::keysOf(paste.keys.chord)) {
        const std::optional<uint> own =
            m_layoutKeycode ? m_layoutKeycode(key, paste.keys.takesFirstLayoutsV) : std::optional(keycodeOf(key));
        if (!own) {
            // No key of the layout in force types it for the window (V on a Russian layout, which the
            // portal cannot change for the keys): any key sent would type something else.
            AppLog::warning(kTag, QStringLiteral("the keyboard layout in force has no key for %1 that the window in "
                                                 "front reads as it; no keys sent")
                                      .arg(keyName(key)));
            if (paste.done)
                paste.done(false);
            pasteNext();
            return;
        }
        keycodes.append(*own);
    }
    QStringList codes;
    for (const uint code : std::as_const(keycodes))
        codes.append(QString::number(code));
    AppLog::info(kTag, QStringLiteral("the paste keys' input event codes: %1").arg(codes.join(u' ')));
    m_typing = true;
    [](QPointer<PortalKeystrokeInjector> self, QDBusConnection bus, QString session, Paste paste,
       QList<uint> keycodes) -> QCoro::Task<void> {
        const Typed typed = co_await typeChord(bus, session, keycodes);
        if (self)
            self->typedPaste(paste, typed);
    }(this, m_bus, m_session, paste, keycodes);
}

void PortalKeystrokeInjector::typedPaste(const Paste& paste, Typed typed) {
    // The portal takes the keys of a session whose backend ended, and they go nowhere.
    if (typed.failed.isEmpty() && paste.backendEnds != m_backendEnds)
        typed.failed = QStringLiteral("the desktop portal's backend ended while they were sent");
    if (!typed.failed.isEmpty()) {
        AppLog::warning(kTag, QStringLiteral("RemoteDesktop portal: the paste keys failed: %1").arg(typed.failed));
        // The session may be gone, or the portal may no longer take keys in it: it is closed, and
        // the next paste makes a new one.
        if (m_step == Step::started) {
            closeSession();
            m_step = Step::idle;
        }
    }
    if (!typed.failed.isEmpty() && typed.firstKeyRefused && !paste.again) {
        // Nothing was pressed: the portal may have been started anew before its old owner's end
        // was seen here, and knows no such session. Once more, in a new session.
        AppLog::info(kTag, QStringLiteral("the paste is tried once more in a new remote keyboard session"));
        prepareAsync([this, paste](bool) {
            m_typing = false;
            m_pastes.prepend(Paste{paste.done, true, paste.keys});
            pasteNext();
        });
        return;
    }
    m_typing = false;
    if (paste.done)
        paste.done(typed.failed.isEmpty());
    pasteNext();
}

// Modifiers down, the key down and up, the modifiers up in the reverse order, each sent once the one
// before was answered: the desktop's portal handles each call apart (on a thread of its own), so a
// key sent while the one before is still being handled may overtake it: a V let go before it was
// pressed stays down without Control, and the window types "v" over and over. After a failure the
// keys left are still sent: a key already down is let go.
QCoro::Task<PortalKeystrokeInjector::Typed> PortalKeystrokeInjector::typeChord(QDBusConnection bus, QString session,
                                                                               QList<uint> keycodes) {
    const qsizetype count = keycodes.size();
    Typed typed;
    for (qsizetype index = 0; index < 2 * count; ++index) {
        const bool down = index < count;
        const uint keycode = keycodes[down ? index : 2 * count - 1 - index];
        QDBusMessage message = QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::path, kInterface,
                                                              QStringLiteral("NotifyKeyboardKeycode"));
        message.setArguments(
            {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), int(keycode), down ? 1u : 0u});
        const QDBusMessage reply = co_await DBusCall::answer(bus, message, kCallTimeout);
        if (reply.type() != QDBusMessage::ReplyMessage && typed.failed.isEmpty()) {
            typed.failed = reply.errorMessage();
            typed.firstKeyRefused = index == 0;
        }
    }
    co_return typed;
}
