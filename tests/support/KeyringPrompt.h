#pragma once

#include "TestSupport.h"
#include "X11WindowInspector.h"
#include "XTestDriver.h"

#include <QByteArray>
#include <QList>

// The keyring's unlock prompt as the test display shows it (the desktop's prompter, gcr-prompter),
// answered with keys as the user would.
namespace KeyringPrompt {

inline QList<quint64> shown(const X11WindowInspector& desktop) {
    return desktop.managedWindowsOfClass("gcr-prompter");
}

// Waits for the prompt, then types `password` and Return once it has the keyboard, or presses its
// Cancel (Escape) when `password` is empty; true once the prompt has gone.
inline bool answer(const X11WindowInspector& desktop, XTestDriver& input, const QByteArray& password) {
    if (!TestSupport::waitUntil([&] { return !shown(desktop).isEmpty(); }, 45000))
        return false;
    const quint64 prompt = shown(desktop).first();
    if (!TestSupport::waitUntil([&] { return desktop.focusWindow() != 0 && desktop.activeWindow() == prompt; }, 10000))
        return false;
    for (const char c : password)
        input.key(QString(QLatin1Char(c)));
    input.key(password.isEmpty() ? QStringLiteral("Escape") : QStringLiteral("Return"));
    return TestSupport::waitUntil([&] { return !shown(desktop).contains(prompt); }, 10000);
}

}  // namespace KeyringPrompt
