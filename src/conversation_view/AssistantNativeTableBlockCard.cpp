#include "conversation_view/AssistantNativeTableBlockCard.h"

#include "config/LocalizationManager.h"
#include "conversation_view/AdaptiveAssistantNativeTableContent.h"
#include "conversation_view/AssistantActionButton.h"
#include "conversation_view/AssistantNativeTableMetrics.h"
#include "conversation_view/ConversationViewColors.h"
#include "conversation_view/CopyConfirmation.h"
#include "conversation_view/NativeMarkdownTableView.h"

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
    // The whole table selected and copied by the keys is what its copy button copies.
    connect(m_content->table(), &NativeMarkdownTableView::wholeTableCopyRequested, this,
            &AssistantNativeTableBlockCard::copyTapped);
    connect(m_confirmation, &CopyConfirmation::didCopyChanged, this, &AssistantNativeTableBlockCard::refresh);
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this,
            &AssistantNativeTableBlockCard::refresh);
    refresh();
    // A card made before its table (as a reply makes its cards) builds it when it is given it.
    if (m_inputs.table.columnCount() > 0)
        buildTable();
}

void AssistantNativeTableBlockCard::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs && m_builtTable)
        return;
    m_inputs = inputs;
    refresh();
    buildTable();
}

void AssistantNativeTableBlockCard::buildTable() {
    m_builtTable = true;
    m_content->setViewModel([this](qreal width) { return makeViewModel(width); });
}

void AssistantNativeTableBlockCard::setWidthToLayOut(int width) {
    // The content spans the card inside its padding; its viewport is all of it (no frame, no bars).
    m_content->updateAvailableWidth(width - 2 * horizontalPadding);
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
    const std::optional<QList<qreal>>& measured = m_inputs.measuredColumnWidths;
    model.columnWidths = !m_inputs.streamingColumnWidths && measured && measured->size() == count
                             ? AssistantNativeTableMetrics::fitColumnWidths(*measured, availableWidth)
                             : AssistantNativeTableMetrics::nativeTableColumnWidths(
                                   table.headers, table.rows, table.alignments, m_inputs.streamingColumnWidths,
                                   availableWidth, m_inputs.fontSize);
    // The rows of the table as it was last turned into rows are kept: a width changes, a table of
    // a hundred thousand rows grows by a few rows a time, and only what is new is made again.
    QStringList header = table.headers.mid(0, count);
    while (header.size() < count)
        header << QString();
    const NativeMarkdownTableViewModel::Row headerRow{0, header, true};
    qsizetype kept = 0;
    if (m_rowsColumns == count && !m_rows.isEmpty()) {
        const qsizetype both = std::min(m_rowsOf.size(), table.rows.size());
        if (m_rowsOf == table.rows)
            kept = both;
        while (kept < both && m_rowsOf.at(kept) == table.rows.at(kept))
            ++kept;
    }
    if (m_rows.isEmpty() || m_rows.first() != headerRow || kept != m_rowsOf.size() || kept != table.rows.size()) {
        m_rows.resize(std::min(m_rows.size(), 1 + kept));
        m_rows.reserve(1 + table.rows.size());
        if (m_rows.isEmpty())
            m_rows << headerRow;
        m_rows.first() = headerRow;
        for (qsizetype k = kept; k < table.rows.size(); ++k) {
            // A row of as many cells as the table is wide (nearly every row) is shared, not copied.
            QStringList cells = table.rows.at(k);
            if (cells.size() != count) {
                cells = cells.mid(0, count);
                while (cells.size() < count)
                    cells << QString();
            }
            m_rows << NativeMarkdownTableViewModel::Row{int(k + 1), cells, false};
        }
        m_rowsOf = table.rows;
        m_rowsColumns = count;
    }
    model.rows = m_rows;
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
