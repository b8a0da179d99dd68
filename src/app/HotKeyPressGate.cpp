/*
 * Decides when a hot key press reaches the act callback. Presses from the service may wait on
 * m_wait for the key's release, and a release or a timeout acts on the waiting press. Presses
 * handed on by the desktop's command are sorted into the person's presses and a held key's stream
 * by their spacing, with m_hold keeping back a second press. All acts are queued through actLater
 * to a later turn.
 */
#include "app/HotKeyPressGate.h"

#include "desktop/HotKeyManager.h"
#include "platform/GlobalHotKeyService.h"
#include "platform/core/AppLog.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

constexpr QStringView kTag = u"HotKey";

}  // namespace

HotKeyPressGate::HotKeyPressGate(GlobalHotKeyService& service, Act act, Timing timing, QObject* parent)
    : QObject(parent),
      m_service(service),
      m_act(std::move(act)),
      m_repeatGap(timing.repeatGap),
      m_wait(new QTimer(this)),
      m_commandGap(timing.commandGap),
      m_commandStreamPause(timing.commandStreamPause),
      m_hold(new QTimer(this)) {
    m_hold->setSingleShot(true);
    m_hold->setInterval(timing.commandWait);
    // No third press came within commandWait, so the held-back press is the person's. The exchange
    // clears it, so actOnHeldBackPress cannot act on it again.
    connect(m_hold, &QTimer::timeout, this,
            [this] { actLater(std::exchange(m_heldBackPressedAt, std::nullopt), true); });
    m_wait->setSingleShot(true);
    m_wait->setInterval(timing.releaseWait);
    connect(m_wait, &QTimer::timeout, this, [this] {
        // Only a desktop that has never told a release is taken to tell none. One that told
        // releases before has lost just this one.
        if (!m_releasesTold)
            m_releasesUntold = true;
        m_overdue = true;
        AppLog::info(kTag, QStringLiteral("no release of the hot key told within %1 ms: acted on with the key down")
                               .arg(m_wait->interval()));
        actLater(m_waitingPress, true);
    });
    connect(&m_service, &GlobalHotKeyService::hotKeyReleased, this, [this](HotKeyIdentifier identifier) {
        if (identifier == HotKeyManager::hotKeyID)
            released();
    });
}

HotKeyPressGate::HotKeyPressGate(GlobalHotKeyService& service, Act act, QObject* parent)
    : HotKeyPressGate(service, std::move(act), Timing(), parent) {}

bool HotKeyPressGate::repeatsLastPress() {
    const TimePoint now = std::chrono::steady_clock::now();
    // A first press has no earlier press, so it never repeats. With repeatGap 250, a press 100 ms
    // after the last one is a repeat.
    const bool repeats = m_lastPress && now - *m_lastPress < m_repeatGap;
    m_lastPress = now;
    return repeats;
}

void HotKeyPressGate::pressed() {
    // A held key's repeats until its release is told.
    if (m_wait->isActive()) {
        // Keeps m_lastPress fresh, so if the wait runs out, the next repeat is still within
        // repeatGap and is dropped below.
        m_lastPress = std::chrono::steady_clock::now();
        return;
    }
    const bool repeat = repeatsLastPress();
    // After an overdue wait, repeats of the still-down key are dropped. Each one refreshes
    // m_lastPress, so the run stays dropped while the repeats keep coming.
    if (m_overdue && repeat)
        return;
    m_overdue = false;
    if (m_service.tellsReleases() && !m_releasesUntold) {
        m_waitingPress = m_lastPress;
        m_wait->start();
        return;
    }
    actLater(m_lastPress, true);
}

void HotKeyPressGate::pressedByCommand(std::optional<TimePoint> pressedAt) {
    const TimePoint at = pressedAt.value_or(std::chrono::steady_clock::now());
    // Handed on late, the presses of a loaded machine may come in another order than made.
    const auto since = m_lastCommandPress ? std::optional(at > *m_lastCommandPress ? at - *m_lastCommandPress
                                                                                   : *m_lastCommandPress - at)
                                          : std::nullopt;
    // Keeping the latest press avoids going backwards when presses arrive out of order.
    m_lastCommandPress = m_lastCommandPress ? std::max(*m_lastCommandPress, at) : at;
    // A held key's stream, once seen, goes on through a longer pause: the desktop may stall for
    // seconds in the middle of handing on its backlog.
    const bool soon = since && *since < (m_inStream ? m_commandStreamPause : m_commandGap);
    if (!soon) {
        m_inStream = false;
        actOnHeldBackPress();
        actLater(pressedAt, true);
        return;
    }
    if (m_inStream)
        return;
    // A third close press: the held-back press and this one are both repeats.
    if (m_hold->isActive()) {
        m_hold->stop();
        m_heldBackPressedAt.reset();
        m_inStream = true;
        AppLog::info(kTag, QStringLiteral("the desktop's command told three presses or more, each within %1 ms of "
                                          "the one before: the repeats of the held key, not acted on")
                               .arg(m_commandGap.count()));
        return;
    }
    m_heldBackPressedAt = pressedAt;
    m_hold->start();
}

void HotKeyPressGate::userTyped() {
    m_inStream = false;
}

void HotKeyPressGate::actOnHeldBackPress() {
    if (!m_hold->isActive())
        return;
    m_hold->stop();
    actLater(std::exchange(m_heldBackPressedAt, std::nullopt), true);
}

void HotKeyPressGate::released() {
    m_releasesTold = true;
    m_releasesUntold = false;
    m_overdue = false;
    // The next press is a new one however soon it comes.
    m_lastPress.reset();
    if (!m_wait->isActive())
        return;
    m_wait->stop();
    // The release was told, so the key is known to be up.
    actLater(m_waitingPress, false);
}

void HotKeyPressGate::actLater(std::optional<TimePoint> pressedAt, bool keyDown) {
    // The captured values are copies, so later presses do not change this act.
    QTimer::singleShot(0, this, [this, pressedAt, keyDown] { m_act(pressedAt, keyDown); });
}
