/*
 * A QLabel that keeps the full text apart from what it shows, and shows it cut in the middle to
 * fit the content width. setFullText stores the text and the optional copy text, sets the tooltip
 * and accessible name, and elides again. Resize and font changes also elide again, so QLabel's
 * text() is always the cut form. Copying by key sequence or by the context menu puts copiedText on
 * the clipboard, not the selection.
 */
#include "ui_kit/MiddleElidedLabel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    // With plain text, a path holding < or & shows literally.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Selectable by mouse, and by keys once clicked: no stop of its own in the Tab chain.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Ignored lets the layout give any width without the label pushing it wider, and Fixed holds
    // the height at sizeHint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setFullText(const QString& text, const QString& copied) {
    if (text == m_fullText && copied == m_copied)
        return;
    m_fullText = text;
    m_copied = copied;
    // Escaped because a tooltip may be read as rich text, so that a path such as a<b> shows as
    // written.
    setToolTip(copiedText().toHtmlEscaped());
    setAccessibleName(m_fullText);
    elide();
    // sizeHint depends on the full text, so the layout must ask for it again.
    updateGeometry();
}

void MiddleElidedLabel::copy() const {
    QApplication::clipboard()->setText(copiedText());
}

QSize MiddleElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_fullText) + margins.left() + margins.right(),
            lineHeight() + margins.top() + margins.bottom()};
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // The narrowest width offered is three ellipsis widths plus the margins.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3 + margins.left() + margins.right(),
            lineHeight() + margins.top() + margins.bottom()};
}

int MiddleElidedLabel::lineHeight() const {
    // Laid out as drawn: letters the font lacks (Chinese, Japanese) come from a taller font.
    const QRect line = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 10), Qt::TextSingleLine, m_fullText);
    return std::max(line.height(), fontMetrics().height());
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        elide();
        updateGeometry();
    }
}

void MiddleElidedLabel::keyPressEvent(QKeyEvent* event) {
    // Caught before QLabel, which would copy only the selected part of the cut text.
    if (event == QKeySequence::Copy) {
        copy();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void MiddleElidedLabel::contextMenuEvent(QContextMenuEvent* event) {
    // A text label's menu, in the toolkit's words and language, its copy taking the whole text.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The QWidgetTextControl context lets Qt's own translations of these menu words apply when
    // they are loaded.
    QAction* copyAction = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    connect(copyAction, &QAction::triggered, this, &MiddleElidedLabel::copy);
    QAction* selectAll = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    selectAll->setObjectName(QStringLiteral("select-all"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    // Selects the text as shown, which is the cut text, so its length is text().size() and not
    // that of the full text.
    connect(selectAll, &QAction::triggered, this, [this] { setSelection(0, int(text().size())); });
    // popup returns at once. WA_DeleteOnClose frees the menu when it closes.
    menu->popup(event->globalPos());
}

void MiddleElidedLabel::elide() {
    // The width excludes the margins. setText is skipped when the cut text is unchanged, which
    // spares a relayout.
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, contentsRect().width());
    if (shown != text())
        setText(shown);
}
