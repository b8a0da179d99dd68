#include "settings/operation/HotKeyRecorder.h"

#include "platform/CarbonKeySymbols.h"
#include "platform/x11/X11KeyCodes.h"
#include "ui_kit/ModifierKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

constexpr quint32 escapeKeyCode = 53;

}  // namespace

quint32 RecordedKeyPress::carbonModifiers(Qt::KeyboardModifiers modifiers) {
    quint32 bits = 0;
    if (modifiers & Qt::ControlModifier)
        bits |= HotKeySetting::control;
    if (modifiers & Qt::AltModifier)
        bits |= HotKeySetting::option;
    if (modifiers & Qt::ShiftModifier)
        bits |= HotKeySetting::shift;
    if (modifiers & Qt::MetaModifier)
        bits |= HotKeySetting::command;
    return bits;
}

std::optional<quint32> RecordedKeyPress::carbonKeyCode(int qtKey, quint32 nativeScanCode) {
    if (nativeScanCode != 0)
        return carbonKeyCodeForX11KeyCode(nativeScanCode);
    return carbonKeyCodeForQtKey(qtKey);
}

RecordedKeyPress RecordedKeyPress::interpret(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode) {
    const std::optional<quint32> code = carbonKeyCode(qtKey, nativeScanCode);
    if (qtKey == Qt::Key_Escape || code == escapeKeyCode)
        return {Kind::cancel, {}};
    // X11 reports the press of a modifier key itself; it is part of a chord still being formed.
    if (ModifierKeys::isModifierKey(qtKey))
        return {};
    const quint32 bits = carbonModifiers(modifiers);
    if (bits == 0)
        return {};
    // A key without a row could never be grabbed: saving it would leave a hot key that never works.
    if (!code)
        return {};
    return {Kind::save, HotKeySetting{*code, bits}};
}

RecordedKeyPress RecordedKeyPress::interpret(const QKeyEvent& event) {
    return interpret(event.key(), event.modifiers(), event.nativeScanCode());
}

HotKeyRecorderFilter::HotKeyRecorderFilter(std::function<void(const RecordedKeyPress&)> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {
    QCoreApplication::instance()->installEventFilter(this);
}

HotKeyRecorderFilter::~HotKeyRecorderFilter() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool HotKeyRecorderFilter::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed by the recorder: no shortcut of any window runs for this key.
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    const RecordedKeyPress press = RecordedKeyPress::interpret(*static_cast<QKeyEvent*>(event));
    // The handler may remove this filter; call it on a copy.
    auto handler = m_handler;
    handler(press);
    return true;
}
