/*
 * Builds the frameless, bar-less scroll area of a settings page and, once passFocusThrough is
 * applied, scrolls keyboard-focused controls of its widget into view.
 */
#include "settings/model/SettingsScrollArea.h"

#include "ui_kit/KeyboardFocus.h"

#include <QApplication>
#include <QScrollArea>
#include <QVBoxLayout>

QScrollArea* addSettingsScrollArea(QWidget* host, const QString& objectName) {
    // The layout installs itself on host, which is why host must come without one.
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    if (!objectName.isEmpty())
        scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    return scroll;
}

void passFocusThrough(QScrollArea* scroll) {
    scroll->setFocusPolicy(Qt::NoFocus);
    // Only for the keyboard: a click on a control never scrolls the page under the pointer.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        // scroll->widget() is looked up at each focus change, so the handler works whether the
        // widget was set before or after this call.
        if (now && scroll->widget() && scroll->widget()->isAncestorOf(now) && KeyboardFocus::markShown(now))
            scroll->ensureWidgetVisible(now);
    });
}
