#include "app/QuitShortcutFilter.h"

#include <QKeyEvent>
#include <QWidget>

QuitShortcutFilter::QuitShortcutFilter(std::function<void()> quit, QObject* parent)
    : QObject(parent), m_quit(std::move(quit)) {}

bool QuitShortcutFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers =
            key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_Q && modifiers == Qt::ControlModifier && !key->isAutoRepeat()) {
            m_quit();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
