#pragma once

#include "config/ColorScheme.h"
#include "ui_kit/TwoLineRowMetrics.h"

#include <QAbstractButton>
#include <QStaticText>

#include <cmath>

// One session in the history sidebar: its title (plain text, at most two lines, the whole
// title as the tooltip) on a rounded fill that marks the active session and the hovered one.
// Its context menu offers the deletion of the session. The sidebar's list places it and shows
// another session in it once this one scrolls away.
class FloatingHistorySessionRow : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        QString title;
        bool isSelected = false;
        double fontSize = 16;
        ColorScheme colorScheme = ColorScheme::light;
        QString deleteText;
        // The title's one-line width in the row's font, once the list has measured it; -1 when
        // not known. Saves shaping the title again to lay out its lines.
        qreal titleWidth = -1;
        friend bool operator==(const Inputs&, const Inputs&) = default;
    };

    explicit FloatingHistorySessionRow(QWidget* parent = nullptr);
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    static double textSize(double fontSize) { return std::max(fontSize - 3, 13.0); }
    static double verticalPadding(double fontSize) { return std::max(std::floor(fontSize * 0.42), 6.0); }
    static constexpr int horizontalPadding = 10;
    static QFont textFont(double fontSize);
    // The height of a row whose title takes this many lines.
    static int heightFor(int lines, double fontSize);
    // How the sidebar's list measures a row and derives its height.
    static TwoLineRowMetrics metrics(double fontSize);
    QFont textFont() const { return m_font; }
    // The title as drawn, one entry per line.
    QStringList shownLines() const;
    QColor currentFill() const;
    bool isHovered() const { return m_hovered; }
    QAction* deleteAction() const { return m_deleteAction; }

Q_SIGNALS:
    void deleteRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    Inputs m_inputs;
    bool m_hovered = false;
    QFont m_font;  // textFont(m_inputs.fontSize)
    // The lines as laid out for m_linesWidth.
    mutable QStringList m_lines;
    mutable int m_linesWidth = -1;
    // m_lines shaped once for drawing: a list repaints every row it shifts on a history change,
    // and shaping the titles again each time would be most of that paint.
    mutable QList<QStaticText> m_drawnLines;
    QAction* m_deleteAction = nullptr;
};
