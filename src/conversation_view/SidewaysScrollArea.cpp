#include "conversation_view/SidewaysScrollArea.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

SidewaysScrollArea::SidewaysScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
}

void SidewaysScrollArea::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().x() == 0 && event->pixelDelta().x() == 0) {
        // The bar takes a vertical turn as a move along itself, and ignores it at its ends.
        QCoreApplication::sendEvent(horizontalScrollBar(), event);
        return;
    }
    QScrollArea::wheelEvent(event);
}
