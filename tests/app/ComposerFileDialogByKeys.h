#pragma once

#include "ConversationFixture.h"
#include "WidgetTestSupport.h"
#include "XTestDriver.h"

#include <QApplication>
#include <QFileDialog>

#include <gtest/gtest.h>

// Walks the keyboard from the composer's editor to its "+" with real key presses (Ctrl+Tab
// leaves the editor, where Tab types) and opens the file dialog with Return, as a person using
// keys alone does. Sets `opened` to the dialog once it is the active window.
inline void openComposerFileDialogByKeys(XTestDriver& xtest, QWidget* editor, QWidget* import, int maxSteps,
                                         QFileDialog*& opened) {
    using ConversationTest::waitUntil;
    opened = nullptr;
    for (int i = 0; i < maxSteps && QApplication::focusWidget() != import; ++i) {
        QWidget* before = QApplication::focusWidget();
        ASSERT_TRUE(xtest.key(before == editor ? QStringLiteral("ctrl+Tab") : QStringLiteral("Tab")));
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != before; })) << TestSupport::describe(before);
    }
    ASSERT_EQ(QApplication::focusWidget(), import) << TestSupport::describe(QApplication::focusWidget());
    ASSERT_TRUE(xtest.key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return (opened = TestSupport::openFileDialog()) && opened->isActiveWindow(); }, 20000))
        << "no file dialog opened";
}
