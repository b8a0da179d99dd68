#include "conversation_view/AssistantNativeTableBlockCard.h"

#include "config/LocalizationManager.h"
#include "conversation_view/AdaptiveAssistantNativeTableContent.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantNativeTableMetrics.h"
#include "conversation_view/ConversationViewColors.h"
#include "conversation_view/CopyConfirmation.h"

#include <QHBoxLayout>

AssistantNativeTableBlockCard::AssistantNativeTableBlockCard(const Inputs& inputs, QWidget* parent)
    : AssistantCardChrome(parent), m_inputs(inputs), m_confirmation(new CopyConfirmation(this)) {
    setObjectName(QStringLiteral("assistantNativeTableBlockCard"));
    const BackfillAndCopy buttons = addBackfillAndCopyButtons();
    m_backfill = buttons.backfill;
    m_copy = buttons.copy;
    m_content = new AdaptiveAssistantNativeTableContent(this);
    setContent(m_content);
    connect(m_backfill, &QAbstractButton::clicked, this,
            [this] { Q_EMIT backfillContentRequested(m_inputs.table.markdownText()); });
    connect(m_copy, &QAbstractButton::clicked, this, &AssistantNativeTableBlockCard::copyTapped);
    connect(m_confirmation, &CopyConfirmation::didCopyChanged, this, &AssistantNativeTableBlockCard::refresh);
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this,
            &AssistantNativeTableBlockCard::refresh);
    refresh();
    m_content->setViewModel([this](qreal width) { return makeViewModel(width); });
}

void AssistantNativeTableBlockCard::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    refresh();
    m_content->setViewModel([this](qreal width) { return makeViewModel(width); });
}

bool AssistantNativeTableBlockCard::didCopy() const {
    return m_confirmation->didCopy();
}

void AssistantNativeTableBlockCard::copyTapped() {
    Q_EMIT copyContentRequested(m_inputs.table.markdownText());
    m_confirmation->copied();
}

NativeMarkdownTableViewModel AssistantNativeTableBlockCard::makeViewModel(qreal availableWidth) const {
    const MarkdownTableData& table = m_inputs.table;
    const qsizetype count = table.columnCount();
    NativeMarkdownTableViewModel model;
    model.columnWidths = AssistantNativeTableMetrics::nativeTableColumnWidths(
        table.headers, table.rows, table.alignments, m_inputs.streamingColumnWidths, availableWidth, m_inputs.fontSize);
    QStringList header = table.headers.mid(0, count);
    while (header.size() < count)
        header << QString();
    model.rows << NativeMarkdownTableViewModel::Row{0, header, true};
    const QList<QStringList> rows = table.normalizedRows();
    for (qsizetype k = 0; k < rows.size(); ++k)
        model.rows << NativeMarkdownTableViewModel::Row{int(k + 1), rows[k].mid(0, count), false};
    model.alignments = table.normalizedAlignments();
    model.availableWidth = availableWidth;
    model.fontSize = m_inputs.fontSize;
    model.isError = m_inputs.isError;
    model.isStreaming = m_inputs.isStreaming;
    model.colorScheme = m_inputs.colorScheme;
    return model;
}

void AssistantNativeTableBlockCard::refresh() {
    const ColorScheme scheme = m_inputs.colorScheme;
    setColors(ConversationViewColors::tableCardFill().resolve(scheme),
              ConversationViewColors::tableCardBorder().resolve(scheme),
              ConversationViewColors::cardTitle().resolve(scheme));
    setFontSize(m_inputs.fontSize);
    setTitle(LocalizationManager::shared().localized(QStringLiteral("message.table")));
    refreshBackfillAndCopy({m_backfill, m_copy}, m_inputs.showsBackfillActions, m_inputs.showsCopyAction,
                           m_confirmation->didCopy(), m_inputs.fontSize, scheme,
                           QStringLiteral("message.copyTableA11y"));
}
