#pragma once

#include "FocusMarkProbe.h"
#include "InkContrast.h"
#include "XTestDriver.h"
#include "ui_kit/KeyboardFocus.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QRegion>
#include <QTest>
#include <QWidget>

// A walk through a window's controls with real keys, and what its grab shows of the focus mark
// at each step.
namespace FocusWalk {

// Presses the chord through XTest and waits until the focus moves: the widget that has it then,
// or nullptr when it did not move.
inline QWidget* step(XTestDriver& xtest, const QString& chord, int timeoutMs = 5000) {
    QWidget* before = QApplication::focusWidget();
    if (!xtest.key(chord))
        return nullptr;
    const QDeadlineTimer deadline(timeoutMs);
    while (QApplication::focusWidget() == before && !deadline.hasExpired())
        QTest::qWait(10);
    QWidget* now = QApplication::focusWidget();
    return now != before ? now : nullptr;
}

// Makes the keys the last input, as for a user who has started moving with them: `from` gets the
// focus and a Tab moves it on; the caller then puts the focus where its walk starts. (A key that
// moves nothing, Shift alone, say, leaves the mark as the last click left it.)
// A Tab that reached a text field instead (a focus request of the composer that ran after ours)
// types rather than moves, and is pressed again from `from`.
inline bool keysDrive(XTestDriver& xtest, QWidget* from) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        from->setFocus(Qt::TabFocusReason);
        while (!from->hasFocus() && !deadline.hasExpired())
            QTest::qWait(10);
        if (from->hasFocus() && step(xtest, QStringLiteral("Tab")) != nullptr && KeyboardFocus::lastInputWasKeyboard())
            return true;
    }
    return false;
}

inline QString describe(const QWidget* widget) {
    if (!widget)
        return QStringLiteral("nothing");
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->accessibleName(), widget->objectName());
}

// Whether the widget's palette is of the dark scheme; the mark's colour is chosen against it, so
// a walk after a change of scheme waits until the application palette has reached the control.
inline bool paletteIsDark(const QWidget* widget) {
    return widget->palette().color(QPalette::Window).lightnessF() < 0.5;
}

// The colour most of a ring of pixels `distance` outside the area has, inside the image.
inline QColor surroundingColor(const QImage& image, const QRect& area, int distance = 3) {
    const QRect ring = area.adjusted(-distance, -distance, distance, distance);
    QHash<QRgb, int> counts;
    const auto count = [&](int x, int y) {
        if (image.rect().contains(x, y))
            ++counts[image.pixel(x, y) | 0xff000000u];
    };
    for (int x = ring.left(); x <= ring.right(); ++x) {
        count(x, ring.top());
        count(x, ring.bottom());
    }
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        count(ring.left(), y);
        count(ring.right(), y);
    }
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    }
    return QColor::fromRgb(most);
}

// What is wrong with the focus mark in `image`, a grab of `window` taken while `focused` holds
// the focus; empty when nothing is. The control is wholly in view, the mark shows (at least
// `minPixels` of its colour), all of it lies on the focused control or just around it (a ring
// clear of a control that fills its box, a switch's track, lies 2 px out), so that exactly one
// control is marked, and it stands out at least 3:1 from the colour around the control.
inline QString markProblem(const QImage& image, QWidget* window, QWidget* focused, int minPixels = 20) {
    if (!focused)
        return QStringLiteral("nothing has the focus");
    // (A control with a shadow may be visible beyond its rectangle.)
    if (!QRegion(focused->rect()).subtracted(focused->visibleRegion()).isEmpty())
        return QStringLiteral("%1 is not wholly in view").arg(describe(focused));
    const QColor mark = KeyboardFocus::markColor(focused);
    const FocusMarkProbe probe = probeFocusMark(image, mark);
    const QRect area = rectIn(focused, window);
    if (probe.pixels < minPixels)
        return QStringLiteral("%1 shows no mark (%2 pixels of it)").arg(describe(focused)).arg(probe.pixels);
    if (!area.adjusted(-2, -2, 2, 2).contains(probe.bounds)) {
        return QStringLiteral(
                   "with %1 focused, the mark's colour also lies outside it: (%2,%3 %4x%5) beyond (%6,%7 %8x%9)")
            .arg(describe(focused))
            .arg(probe.bounds.x())
            .arg(probe.bounds.y())
            .arg(probe.bounds.width())
            .arg(probe.bounds.height())
            .arg(area.x())
            .arg(area.y())
            .arg(area.width())
            .arg(area.height());
    }
    const QColor around = surroundingColor(image, area);
    const double contrast = contrastRatio(mark, around);
    if (contrast < 3.0) {
        return QStringLiteral("%1's mark %2 stands out only %3:1 from %4 around it")
            .arg(describe(focused), mark.name())
            .arg(contrast, 0, 'f', 2)
            .arg(around.name());
    }
    return {};
}

// Writes build/screenshots/<folder>/<name>-<light|dark>.png.
inline bool saveScreenshot(const QImage& image, const QString& folder, const QString& name, bool dark) {
    const QString path = QApplication::applicationDirPath() + QStringLiteral("/../screenshots/") + folder;
    QDir().mkpath(path);
    return image.save(QStringLiteral("%1/%2-%3.png").arg(path, name, dark ? "dark" : "light"));
}

// Nothing in the window shows the mark (the focus is in a text field, or came from a click).
inline bool noMark(QWidget* window, const QColor& mark) {
    return probeFocusMark(window->grab().toImage(), mark).pixels == 0;
}

}  // namespace FocusWalk
