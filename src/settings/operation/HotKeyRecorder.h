#pragma once

#include "config/HotKeySetting.h"

#include <QObject>

#include <functional>
#include <optional>

class QKeyEvent;

// What a key press means while a custom hot key is being recorded.
struct RecordedKeyPress {
    enum class Kind {
        cancel,  // Escape, with any modifiers: stop, save nothing
        ignore,  // no modifier, a modifier key alone, or a key no hot key can use: keep recording
        save,    // a key with at least one modifier
    };
    Kind kind = Kind::ignore;
    HotKeySetting setting;

    friend bool operator==(const RecordedKeyPress&, const RecordedKeyPress&) = default;

    // Carbon bits of the held Ctrl, Alt, Shift and Super; keypad, group and lock states never count.
    static quint32 carbonModifiers(Qt::KeyboardModifiers modifiers);
    // The key's Carbon code: from the X key code when the event carries one, else from the Qt key.
    static std::optional<quint32> carbonKeyCode(int qtKey, quint32 nativeScanCode);
    static RecordedKeyPress interpret(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode);
    static RecordedKeyPress interpret(const QKeyEvent& event);
};

// While installed on the application, eats every key press (and the shortcut check before it,
// so no menu or window shortcut fires) and hands each to the handler.
class HotKeyRecorderFilter : public QObject {
    Q_OBJECT

public:
    explicit HotKeyRecorderFilter(std::function<void(const RecordedKeyPress&)> handler, QObject* parent = nullptr);
    ~HotKeyRecorderFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const RecordedKeyPress&)> m_handler;
};
