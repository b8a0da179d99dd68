#include "app/HotKeyPressGate.h"

#include "desktop/HotKeyManager.h"
#include "platform/GlobalHotKeyService.h"
#include "platform/core/AppLog.h"

#include <QTimer>

#include <algorithm>

namespace {

constexpr QStringView kTag = u"HotKey";

}  // namespace

HotKeyPressGate::HotKeyPressGate(GlobalHotKeyService& service, Act act, Timing timing, QObject* parent)
    : QObject(parent),
      m_service(service),
      m_act(std::move(act)),
      m_repeatGap(timing.repeatGap),
      m_wait(new QTimer(this)) {
    m_wait->setSingleShot(true);
    m_wait->setInterval(timing.releaseWait);
    connect(m_wait, &QTimer::timeout, this, [this] {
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

bool HotKeyPressGate::repeatsLastPress(std::optional<TimePoint> pressedAt) {
    const TimePoint at = pressedAt.value_or(std::chrono::steady_clock::now());
    // Handed on late, the presses of a loaded machine may come in another order than made.
    const bool repeats = m_lastPress && (at > *m_lastPress ? at - *m_lastPress : *m_lastPress - at) < m_repeatGap;
    m_lastPress = m_lastPress ? std::max(*m_lastPress, at) : at;
    return repeats;
}

void HotKeyPressGate::pressed() {
    // A held key's repeats until its release is told.
    if (m_wait->isActive()) {
        m_lastPress = std::chrono::steady_clock::now();
        return;
    }
    const bool repeat = repeatsLastPress(std::nullopt);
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
    if (repeatsLastPress(pressedAt)) {
        AppLog::info(kTag, QStringLiteral("the desktop's command told a press within %1 ms of the one before: "
                                          "taken for a repeat of the held key")
                               .arg(m_repeatGap.count()));
        return;
    }
    actLater(pressedAt, true);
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
    actLater(m_waitingPress, false);
}

void HotKeyPressGate::actLater(std::optional<TimePoint> pressedAt, bool keyDown) {
    QTimer::singleShot(0, this, [this, pressedAt, keyDown] { m_act(pressedAt, keyDown); });
}
