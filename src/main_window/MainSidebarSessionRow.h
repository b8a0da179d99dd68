#pragma once

#include "config/ColorScheme.h"
#include "ui_kit/TwoLineRowMetrics.h"

#include <QAbstractButton>

class DelayedTooltip;
class QLabel;

// One session of the sidebar's history: its title as given (never looked up as a text key),
// at most two lines with the rest cut, the whole title as tooltip, on a rounded fill that shows
// the selection, else the hover. Text max(F − 3, 13), vertical padding max(floor(0.42 F), 7).
// The sidebar's list places it and shows another session in it once this one scrolls away.
class MainSidebarSessionRow : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        QString title;
        bool isSelected = false;
        double fontSize = 16;
        ColorScheme colorScheme = ColorScheme::light;
        // The title's one-line width in the row's font, once the list has measured it; -1 when
        // not known. Saves shaping the title again to lay out its lines.
        qreal titleWidth = -1;
        bool operator==(const Inputs&) const = default;
    };

    explicit MainSidebarSessionRow(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    bool isHovered() const { return m_hovered; }
    QColor fillColor() const;
    QLabel* titleLabel() const { return m_title; }
    DelayedTooltip* tooltip() const { return m_tooltip; }
    // The lines the title is shown in (at most two).
    int shownLineCount() const { return m_shownLines; }

    static qreal textSize(double fontSize);
    static int verticalPadding(double fontSize);
    static constexpr int horizontalPadding = 12;
    static QFont textFont(double fontSize);
    // The height of a row whose title takes this many lines. Every line is as tall as one that
    // mixes Latin and East Asian characters, so rows of one line count match whatever the script.
    static int heightFor(int lines, double fontSize);
    // How the sidebar's list measures a row and derives its height.
    static TwoLineRowMetrics metrics(double fontSize);

Q_SIGNALS:
    // The row's context menu was asked for, at a global position.
    void contextMenuRequested(const QPoint& globalPosition);

protected:
    // The rounded shape takes the clicks, not the corners outside it.
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void apply();
    void placeTitle();
    void fitTitle();

    Inputs m_inputs;
    bool m_hovered = false;
    QLabel* m_title = nullptr;
    DelayedTooltip* m_tooltip = nullptr;
    int m_fittedWidth = -1;
    int m_shownLines = 0;
};
