#include "app/FloatingPanelHeldKeys.h"

#include "ui_kit/ModifierKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

FloatingPanelHeldKeys::FloatingPanelHeldKeys(QWidget* window, KeysDown keysDown)
    : QObject(window), m_window(window), m_keysDown(std::move(keysDown)) {}

void FloatingPanelHeldKeys::expectHotKeyActivation(const QSet<quint32>& codes) {
    m_expected = codes;
}

void FloatingPanelHeldKeys::windowActivated() {
    if (m_leaving) {
        m_leaving = false;
        return;
    }
    m_held.clear();
    if (!m_expected.isEmpty()) {
        // A key that came up before the window had the keyboard is the user's to type again.
        const QSet<quint32> down = m_keysDown ? m_keysDown() : m_expected;
        for (quint32 code : std::as_const(m_expected)) {
            if (down.contains(code))
                m_held.insert(code, std::nullopt);
        }
        m_expected.clear();
    }
    watch(!m_held.isEmpty());
}

void FloatingPanelHeldKeys::windowDeactivated() {
    if (m_held.isEmpty() || m_leaving)
        return;
    m_leaving = true;
    QTimer::singleShot(0, this, [this] {
        if (std::exchange(m_leaving, false))
            release();
    });
}

void FloatingPanelHeldKeys::windowHidden() {
    m_expected.clear();
    m_leaving = false;
    release();
}

void FloatingPanelHeldKeys::watch(bool on) {
    if (on == m_watching)
        return;
    m_watching = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

void FloatingPanelHeldKeys::release() {
    m_held.clear();
    watch(false);
}

bool FloatingPanelHeldKeys::isHeldBack(const QKeyEvent& press) {
    const auto held = m_held.find(press.nativeScanCode());
    if (held == m_held.end())
        return false;
    if (!*held || **held == press.timestamp() || press.isAutoRepeat())
        return true;
    // Released, and pressed anew: the user's own.
    release();
    return false;
}

bool FloatingPanelHeldKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const quint32 code = key->nativeScanCode();
    if (code == 0 || ModifierKeys::isModifierKey(key->key()))
        return false;
    if (type == QEvent::KeyRelease) {
        if (const auto held = m_held.find(code); held != m_held.end() && !key->isAutoRepeat())
            *held = key->timestamp();
        return false;
    }
    if (isHeldBack(*key)) {
        // Accepted as a shortcut check too, so that no shortcut of the panel fires for it.
        key->accept();
        return true;
    }
    // Another key: the held one repeats no more, and a press of it later is the user's.
    if (!m_held.contains(code))
        release();
    return false;
}
