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

void send(QWidget* to, const Key& key) {
    const QString text(QChar::fromLatin1(key.letter));
    QKeyEvent event(key.type, Qt::Key_A + (key.letter - 'a'), Qt::NoModifier, key.code, 0, 0, text, key.repeat);
    event.setTimestamp(key.time);
    QApplication::sendEvent(to, &event);
}

// An activation of the window while `down` are held, brought by the hot key whose key is `hotKey`
// (none: by anything else, such as the return from the panel's own dialog).
struct Activation {
    std::optional<quint32> hotKey;
    QSet<quint32> down;
};

// What the field holds after the keys, in a window activated so.
QString typed(const Activation& activation, const QList<Key>& keys) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(field);
    FloatingPanelHeldKeys held(&window, [down = activation.down] { return down; });
    if (activation.hotKey)
        held.expectHotKeyActivation({*activation.hotKey});
    held.windowActivated();
    for (const Key& key : keys)
        send(field, key);
    return field->text();
}

}  // namespace

// Only the hot key's own key, down as the window it brought up took the keyboard, types nothing
// until it is released or another key is pressed, however its repeats come (as repeats, as presses
// alone, which is how Xwayland repeats a key whose release the compositor kept, or as a release and
// a press of one time); every other key types as pressed, and at any other activation every key
// does, though it was down as the activation was handled (a screen reader holds each key until it
// has seen it).
TEST(FloatingPanelHeldKeysTest, OnlyTheHotKeysOwnKeyDownAtItsActivationTypesNothingUntilReleased) {
    struct Case {
        const char* name;
        Activation activation;
        QList<Key> keys;
        QString typed;
    };
    const Case cases[] = {
        {"the hot key's key held, repeated",
         {z, {z}},
         {press('z', z, 10), press('z', z, 40, true), press('z', z, 70, true)},
         {}},
        {"the hot key's key held, repeated as presses alone", {z, {z}}, {press('z', z, 520), press('z', z, 550)}, {}},
        {"the hot key's key held, a repeat's release taken for the user's",
         {z, {z}},
         {release('z', z, 40), press('z', z, 40), release('z', z, 70, true), press('z', z, 70, true)},
         {}},
        {"the hot key's key held, released, pressed anew",
         {z, {z}},
         {press('z', z, 10, true), release('z', z, 90), press('z', z, 200), press('a', a, 210)},
         QStringLiteral("za")},
        // A keyboard repeats only the key pressed last: the hot key's, still counted down, repeats
        // no more, and its next press is the user's.
        {"the hot key's key held, another key pressed, then it",
         {z, {z}},
         {press('z', z, 520), press('a', a, 540), release('a', a, 600), press('z', z, 700)},
         QStringLiteral("az")},
        {"the hot key's key up before the activation", {z, {}}, {press('z', z, 100)}, QStringLiteral("z")},
        {"another key down at the hot key's activation",
         {z, {z, a}},
         {press('z', z, 10, true), press('a', a, 20)},
         QStringLiteral("a")},
        {"a key down at another activation (the return from the panel's dialog)",
         {std::nullopt, {a}},
         {press('a', a, 10), release('a', a, 110)},
         QStringLiteral("a")},
        {"a key down at another activation, its repeat's release taken for the user's",
         {std::nullopt, {a}},
         {press('a', a, 10), release('a', a, 40), press('a', a, 40), release('a', a, 70), press('a', a, 70)},
         QStringLiteral("aaa")},
        {"a key pressed after another activation, released unseen, repeated",
         {std::nullopt, {}},
         {release('a', a, 40), press('a', a, 40), press('a', a, 80)},
         QStringLiteral("aa")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed(c.activation, c.keys), c.typed);
    }
}

// The keyboard leaves the window and comes back, the hot key's key still down: handed straight back
// (in the turn it left) the window had it all along and the key is still held back; back a turn or
// more later, the hot key's activation is over and the key types. A window hidden and shown again
// holds nothing back either.
TEST(FloatingPanelHeldKeysTest, TheHotKeysKeyIsHeldBackOnlyThroughTheActivationItBrought) {
    enum class Then { straightBack, backLater, hiddenAndShown };
    for (const Then then : {Then::straightBack, Then::backLater, Then::hiddenAndShown}) {
        SCOPED_TRACE(then == Then::straightBack ? "straight back" : then == Then::backLater ? "back later" : "hidden");
        QWidget window;
        auto* field = new QLineEdit(&window);
        (new QVBoxLayout(&window))->addWidget(field);
        FloatingPanelHeldKeys held(&window, [] { return QSet<quint32>{z}; });
        held.expectHotKeyActivation({z});
        held.windowActivated();
        if (then == Then::hiddenAndShown) {
            held.windowHidden();
        } else {
            held.windowDeactivated();
            if (then == Then::backLater)
                QCoreApplication::processEvents();
        }
        held.windowActivated();
        send(field, press('z', z, 600));
        EXPECT_EQ(field->text(), then == Then::straightBack ? QString() : QStringLiteral("z"));
    }
}
