#include "app/FloatingPanelHeldKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// One key event as the window system hands it over: the key's native code, its time, and whether
// the toolkit took it for a repeat.
struct Key {
    QEvent::Type type;
    char letter;
    quint32 code;
    quint64 time;
    bool repeat;
};

Key press(char letter, quint32 code, quint64 time, bool repeat = false) {
    return {QEvent::KeyPress, letter, code, time, repeat};
}
Key release(char letter, quint32 code, quint64 time, bool repeat = false) {
    return {QEvent::KeyRelease, letter, code, time, repeat};
}

constexpr quint32 z = 52;
constexpr quint32 a = 38;

// What the field holds after the keys, in a window that took the keyboard while `down` were held.
QString typed(const QSet<quint32>& down, const QList<Key>& keys) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    FloatingPanelHeldKeys held(&window, [down] { return down; });
    held.windowActivated();
    for (const Key& key : keys) {
        const QString text(QChar::fromLatin1(key.letter));
        QKeyEvent event(key.type, Qt::Key_A + (key.letter - 'a'), Qt::NoModifier, key.code, 0, 0, text, key.repeat);
        event.setTimestamp(key.time);
        QApplication::sendEvent(field, &event);
    }
    return field->text();
}

}  // namespace

// A key held down as the window took the keyboard types nothing until it is released, however
// its repeats come (as repeats, or as presses the toolkit could not tell from the user's, after a
// release of the same time); a key pressed in the window types and repeats as ever.
TEST(FloatingPanelHeldKeysTest, AKeyDownBeforeTheWindowHadTheKeyboardTypesNothingUntilReleased) {
    struct Case {
        const char* name;
        QSet<quint32> down;
        QList<Key> keys;
        QString typed;
    };
    const Case cases[] = {
        {"held, repeated", {z}, {press('z', z, 10), press('z', z, 40, true), press('z', z, 70, true)}, {}},
        {"held, a repeat's release taken for the user's",
         {z},
         {release('z', z, 40), press('z', z, 40), release('z', z, 70, true), press('z', z, 70, true)},
         {}},
        {"held, released, pressed anew",
         {z},
         {press('z', z, 10, true), release('z', z, 90), press('z', z, 200), press('a', a, 210)},
         QStringLiteral("za")},
        {"down before, the server no longer saying so",
         {},
         {press('z', z, 40, true), press('a', a, 50)},
         QStringLiteral("a")},
        {"pressed here and held",
         {},
         {press('a', a, 10), press('a', a, 40, true), press('a', a, 70, true)},
         QStringLiteral("aaa")},
        // Xwayland (GNOME 48) may give the window the keyboard before it counts the chord's key as
        // down, and then repeat it as a release and a press of one time, neither taken for a
        // repeat: its press never came to the window.
        {"down once the window had the keyboard, repeated",
         {},
         {release('z', z, 40), press('z', z, 40), release('z', z, 70), press('z', z, 70), press('a', a, 80)},
         QStringLiteral("a")},
        {"down once the window had the keyboard, released, pressed anew",
         {},
         {release('z', z, 40), press('z', z, 40), release('z', z, 90), press('z', z, 200)},
         QStringLiteral("z")},
        {"pressed here and held, a repeat's release taken for the user's",
         {},
         {press('a', a, 10), release('a', a, 40), press('a', a, 40), release('a', a, 70), press('a', a, 70)},
         QStringLiteral("aaa")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed(c.down, c.keys), c.typed);
    }
}

// The keyboard leaves the window and comes back with a key down: handed straight back (in the
// turn it left) the window had it all along, and the key, pressed there, types; back a turn or
// more later the key was pressed elsewhere, and types nothing until released.
TEST(FloatingPanelHeldKeysTest, AKeyDownOnReturnTypesOnlyWhenTheKeyboardCameStraightBack) {
    for (const bool straightBack : {true, false}) {
        SCOPED_TRACE(straightBack ? "straight back" : "back a turn later");
        QWidget window;
        auto* field = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(field);
        QSet<quint32> down;
        FloatingPanelHeldKeys held(&window, [&down] { return down; });
        held.windowActivated();
        held.windowDeactivated();
        if (!straightBack)
            QCoreApplication::processEvents();
        down = {a};
        held.windowActivated();
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, a, 0, 0, QStringLiteral("a"));
        event.setTimestamp(100);
        QApplication::sendEvent(field, &event);
        EXPECT_EQ(field->text(), straightBack ? QStringLiteral("a") : QString());
    }
}
