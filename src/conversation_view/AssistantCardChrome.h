#pragma once

#include "config/ColorScheme.h"

#include <QColor>
#include <QWidget>

class AssistantActionButton;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// The frame the reply's cards share: a header row (a title, a flexible gap, then the action
// buttons at the trailing edge) over the content, padded 12 left and right and 10 above and below,
// 8 between header and content, on a fill with a 1-pixel outline of corner radius 12.
class AssistantCardChrome : public QWidget {
    Q_OBJECT

public:
    explicit AssistantCardChrome(QWidget* parent = nullptr);

    // The title's font size for a conversation font size: max(size − 3, 11).
    static qreal titleSizeFor(qreal fontSize);

    // The header's title, shown as given; hidden when empty.
    void setTitle(const QString& title);
    QString title() const;
    void setFontSize(qreal fontSize);
    void setColors(const QColor& fill, const QColor& border, const QColor& title);
    QColor fill() const { return m_fill; }
    QColor border() const { return m_border; }

    QLabel* titleLabel() const { return m_title; }
    QWidget* header() const { return m_header; }
    // The buttons go here, in order, after the flexible gap.
    QHBoxLayout* actionsLayout() const { return m_actions; }
    // The content below the header, stretched to the full width.
    void setContent(QWidget* content);

    static constexpr int horizontalPadding = 12;
    static constexpr int verticalPadding = 10;
    static constexpr int spacing = 8;
    static constexpr qreal cornerRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

    // The backfill and copy buttons of the cards whose content can be inserted or copied, added
    // in that order to the actions.
    struct BackfillAndCopy {
        AssistantActionButton* backfill;
        AssistantActionButton* copy;
    };
    BackfillAndCopy addBackfillAndCopyButtons();
    // Shows the buttons asked for, labelled in the current language; while a copy is confirmed
    // the copy button shows a check mark and does not highlight on hover. The copy button tells a
    // screen reader what it copies by the text of copiedKey ("message.copyCodeA11y", say).
    void refreshBackfillAndCopy(const BackfillAndCopy& buttons, bool showsBackfill, bool showsCopy, bool copied,
                                qreal fontSize, ColorScheme scheme, const QString& copiedKey);

private:
    // The header's height follows what it shows (a title, buttons, their size) at once.
    void headerChanged();

    QVBoxLayout* m_column = nullptr;
    QWidget* m_header = nullptr;
    QLabel* m_title = nullptr;
    QHBoxLayout* m_actions = nullptr;
    qreal m_buttonsFontSize = -1;
    QColor m_fill;
    QColor m_border;
};
