#include "app/FloatingPanelHeldKeys.h"

#include "ui_kit/ModifierKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

FloatingPanelHeldKeys::FloatingPanelHeldKeys(QWidget* window, KeysDown keysDown)
    : QObject(window), m_window(window), m_keysDown(std::move(keysDown)) {}

void FloatingPanelHeldKeys::windowActivated() {
    if (m_leaving) {
        m_leaving = false;
        return;
    }
    m_heldFromBefore.clear();
    if (m_keysDown) {
        for (quint32 code : m_keysDown())
            m_heldFromBefore.insert(code, std::nullopt);
    }
    m_pressedHere.clear();
    m_lastRelease.reset();
    if (!m_watching) {
        m_watching = true;
        qApp->installEventFilter(this);
    }
}

void FloatingPanelHeldKeys::windowDeactivated() {
    if (!m_watching || m_leaving)
        return;
    m_leaving = true;
    QTimer::singleShot(0, this, [this] {
        if (m_leaving)
            forgetKeys();
    });
}

void FloatingPanelHeldKeys::forgetKeys() {
    m_leaving = false;
    if (m_watching) {
        m_watching = false;
        qApp->removeEventFilter(this);
    }
    m_heldFromBefore.clear();
    m_pressedHere.clear();
    m_lastRelease.reset();
}

bool FloatingPanelHeldKeys::isHeldBack(const QKeyEvent& press) {
    const quint32 code = press.nativeScanCode();
    if (code == 0 || ModifierKeys::isModifierKey(press.key()))
        return false;
    if (const auto held = m_heldFromBefore.constFind(code); held != m_heldFromBefore.cend()) {
        if (!*held || **held == press.timestamp() || press.isAutoRepeat())
            return true;
        m_heldFromBefore.erase(held);
        return false;
    }
    // A repeat of a key whose own press went to another window: it was down before the panel
    // had the keyboard, though the server no longer said so when asked.
    return press.isAutoRepeat() && !m_pressedHere.contains(code);
}

bool FloatingPanelHeldKeys::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::KeyRelease) {
        const quint32 code = key->nativeScanCode();
        // Once per release: one that no widget takes goes on to the widget's parents.
        const bool seen = m_lastRelease && m_lastRelease->first == code && m_lastRelease->second == key->timestamp();
        if (!key->isAutoRepeat() && code != 0 && !seen) {
            m_lastRelease = std::pair(code, key->timestamp());
            if (const auto held = m_heldFromBefore.find(code); held != m_heldFromBefore.end()) {
                *held = key->timestamp();
            } else if (!m_pressedHere.remove(code) && !ModifierKeys::isModifierKey(key->key())) {
                // Released, its press never seen: the key came down before the window had the
                // keyboard, or with it, as Xwayland may count a key down once the window has it.
                // A press of the same time is its repeat.
                m_heldFromBefore.insert(code, key->timestamp());
            }
        }
        return false;
    }
    if (isHeldBack(*key)) {
        // Accepted as a shortcut check too, so that no shortcut of the panel fires for it.
        key->accept();
        return true;
    }
    if (type == QEvent::KeyPress && !key->isAutoRepeat() && key->nativeScanCode() != 0)
        m_pressedHere.insert(key->nativeScanCode());
    return false;
}
