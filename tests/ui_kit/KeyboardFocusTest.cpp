// When the keyboard's focus mark shows: the keys that move the focus or act on the focused
// control show it, shortcuts and typing leave it as it was, a click hides it. Real key events
// through XTest, in a window with a button, a one-line field and a text where Tab types.
#include "FocusMarkProbe.h"
#include "TestSupport.h"
#include "XTestDriver.h"
#include "ui_kit/FocusMarkOverlay.h"
#include "ui_kit/KeyboardFocus.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace {

struct KeyCase {
    const char* focused;  // "button", "field" or "text"
    const char* chord;
    bool shows;
};

}  // namespace

TEST(KeyboardFocus, TheMarkFollowsNavigationNotShortcutsOrTyping) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("Press"), &window);
    KeyboardFocus::makeTabFocusable(button);
    auto* field = new QLineEdit(&window);
    auto* text = new QPlainTextEdit(&window);  // Tab types here
    auto* clickable = new QWidget(&window);    // where a click lands, taking no focus
    clickable->setFixedHeight(40);
    layout->addWidget(button);
    layout->addWidget(field);
    layout->addWidget(text);
    layout->addWidget(clickable);
    window.resize(320, 280);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    const QHash<QString, QWidget*> widgets = {{"button", button}, {"field", field}, {"text", text}};

    const KeyCase cases[] = {
        // Moving the focus and acting on the focused control.
        {"button", "Tab", true},
        {"button", "shift+Tab", true},
        {"button", "Left", true},
        {"button", "Right", true},
        {"button", "Up", true},
        {"button", "Down", true},
        {"button", "Home", true},
        {"button", "End", true},
        {"button", "Prior", true},
        {"button", "Next", true},
        {"button", "space", true},
        {"button", "Return", true},
        {"button", "Menu", true},
        {"button", "shift+F10", true},
        {"field", "Tab", true},
        {"text", "ctrl+Tab", true},
        {"text", "ctrl+shift+Tab", true},
        // Shortcuts.
        {"button", "ctrl+c", false},
        {"button", "alt+c", false},
        {"button", "super+c", false},
        {"button", "ctrl+Left", false},
        {"field", "ctrl+a", false},
        // Typing, and the keys that move the caret in a text field.
        {"button", "a", false},
        {"button", "Shift_L", false},
        {"field", "a", false},
        {"field", "space", false},
        {"field", "Left", false},
        {"field", "Home", false},
        {"field", "Return", false},
        {"text", "Tab", false},
        {"text", "Down", false},
        {"text", "Return", false},
    };
    // The releases that have arrived, and what the mark's state was as each key's release came
    // (after its press was handled); a click and a key may arrive out of order, so each is
    // waited for.
    struct Watch : QObject {
        int mouseReleases = 0;
        int keyReleases = 0;
        bool shownAtKeyRelease = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonRelease && event->spontaneous())
                ++mouseReleases;
            if (event->type() == QEvent::KeyRelease && event->spontaneous() && keyReleases++ == 0)
                shownAtKeyRelease = KeyboardFocus::lastInputWasKeyboard();
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(std::string(c.focused) + " " + c.chord);
        // After a click: no mark.
        const int clicks = watch.mouseReleases;
        xtest.click(clickable->mapToGlobal(QPoint(10 + (&c - cases) % 8 * 20, 20)));
        ASSERT_TRUE(waitUntil([&] { return watch.mouseReleases > clicks; }));
        ASSERT_FALSE(KeyboardFocus::lastInputWasKeyboard());
        QWidget* target = widgets.value(QString::fromLatin1(c.focused));
        target->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] { return target->hasFocus(); }));
        watch.keyReleases = 0;
        ASSERT_TRUE(xtest.key(QString::fromLatin1(c.chord)));
        ASSERT_TRUE(waitUntil([&] { return watch.keyReleases > 0; })) << "the key never arrived";
        const bool shownByKey = watch.shownAtKeyRelease;
        EXPECT_EQ(shownByKey, c.shows);
        if (c.shows && QApplication::focusWidget()) {
            EXPECT_TRUE(KeyboardFocus::markShown(QApplication::focusWidget()));
        }
        field->clear();
        text->clear();
    }
    qApp->removeEventFilter(&watch);
}

// The mark drawn for a target by a widget laid over it: shown while the keys put the focus on the
// target, and only then; a click on it reaches the control below, and it never holds the focus.
TEST(FocusMarkOverlay, DrawsItsTargetsMarkAndLetsClicksThrough) {
    XTestDriver xtest;
    ASSERT_TRUE(xtest.isOpen());
    QWidget window;
    window.resize(300, 160);
    auto* before = new QPushButton(QStringLiteral("Before"), &window);
    before->setGeometry(10, 10, 120, 30);
    KeyboardFocus::makeTabFocusable(before);
    auto* target = new QPushButton(QStringLiteral("Target"), &window);
    target->setGeometry(40, 70, 160, 40);
    KeyboardFocus::makeTabFocusable(target);
    int clicked = 0;
    QObject::connect(target, &QPushButton::clicked, [&] { ++clicked; });
    auto* overlay = new FocusMarkOverlay(&window);
    overlay->setTarget(target);
    overlay->setRadius(8);
    overlay->setGeometry(target->geometry().adjusted(-6, -6, 6, 6));  // clear of the target
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return window.isActiveWindow(); }));
    EXPECT_EQ(overlay->focusPolicy(), Qt::NoFocus);
    const QColor mark = KeyboardFocus::markColor(target);
    const auto markPixels = [&] { return probeFocusMark(window.grab().toImage(), mark).pixels; };

    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return before->hasFocus(); }));
    ASSERT_TRUE(xtest.key(QStringLiteral("Tab")));
    ASSERT_TRUE(waitUntil([&] { return target->hasFocus(); }));
    overlay->update();
    EXPECT_TRUE(waitUntil([&] { return markPixels() > 40; }));

    // A click on it reaches the control below, and the mark goes.
    xtest.click(overlay->mapToGlobal(overlay->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return clicked == 1; })) << "the click stayed on the overlay";
    EXPECT_FALSE(overlay->hasFocus());
    overlay->update();
    EXPECT_TRUE(waitUntil([&] { return markPixels() == 0; }));
}
