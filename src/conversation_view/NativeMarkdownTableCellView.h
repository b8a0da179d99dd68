#pragma once

#include "config/ColorScheme.h"
#include "markdown/StyledText.h"

#include <QColor>
#include <QWidget>

class ConversationSelectableTextView;

// One cell of a reply table: its read-only text inset 10 left and right and 8 above and below
// (moved down by the row's text shift, so that it stands on the row's baseline), and a 1-pixel
// separator along its right edge (hidden in the last column).
class NativeMarkdownTableCellView : public QWidget {
    Q_OBJECT

public:
    struct Content {
        StyledText text;
        Qt::Alignment alignment = Qt::AlignLeft;
        ColorScheme colorScheme = ColorScheme::light;
        bool selectable = false;

        friend bool operator==(const Content&, const Content&) = default;
    };

    explicit NativeMarkdownTableCellView(QWidget* parent = nullptr);

    // Replaces the text only when it differs; selection stays while it is equal.
    void setContent(const Content& content);
    const Content& content() const { return m_content; }
    void setSeparator(bool shown, const QColor& color);
    // How far the text sits below the top inset: where its first baseline meets its row's.
    void setTextShift(int shift);
    int textShift() const { return m_textShift; }
    bool showsSeparator() const { return m_showsSeparator; }
    ConversationSelectableTextView* textView() const { return m_text; }
    bool isSelectable() const;
    // The table's current cell: it shows the focus mark while the table has the keyboard's focus.
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }

    static constexpr int horizontalInset = 10;
    static constexpr int verticalInset = 8;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutText();
    ConversationSelectableTextView* m_text = nullptr;
    Content m_content;
    bool m_hasContent = false;
    bool m_showsSeparator = true;
    int m_textShift = 0;
    bool m_current = false;
    QColor m_separatorColor;
};
