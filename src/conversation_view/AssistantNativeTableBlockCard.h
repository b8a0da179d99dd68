#pragma once

#include "config/ColorScheme.h"
#include "conversation_view/AssistantCardChrome.h"
#include "conversation_view/NativeMarkdownTableViewModel.h"
#include "markdown/MarkdownTableData.h"

#include <optional>

class AdaptiveAssistantNativeTableContent;
class AssistantActionButton;
class CopyConfirmation;

// The card of one table in a reply: the header "message.table" with the back-fill and copy
// buttons, over the table at its own size, scrolling sideways when wider than the card and
// widened to fill it when narrower. While the reply streams the buttons are hidden and the
// table grows row by row.
class AssistantNativeTableBlockCard : public AssistantCardChrome {
    Q_OBJECT

public:
    struct Inputs {
        MarkdownTableData table;
        // The streaming accumulator's widths while the reply streams.
        std::optional<QList<qreal>> streamingColumnWidths;
        // The widths the columns' texts take, when measured already (MarkdownTableWidths: a long
        // reply's tables are measured off the GUI thread); else they are measured when shown.
        std::optional<QList<qreal>> measuredColumnWidths;
        qreal fontSize = 16;
        bool isError = false;
        bool isStreaming = false;
        ColorScheme colorScheme = ColorScheme::light;
        bool showsBackfillActions = false;
        bool showsCopyAction = true;

        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit AssistantNativeTableBlockCard(const Inputs& inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    void setInputs(const Inputs& inputs);
    // The width the card is about to be laid out at, told before its inputs: its table is built
    // and measured at the width it will have, not first at the width of a card not yet placed and
    // then again once it is (a long reply's tables, each measured twice, took a good part of the
    // time its parts were made in).
    void setWidthToLayOut(int width);

    NativeMarkdownTableViewModel makeViewModel(qreal availableWidth) const;
    // The copy button's tap: hands the table's Markdown text on and shows the check mark.
    void copyTapped();
    bool didCopy() const;

    AdaptiveAssistantNativeTableContent* content() const { return m_content; }
    AssistantActionButton* copyButton() const { return m_copy; }
    AssistantActionButton* backfillButton() const { return m_backfill; }

Q_SIGNALS:
    void copyContentRequested(const QString& markdown);
    void backfillContentRequested(const QString& markdown);

private:
    void refresh();
    void buildTable();

    Inputs m_inputs;
    // The model's rows, made of m_rowsOf (the table's rows) at m_rowsColumns columns.
    mutable QList<NativeMarkdownTableViewModel::Row> m_rows;
    mutable QList<QStringList> m_rowsOf;
    mutable qsizetype m_rowsColumns = -1;
    bool m_builtTable = false;
    CopyConfirmation* m_confirmation = nullptr;
    AdaptiveAssistantNativeTableContent* m_content = nullptr;
    AssistantActionButton* m_backfill = nullptr;
    AssistantActionButton* m_copy = nullptr;
};
