/*
 * A plain QWidget that paints one line cut in the middle and acts as a single selectable token.
 * setText stores the text and the copy text, sets the accessible name and tooltip, and repaints.
 * displayedText cuts the text against the current width at each paint, so no cut copy is stored.
 * Selection is one flag: a click or Select All sets it, losing the focus clears it, and paintEvent
 * tints the shown text while it is set.
 */
#include "ui_kit/MiddleElidedText.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>

#include <algorithm>

MiddleElidedText::MiddleElidedText(QWidget* parent) : QWidget(parent) {
    // A click gives the widget the focus so that Ctrl+C reaches it, but Tab passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiddleElidedText::setText(const QString& text, const QString& copied) {
    if (text == m_text && copied == m_copied)
        return;
    m_text = text;
    m_copied = copied;
    setAccessibleName(text);
    setToolTip(copiedText().toHtmlEscaped());
    updateGeometry();
    update();
}

QString MiddleElidedText::displayedText() const {
    return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
}

void MiddleElidedText::copy() const {
    QApplication::clipboard()->setText(copiedText());
}

int MiddleElidedText::lineHeight() const {
    const QRect line = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 10), Qt::TextSingleLine, m_text);
    return std::max(line.height(), fontMetrics().height());
}

QSize MiddleElidedText::sizeHint() const {
    // No margins are added here, since the text is drawn across the full rect.
    return {fontMetrics().horizontalAdvance(m_text), lineHeight()};
}

QSize MiddleElidedText::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, lineHeight()};
}

void MiddleElidedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QString shown = displayedText();
    if (m_selected) {
        QColor highlight = palette().color(QPalette::Highlight);
        highlight.setAlphaF(0.35f);
        // The tint covers only the width of the shown text, not the widget. At 35% alpha the text
        // stays readable through it.
        painter.fillRect(QRect(0, 0, fontMetrics().horizontalAdvance(shown), height()), highlight);
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void MiddleElidedText::mousePressEvent(QMouseEvent* event) {
    // One token: any click selects all of it.
    m_selected = true;
    // The focus must arrive here: key events need it, and losing it is what clears the selection.
    setFocus(Qt::MouseFocusReason);
    update();
    QWidget::mousePressEvent(event);
}

void MiddleElidedText::keyPressEvent(QKeyEvent* event) {
    // An unselected token passes Copy on to QWidget.
    if (event == QKeySequence::Copy && m_selected) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        m_selected = true;
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MiddleElidedText::focusOutEvent(QFocusEvent* event) {
    m_selected = false;
    update();
    QWidget::focusOutEvent(event);
}

void MiddleElidedText::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu;
    // An empty item text falls back to "Copy". exec blocks until the menu closes, and the menu on
    // the stack is destroyed on return.
    menu.addAction(m_copyText.isEmpty() ? QStringLiteral("Copy") : m_copyText, this, &MiddleElidedText::copy);
    menu.exec(event->globalPos());
}
