#pragma once

#include "settings/model/SchemeLabel.h"

#include <QStringList>

#include <optional>

// A plain-text label that wraps its text at word boundaries (anywhere inside a word too long for
// a line) and shows at most a number of lines, the last cut with an ellipsis when more text
// would follow. Its height is that of the lines as laid out, so glyphs from fallback fonts (the
// taller CJK faces beside a Latin font) keep their room. A limit of 0 shows every line.
class LineLimitedLabel : public SchemeLabel {
    Q_OBJECT

public:
    LineLimitedLabel(const QString& text, const QFont& font, Role role, int maximumLines, QWidget* parent = nullptr);

    int maximumLineCount() const { return m_maximumLines; }
    void setMaximumLineCount(int lines);
    // The lines drawn at a width: at most the limit, the last one elided when text is left over.
    QStringList displayedLines(int width) const;
    // Whether all of the text is shown at the width.
    bool showsAllText(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        qreal top = 0;
        qreal ascent = 0;
    };
    struct Layout {
        QList<Line> lines;
        qreal height = 0;
        bool complete = true;
    };
    // The lines at a width, from the last layout when its width, text, font and limit still hold
    // (the card's title repaints on every frame of its hover animation).
    const Layout& layoutFor(int width) const;
    Layout computeLayout(int width) const;

    int m_maximumLines;
    struct CachedLayout {
        int width = -1;
        int maximumLines = 0;
        QString text;
        QFont font;
        Layout layout;
    };
    mutable std::optional<CachedLayout> m_cached;
};
