#include "ui_kit/KeyboardFocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextEdit>

namespace {

// Follows the input of the whole application: whether the focus mark shows, and Return on a
// focused button. One instance, installed on the application by the first focusable control.
class InputFollower : public QObject {
public:
    static InputFollower& instance() {
        static InputFollower* follower = [] {
            auto* created = new InputFollower(qApp);
            qApp->installEventFilter(created);
            return created;
        }();
        return *follower;
    }

    bool keyboardDriven() const { return m_keyboard; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
                if (navigates(static_cast<QKeyEvent*>(event)))
                    setKeyboardDriven(true);
                if (pressesFocusedButton(watched, static_cast<QKeyEvent*>(event)))
                    return true;
                if (opensContextMenu(watched, static_cast<QKeyEvent*>(event)))
                    return true;
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
                setKeyboardDriven(false);
                break;
            default:
                break;
        }
        return false;
    }

private:
    using QObject::QObject;

    void setKeyboardDriven(bool keyboard) {
        if (keyboard == m_keyboard)
            return;
        m_keyboard = keyboard;
        if (QWidget* focused = QApplication::focusWidget())
            focused->update();
    }

    // Whether the key moves the focus or acts on the focused control, as a browser decides when
    // a focus is to be seen: Tab, Backtab, the arrows, Home/End, the page keys, Space, Return and
    // the Menu key (Shift+F10 too). A shortcut with Ctrl, Alt or Meta (Ctrl+C after a mouse
    // selection) and typing into a text field leave the mark as it is. Ctrl+Tab counts: it is
    // how the keys leave a field where Tab types. (Qt's own WA_KeyboardFocusChange follows only
    // Tab, Backtab and arrow moves of the focus.)
    static bool navigates(const QKeyEvent* key) {
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        const QWidget* focused = QApplication::focusWidget();
        const bool inTextField = focused && focused->testAttribute(Qt::WA_InputMethodEnabled) &&
                                 !focused->inputMethodQuery(Qt::ImReadOnly).toBool();
        switch (key->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backtab: {
                if ((modifiers & ~Qt::ControlModifier) != Qt::NoModifier)
                    return false;
                if (modifiers & Qt::ControlModifier)
                    return true;
                // A multi-line field types Tab unless it hands the focus on with it.
                if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focused))
                    return plain->tabChangesFocus() || plain->isReadOnly();
                if (const auto* rich = qobject_cast<const QTextEdit*>(focused))
                    return rich->tabChangesFocus() || rich->isReadOnly();
                return true;
            }
            case Qt::Key_Menu:
                return modifiers == Qt::NoModifier;
            case Qt::Key_F10:
                return modifiers == Qt::NoModifier && (key->modifiers() & Qt::ShiftModifier);
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
            case Qt::Key_Space:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                // In a text field these move the caret or type.
                return modifiers == Qt::NoModifier && !inTextField;
            default:
                return false;
        }
    }

    // Return and Enter press a focused button as Space does. A push button that is a dialog's
    // default candidate answers Return itself (the default frame follows it), and in a dialog
    // Return on a switch or a check box presses the default button, as desktop dialogs do: both
    // are left alone.
    static bool pressesFocusedButton(QObject* watched, QKeyEvent* key) {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat())
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || button != QApplication::focusWidget() || !button->isEnabled())
            return false;
        if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault()))
            return false;
        if (button->isCheckable() && qobject_cast<QDialog*>(button->window()))
            return false;
        button->click();
        return true;
    }

    // Shift+F10 asks the focused widget for its context menu, as the Menu key does (the
    // platform turns only that one into a context menu request).
    static bool opensContextMenu(QObject* watched, QKeyEvent* key) {
        if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier || key->isAutoRepeat())
            return false;
        QWidget* focused = QApplication::focusWidget();
        if (watched != focused || !focused->isEnabled())
            return false;
        // Where the Menu key puts it: the text cursor, or the middle of a widget without one.
        const QPoint position = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, position, focused->mapToGlobal(position),
                                  key->modifiers());
        QApplication::sendEvent(focused, &request);
        return true;
    }

    bool m_keyboard = false;
};

}  // namespace

namespace KeyboardFocus {

void makeTabFocusable(QAbstractButton* button) {
    InputFollower::instance();
    button->setFocusPolicy(Qt::TabFocus);
}

void makeKeyboardFocusable(QWidget* widget) {
    InputFollower::instance();
    widget->setFocusPolicy(Qt::StrongFocus);
}

bool lastInputWasKeyboard() {
    return InputFollower::instance().keyboardDriven();
}

bool markShown(const QWidget* widget) {
    return widget->hasFocus() && InputFollower::instance().keyboardDriven();
}

QColor markColor(const QWidget* widget) {
    const bool darkWindow = widget->palette().color(QPalette::Window).lightnessF() < 0.5;
    // A clear blue: 6:1 on white, 7:1 on the dark scheme's near-black.
    return darkWindow ? QColor(0x66, 0xAA, 0xFF) : QColor(0x00, 0x5F, 0xCC);
}

void paintMark(QPainter& painter, const QWidget* widget, const QRectF& shape, qreal radius) {
    if (!markShown(widget))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QRectF ring = shape.adjusted(1, 1, -1, -1);
    painter.setPen(QPen(markColor(widget), 2));
    painter.drawRoundedRect(ring, std::max<qreal>(radius - 1, 0), std::max<qreal>(radius - 1, 0));
    const QRectF inner = shape.adjusted(2.5, 2.5, -2.5, -2.5);
    if (inner.width() > 0 && inner.height() > 0) {
        painter.setPen(QPen(widget->palette().color(QPalette::Window), 1));
        painter.drawRoundedRect(inner, std::max<qreal>(radius - 2.5, 0), std::max<qreal>(radius - 2.5, 0));
    }
    painter.restore();
}

QWidget* neighbourOutside(const QWidget* container, bool next) {
    QWidget* const window = container->window();
    const auto takes = [&](QWidget* w) {
        QWidget* target = w;
        while (target->focusProxy())
            target = target->focusProxy();
        return !container->isAncestorOf(w) && !container->isAncestorOf(target) && w->window() == window &&
               (target->focusPolicy() & Qt::TabFocus) && target->isEnabled() && w->isVisibleTo(window);
    };
    for (QWidget* w = next ? container->nextInFocusChain() : container->previousInFocusChain(); w && w != container;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (takes(w))
            return w;
    }
    return nullptr;
}

std::optional<int> rowForKey(int key, int index, int count) {
    int target = index;
    switch (key) {
        case Qt::Key_Up:
            target = index - 1;
            break;
        case Qt::Key_Down:
            target = index + 1;
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = count - 1;
            break;
        default:
            return std::nullopt;
    }
    return target >= 0 && target < count ? target : index;
}

}  // namespace KeyboardFocus
