#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

// A settings row: a column of texts (a title and its hint, say) with a control at the trailing
// edge, at least `gap` from the texts. When the control would leave the texts too little room —
// less than their longest word, or less than the smaller of their one-line width and
// minimumTextWidth — the control goes under the texts at their leading edge instead, so that no
// word is cut and Chinese and Japanese are not broken a few characters a line. The row answers
// heightForWidth for either arrangement. GUI thread.
class SystemSettingsRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumTextWidth = 180;
    // Between the texts and the control under them.
    static constexpr int stackedSpacing = 10;

    // `alignment` places the texts and the control beside each other (Qt::AlignTop or
    // Qt::AlignVCenter). The row takes both widgets as children.
    SystemSettingsRow(QWidget* texts, QWidget* control, int gap, Qt::Alignment alignment, QWidget* parent = nullptr);

    QWidget* texts() const { return m_texts; }
    QWidget* control() const { return m_control; }
    // Whether the control goes under the texts at this width (at the row's own width when -1).
    bool isStacked(int width = -1) const;
    // The room the texts need beside the control.
    int textRoomNeeded() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();
    int textsHeight(int width) const;
    QSize controlSize() const;
    // What the visible labels need, whatever the row's width: kept until a layout request, a
    // font change or the row being shown.
    struct TextWidths {
        int oneLine = 0;
        int longestWord = 0;
    };
    const TextWidths& textWidths() const;
    int textsOneLineWidth() const;
    int longestWordWidth() const;

    QPointer<QWidget> m_texts;
    QPointer<QWidget> m_control;
    int m_gap;
    Qt::Alignment m_alignment;
    mutable std::optional<TextWidths> m_textWidths;
};
