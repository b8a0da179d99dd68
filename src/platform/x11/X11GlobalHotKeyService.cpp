#include "platform/x11/X11GlobalHotKeyService.h"

#include "platform/CarbonKeySymbols.h"
#include "platform/x11/X11Display.h"

#include <QCoreApplication>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// Modifiers that tell hot keys apart; lock states and pointer buttons do not.
constexpr quint16 significantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
// How long a release of the held key waits for the press of a repeat.
constexpr int kRepeatPairMs = 20;

}  // namespace

X11GlobalHotKeyService::X11GlobalHotKeyService(QObject* parent) : X11GlobalHotKeyService(false, parent) {}

X11GlobalHotKeyService::X11GlobalHotKeyService(bool onXwayland, QObject* parent)
    : GlobalHotKeyService(parent), m_lookup(new X11Display({}, this)), m_onXwayland(onXwayland) {}

X11GlobalHotKeyService::~X11GlobalHotKeyService() {
    const QList<Grab> grabs = m_grabs;
    for (const Grab& grab : grabs)
        unregisterHotKey(grab.identifier);
    if (m_listening && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

quint16 X11GlobalHotKeyService::xModifiers(quint32 carbonModifiers) {
    quint16 mask = 0;
    if (carbonModifiers & 0x100)
        mask |= Mod4Mask;
    if (carbonModifiers & 0x200)
        mask |= ShiftMask;
    if (carbonModifiers & 0x800)
        mask |= Mod1Mask;
    if (carbonModifiers & 0x1000)
        mask |= ControlMask;
    return mask;
}

Expected<void, GlobalHotKeyService::Error> X11GlobalHotKeyService::startListening() {
    if (m_listening)
        return {};
    if (!X11Display::qtConnection() || !m_lookup->isOpen())
        return unexpected(Error{BadImplementation, QStringLiteral("not running on an X11 display")});
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_listening = true;
    return {};
}

QList<quint16> X11GlobalHotKeyService::lockVariants() const {
    unsigned int numLock = XkbKeysymToModifiers(m_lookup->display(), XK_Num_Lock);
    if (numLock == 0)
        numLock = Mod2Mask;
    const auto lock = quint16(LockMask);
    const auto num = quint16(numLock);
    return {0, lock, num, quint16(lock | num)};
}

Expected<void, GlobalHotKeyService::Error> X11GlobalHotKeyService::registerHotKey(HotKeyIdentifier identifier,
                                                                                  quint32 keyCode,
                                                                                  quint32 carbonModifiers) {
    unregisterHotKey(identifier);
    xcb_connection_t* connection = X11Display::qtConnection();
    if (!connection || !m_lookup->isOpen())
        return unexpected(Error{BadImplementation, QStringLiteral("not running on an X11 display")});
    const std::optional<unsigned long> symbol = carbonKeySymbol(keyCode);
    const quint8 xKeyCode = symbol ? XKeysymToKeycode(m_lookup->display(), *symbol) : 0;
    if (xKeyCode == 0)
        return unexpected(Error{BadValue, QStringLiteral("no key for key code %1").arg(keyCode)});

    const Grab grab{identifier, xKeyCode, xModifiers(carbonModifiers)};
    const QList<quint16> variants = lockVariants();
    QList<quint16> grabbed;
    int failure = 0;
    for (quint16 variant : variants) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, m_lookup->root(), grab.modifiers | variant,
                                                              grab.keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            failure = error->error_code;
            std::free(error);
            break;
        }
        grabbed.append(variant);
    }
    if (failure != 0) {
        // Another client holds the key: keep none of the variants, so no half-working key is left.
        ungrab(grab, grabbed);
        return unexpected(Error{failure, QStringLiteral("the key is grabbed by another client")});
    }
    m_grabs.append(grab);
    return {};
}

void X11GlobalHotKeyService::ungrab(const Grab& grab, const QList<quint16>& variants) {
    xcb_connection_t* connection = X11Display::qtConnection();
    if (!connection)
        return;
    for (quint16 variant : variants)
        xcb_ungrab_key(connection, grab.keyCode, m_lookup->root(), grab.modifiers | variant);
    xcb_flush(connection);
}

void X11GlobalHotKeyService::unregisterHotKey(HotKeyIdentifier identifier) {
    for (qsizetype i = 0; i < m_grabs.size(); ++i) {
        if (m_grabs[i].identifier == identifier) {
            ungrab(m_grabs[i], lockVariants());
            m_grabs.removeAt(i);
            return;
        }
    }
}

bool X11GlobalHotKeyService::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    const quint8 type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    const bool atRoot = key->event == m_lookup->root();
    if (type == XCB_KEY_RELEASE) {
        // When the press made one of this application's windows take the focus, the grab
        // reports the release to that window, not to the root: it still ends the press. The
        // server repeats a held key as a release and a press of one time: the release is told
        // once no such press followed it (the two are sent together, and read together but for
        // a moment).
        bool ours = false;
        for (Grab& grab : m_grabs) {
            if (grab.keyCode != key->detail)
                continue;
            ours = true;
            if (grab.held && !grab.releasedAt) {
                grab.releasedAt = key->time;
                QTimer::singleShot(kRepeatPairMs, this, [this, identifier = grab.identifier, time = key->time] {
                    for (Grab& released : m_grabs) {
                        if (released.identifier == identifier && released.releasedAt == time)
                            endPress(released);
                    }
                });
            }
        }
        return ours && atRoot;
    }
    for (Grab& grab : m_grabs) {
        if (grab.keyCode != key->detail || (key->state & significantModifiers) != grab.modifiers)
            continue;
        if (grab.held && grab.releasedAt == key->time) {
            // A repeat of the held key (one of this application's windows may have the keyboard).
            grab.releasedAt.reset();
            return atRoot;
        }
        if (!atRoot)
            return false;
        if (grab.held && grab.releasedAt)
            endPress(grab);
        // A key held down repeats; the hot key fires once per press.
        if (!grab.held) {
            grab.held = true;
            Q_EMIT hotKeyPressed(grab.identifier);
        }
        return true;
    }
    return false;
}

void X11GlobalHotKeyService::endPress(Grab& grab) {
    grab.held = false;
    grab.releasedAt.reset();
    Q_EMIT hotKeyReleased(grab.identifier);
}
