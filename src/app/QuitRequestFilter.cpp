/*
 * Turns quit requests into calls of the two callbacks it was given: a Quit event on the
 * application object runs the session callback, and Ctrl+Q on any widget runs the user callback.
 * Each is consumed.
 */
#include "app/QuitRequestFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

QuitRequestFilter::QuitRequestFilter(std::function<void()> userQuit, std::function<void()> sessionQuit,
                                     QObject* parent)
    : QObject(parent), m_userQuit(std::move(userQuit)), m_sessionQuit(std::move(sessionQuit)) {}

bool QuitRequestFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        m_sessionQuit();
        return true;
    }
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only these four modifiers count, so Keypad state does not stop a match, while
        // Ctrl+Shift+Q does not match.
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_Q && modifiers == Qt::ControlModifier && !key->isAutoRepeat()) {
            m_userQuit();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
