/*
 * Builds a rounded card: a padded column whose first row is a header, with a title label hidden
 * until set, a stretch, and a row of action buttons. Content set later goes below the header.
 * Every change that can alter the header's size goes through headerChanged, which invalidates the
 * layouts at once. addBackfillAndCopyButtons creates the button pair, and refreshBackfillAndCopy
 * restyles it on each call.
 */
#include "conversation_view/AssistantCardChrome.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/RoundedPanelPainter.h"
#include "ui_kit/AccessibleRole.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

AssistantCardChrome::AssistantCardChrome(QWidget* parent) : QWidget(parent) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    m_column->setSpacing(spacing);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("cardHeader"));
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setTextFormat(Qt::PlainText);
    AccessibleRole::set(m_title, QAccessible::StaticText);
    m_title->hide();
    row->addWidget(m_title);
    row->addStretch(1);
    m_actions = new QHBoxLayout;
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(6);
    row->addLayout(m_actions);
    m_column->addWidget(m_header);
}

qreal AssistantCardChrome::titleSizeFor(qreal fontSize) {
    // Example: font size 16 gives 13, and 12 gives 11 because of the floor.
    return std::max(fontSize - 3, 11.0);
}

void AssistantCardChrome::setTitle(const QString& title) {
    // The call is skipped only when both the text and the visibility already match. A label whose
    // hidden state differs from what the text calls for is still updated.
    if (m_title->text() == title && m_title->isHidden() == title.isEmpty())
        return;
    m_title->setText(title);
    m_title->setAccessibleName(title);
    m_title->setVisible(!title.isEmpty());
    headerChanged();
}

QString AssistantCardChrome::title() const {
    return m_title->text();
}

void AssistantCardChrome::setFontSize(qreal fontSize) {
    const QFont font = AppFont::systemFont(titleSizeFor(fontSize), QFont::DemiBold);
    // An unchanged font returns early, so no layout pass is forced.
    if (m_title->font() == font)
        return;
    m_title->setFont(font);
    headerChanged();
}

void AssistantCardChrome::headerChanged() {
    // The header's row learns of a title or a button shown, hidden or resized only once its own
    // layout runs, a turn or two later, and until then the column keeps the header's old height:
    // a card measured meanwhile (a streamed piece hands a titled card over to a block without a
    // title, or a finished reply shows the buttons) would be placed a line too tall or too short.
    m_header->layout()->invalidate();
    m_header->updateGeometry();
    m_column->invalidate();
}

// Fill and border are stored for paintEvent. The title color goes into the label's palette as
// WindowText, and update() schedules a repaint.
void AssistantCardChrome::setColors(const QColor& fill, const QColor& border, const QColor& title) {
    m_fill = fill;
    m_border = border;
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, title);
    m_title->setPalette(palette);
    update();
}

void AssistantCardChrome::setContent(QWidget* content) {
    // The content is reparented to the card and added after the header. Repeated calls stack
    // contents in call order.
    content->setParent(this);
    m_column->addWidget(content);
}

void AssistantCardChrome::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The event's rectangle is passed on as the area to repaint.
    RoundedPanelPainter::paint(painter, rect(), cornerRadius, m_fill, m_border, event->rect());
}

AssistantCardChrome::BackfillAndCopy AssistantCardChrome::addBackfillAndCopyButtons() {
    // Both buttons are children of the card and go into the action row in this order: backfill,
    // then copy.
    auto* backfill = new AssistantActionButton(this);
    backfill->setObjectName(QStringLiteral("backfillButton"));
    auto* copy = new AssistantActionButton(this);
    copy->setObjectName(QStringLiteral("copyButton"));
    m_actions->addWidget(backfill);
    m_actions->addWidget(copy);
    return {backfill, copy};
}

void AssistantCardChrome::refreshBackfillAndCopy(const BackfillAndCopy& buttons, bool showsBackfill, bool showsCopy,
                                                 bool copied, qreal fontSize, ColorScheme scheme,
                                                 const QString& copiedKey) {
    const LocalizationManager& texts = LocalizationManager::shared();
    // isHidden() equals the wanted visibility exactly when that visibility is about to flip.
    // Example: a hidden backfill button with showsBackfill true counts as resized. A new font size
    // counts too.
    const bool resized = buttons.backfill->isHidden() == showsBackfill || buttons.copy->isHidden() == showsCopy ||
                         fontSize != m_buttonsFontSize;
    m_buttonsFontSize = fontSize;
    buttons.backfill->setVisible(showsBackfill);
    // The backfill button is neither active nor mirrored and has no accessible description.
    buttons.backfill->setInputs({QStringLiteral("text.insert"), fontSize, false, false,
                                 texts.localized(QStringLiteral("message.backfill")), scheme});
    buttons.copy->setVisible(showsCopy);
    // Once copied, the symbol becomes a checkmark and is no longer mirrored. Before that, the
    // square symbol is mirrored. The localized copiedKey becomes the accessible description.
    buttons.copy->setInputs({copied ? QStringLiteral("checkmark") : QStringLiteral("square.on.square"), fontSize, false,
                             !copied, texts.localized(QStringLiteral("message.copy")), scheme,
                             texts.localized(copiedKey)});
    // Layouts are invalidated only when visibility or size changed. A plain recolor leaves them
    // alone.
    if (resized)
        headerChanged();
}
