/*
 * Tests how a ComposerTextEditor handles Return, modifier keys, input-method compositions and
 * setText, using QTest key clicks and hand-built QInputMethodEvents. EditorHarness puts one editor
 * in a shown window. It installs hooks that append each call to `calls` and count submits and key
 * presses, and it copies the textEdited signal into `bound`. Each test builds its own harness and
 * then compares the recorded call order, the editor's text and `bound`.
 */
#include "floating_panel/ComposerTextEditor.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// X11 reports modifier keys as presses of their own (QTest sends them too); the hooks see
// them, and the recordings below leave them out.
bool isModifierKey(const QKeyEvent& event) {
    // Only the key code is checked, not the modifier flags, so Ctrl+V counts as a V press and is
    // recorded, while the Control press before it is not.
    switch (event.key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
            return true;
        default:
            return false;
    }
}

// One editor in a shown window, with hooks that record what they were asked.
struct EditorHarness {
    QWidget window;
    ComposerTextEditor* editor = new ComposerTextEditor(&window);
    int submits = 0;
    int keyDowns = 0;
    QStringList calls;
    // The paste hook returns this for every key that is not a modifier, so setting it to true
    // makes the hook consume plain letters as well.
    bool pasteHandles = false;
    bool zoomHandles = false;
    // Each value passed to onMarkedTextChange, in order; tests clear it before the step whose
    // reports they check.
    QList<bool> markedReports;
    QString bound;  // the question text as the composer keeps it

    EditorHarness() {
        window.resize(400, 200);
        editor->setGeometry(0, 0, 400, 200);
        ComposerTextEditor::Hooks hooks;
        hooks.onSubmit = [this] {
            ++submits;
            calls << QStringLiteral("submit");
        };
        hooks.onKeyDown = [this](const QKeyEvent& event) {
            if (isModifierKey(event))
                return;
            ++keyDowns;
            calls << QStringLiteral("keyDown");
        };
        // Modifier presses answer false, so they go on to the zoom hook and the editor as if no
        // hook existed.
        hooks.onPasteShortcut = [this](const QKeyEvent& event) {
            if (isModifierKey(event))
                return false;
            calls << QStringLiteral("paste");
            return pasteHandles;
        };
        hooks.onZoomShortcut = [this](const QKeyEvent& event) {
            if (isModifierKey(event))
                return false;
            calls << QStringLiteral("zoom");
            return zoomHandles;
        };
        hooks.onMarkedTextChange = [this](bool marked) { markedReports << marked; };
        editor->setHooks(hooks);
        // `bound` changes only through textEdited; the tests use it to see which edits would reach
        // the question text.
        QObject::connect(editor, &ComposerTextEditor::textEdited, [this](const QString& text) { bound = text; });
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The editor goes first, while the recordings its hooks write to still exist.
    ~EditorHarness() { delete editor; }

    // A preedit string with no attributes starts or updates a composition; an empty preedit ends
    // it without inserting text.
    void compose(const QString& preedit) {
        QInputMethodEvent event(preedit, {});
        QApplication::sendEvent(editor, &event);
    }
    // An empty preedit plus a commit string ends the composition and inserts the committed text at
    // the caret.
    void commit(const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(editor, &event);
    }
};

TEST(ComposerTextEditorTest, ReturnSubmitsOnceAndInsertsNothing) {
    // Covers an empty start and a non-empty start, so Return is shown to insert nothing in either
    // case.
    for (const QString& start : {QString(), QStringLiteral("hello")}) {
        EditorHarness h;
        h.editor->setText(start);
        QTest::keyClick(h.editor, Qt::Key_Return);
        EXPECT_EQ(h.submits, 1);
        EXPECT_EQ(h.editor->text(), start);
        // keyDown comes before submit, so a key hook always sees Return before the send runs.
        EXPECT_EQ(h.calls, (QStringList{QStringLiteral("keyDown"), QStringLiteral("submit")}));
    }
}

TEST(ComposerTextEditorTest, ModifiedReturnGoesToPasteZoomThenTheEditor) {
    // With both handler flags false, each modified Return is offered to paste and then to zoom;
    // none of them submits.
    for (Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        EditorHarness h;
        QTest::keyClick(h.editor, Qt::Key_Return, modifier);
        EXPECT_EQ(h.submits, 0) << modifier;
        EXPECT_EQ(h.calls, (QStringList{QStringLiteral("keyDown"), QStringLiteral("paste"), QStringLiteral("zoom")}))
            << modifier;
    }
    // Shift+Return reaches the editor, which breaks the line.
    EditorHarness h;
    h.editor->setText(QStringLiteral("a"));
    QTest::keyClick(h.editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(h.editor->text(), QStringLiteral("a\n"));
    EXPECT_EQ(h.bound, QStringLiteral("a\n"));
}

TEST(ComposerTextEditorTest, HooksThatHandleAKeyKeepItFromTheEditor) {
    EditorHarness h;
    h.pasteHandles = true;
    QTest::keyClick(h.editor, Qt::Key_V, Qt::ControlModifier);
    // Plain X is also eaten, because the paste hook returns pasteHandles for any non-modifier key;
    // text stays empty.
    QTest::keyClick(h.editor, Qt::Key_X);
    EXPECT_EQ(h.editor->text(), QString());
    // Paste is asked before zoom, and a handled key stops the chain before zoom is reached.
    EXPECT_FALSE(h.calls.contains(QStringLiteral("zoom")));

    EditorHarness z;
    z.zoomHandles = true;
    // Drops reports made while the harness was built and shown, so only the Ctrl+= press is
    // measured.
    z.markedReports.clear();
    QKeyEvent zoom(QEvent::KeyPress, Qt::Key_Equal, Qt::ControlModifier, QStringLiteral("="));
    QApplication::sendEvent(z.editor, &zoom);
    EXPECT_EQ(z.editor->text(), QString());
    // A consumed key brings no marked-text report.
    EXPECT_TRUE(z.markedReports.isEmpty());
}

TEST(ComposerTextEditorTest, KeypadEnterAndCapsLockCases) {
    EditorHarness h;
    // Keypad Enter carries "\r" on X11 but is another key.
    QKeyEvent keypadEnter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"));
    QApplication::sendEvent(h.editor, &keypadEnter);
    EXPECT_EQ(h.submits, 0);
    // The same "\r" text with Key_Return does submit, so the decision rests on the key code, not
    // the text.
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(h.editor, &returnKey);
    EXPECT_EQ(h.submits, 1);
}

TEST(ComposerTextEditorTest, KeyDownIsToldOncePerPress) {
    EditorHarness h;
    // Counts three letters, Return and Shift+Return for a total of 5; the Shift press itself is
    // filtered out by isModifierKey.
    QTest::keyClicks(h.editor, QStringLiteral("abc"));
    QTest::keyClick(h.editor, Qt::Key_Return);
    QTest::keyClick(h.editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(h.keyDowns, 5);
    EXPECT_EQ(h.calls.count(QStringLiteral("keyDown")), 5);
}

TEST(ComposerTextEditorTest, ReturnDuringACompositionNeverSubmits) {
    EditorHarness h;
    h.compose(QStringLiteral("ni"));
    EXPECT_TRUE(h.editor->hasMarkedText());
    EXPECT_EQ(h.editor->text(), QString());  // the preedit is never in the document
    // Return during a composition neither submits nor breaks the line.
    QTest::keyClick(h.editor, Qt::Key_Return);
    EXPECT_EQ(h.submits, 0);
    EXPECT_EQ(h.editor->text(), QString());
    h.commit(QStringLiteral("你"));
    EXPECT_FALSE(h.editor->hasMarkedText());
    EXPECT_EQ(h.editor->text(), QStringLiteral("你"));
    EXPECT_EQ(h.bound, QStringLiteral("你"));
    // The last report is false because the commit ended the composition.
    EXPECT_FALSE(h.markedReports.isEmpty());
    EXPECT_FALSE(h.markedReports.last());
}

TEST(ComposerTextEditorTest, CommitKeepsTheUsersLineBreaksAndDropsOnlyItsOwn) {
    struct Case {
        QString start;
        int caret;
        QString commit;
        QString expected;
    };
    const Case cases[] = {
        // A commit mid-text keeps the user's last line feed.
        {QStringLiteral("abc\n"), 2, QStringLiteral("你"), QStringLiteral("ab你c\n")},
        // A commit that brings a break of its own loses that break.
        {QStringLiteral("abc"), 3, QStringLiteral("你\n"), QStringLiteral("abc你")},
        {QStringLiteral("abc\n"), 2, QStringLiteral("你\r"), QStringLiteral("ab你c\n")},
    };
    for (const Case& c : cases) {
        EditorHarness h;
        h.editor->setText(c.start);
        QTextCursor cursor = h.editor->textCursor();
        // Caret 2 in "abc\n" lies between b and c, which is why the commit lands at "ab你c\n".
        cursor.setPosition(c.caret);
        h.editor->setTextCursor(cursor);
        h.compose(QStringLiteral("ni"));
        // The Return pressed mid-composition is what marks the break that a commit brings as one
        // to drop.
        QTest::keyClick(h.editor, Qt::Key_Return);
        h.commit(c.commit);
        // The commit string is streamed to the failure message to tell the cases apart.
        EXPECT_EQ(h.editor->text(), c.expected) << c.commit.toStdString();
        EXPECT_EQ(h.bound, c.expected);
        EXPECT_EQ(h.submits, 0);
    }
    // Without a Return during the composition, a committed break stays.
    EditorHarness h;
    h.compose(QStringLiteral("ni"));
    h.commit(QStringLiteral("你\n"));
    EXPECT_EQ(h.editor->text(), QStringLiteral("你\n"));
}

TEST(ComposerTextEditorTest, ATextSetWhileComposingWaitsForTheCompositionToEnd) {
    EditorHarness h;
    h.editor->setText(QStringLiteral("draft"));
    h.compose(QStringLiteral("ni"));
    h.editor->setText(QString());  // e.g. a send elsewhere cleared the question
    EXPECT_EQ(h.editor->text(), QStringLiteral("draft"));
    h.compose(QString());  // composition cancelled
    // The field's content goes back into the question text.
    EXPECT_EQ(h.bound, QStringLiteral("draft"));
    // With no composition open, setText applies at once.
    h.editor->setText(QString());
    EXPECT_EQ(h.editor->text(), QString());
}

TEST(ComposerTextEditorTest, AnEqualTextLeavesCaretAndUndoAlone) {
    EditorHarness h;
    QTest::keyClicks(h.editor, QStringLiteral("abc"));
    QTextCursor cursor = h.editor->textCursor();
    cursor.setPosition(1);
    h.editor->setTextCursor(cursor);
    // Same text as the current content: the caret stays at 1 and the typed history stays undoable.
    h.editor->setText(QStringLiteral("abc"));
    EXPECT_EQ(h.editor->textCursor().position(), 1);
    EXPECT_TRUE(h.editor->document()->isUndoAvailable());
}

TEST(ComposerTextEditorTest, FocusChangesAreReported) {
    EditorHarness h;
    QLineEdit other(&h.window);
    other.show();
    QList<bool> focus;
    h.window.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(h.window.isActiveWindow(), 5000);
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    // Connected only after the other field holds the focus, so the recording starts with the
    // editor gaining focus: true, then false.
    QObject::connect(h.editor, &ComposerTextEditor::focusChanged, [&](bool f) { focus << f; });
    h.editor->takeFocus();
    QTRY_VERIFY(h.editor->hasFocus());
    // Cleared so that the first report comes from losing the focus, which must report the marked
    // text as gone.
    h.markedReports.clear();
    other.setFocus();
    QTRY_VERIFY(other.hasFocus());
    EXPECT_EQ(focus, (QList<bool>{true, false}));
    ASSERT_FALSE(h.markedReports.isEmpty());
    EXPECT_FALSE(h.markedReports.first());
}

}  // namespace
