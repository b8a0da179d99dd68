#include "ui_kit/PopupPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The start of a span of `length` kept inside [low, high): pushed back from the high end first,
// so that a span longer than the room starts at its low end.
int clampSpan(int start, int length, int low, int high) {
    return std::max(std::min(start, high - length), low);
}

}  // namespace

PopupPlacement::Result PopupPlacement::place(const QRect& anchor, const QSize& size, const QRect& available, int gap,
                                             Alignment alignment) {
    Result result;
    const int availableTop = available.top();
    const int availableBottom = available.top() + available.height();  // exclusive
    const int belowTop = anchor.top() + anchor.height() + gap;
    const int aboveTop = anchor.top() - gap - size.height();
    const int roomBelow = availableBottom - belowTop;
    const int roomAbove = anchor.top() - gap - availableTop;
    int top;
    if (size.height() <= roomBelow) {
        top = belowTop;
    } else if (size.height() <= roomAbove) {
        top = aboveTop;
        result.edge = Edge::above;
    } else {
        // Fits neither side: the side with more room, moved into the screen.
        result.edge = roomAbove > roomBelow ? Edge::above : Edge::below;
        top = clampSpan(result.edge == Edge::above ? aboveTop : belowTop, size.height(), availableTop, availableBottom);
    }
    const int wantedLeft =
        alignment == Alignment::centre ? anchor.left() + (anchor.width() - size.width()) / 2 : anchor.left();
    const int left = clampSpan(wantedLeft, size.width(), available.left(), available.left() + available.width());
    result.topLeft = {left, top};
    return result;
}

QRect PopupPlacement::globalRect(const QWidget& widget) {
    return {widget.mapToGlobal(QPoint(0, 0)), widget.size()};
}

QRect PopupPlacement::availableGeometry(const QRect& globalRect) {
    QScreen* screen = QGuiApplication::screenAt(globalRect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
