#pragma once

#include "config/ColorScheme.h"

#include <QAbstractButton>
#include <QColor>

class DelayedTooltip;

// A flat button that shows one symbol of the set, with a rounded fill behind it while the pointer
// is over it and an optional delayed tooltip. The symbol may be mirrored; the fill and the tooltip
// never are. Clicks are reported by QAbstractButton::clicked.
class HoverIconButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit HoverIconButton(QWidget* parent = nullptr);

    QString symbolName() const { return m_symbol; }
    void setSymbolName(const QString& name);
    // Side of the symbol's square in logical pixels.
    qreal symbolSize() const { return m_symbolSize; }
    void setSymbolSize(qreal size);
    QColor symbolColor() const { return m_symbolColor; }
    void setSymbolColor(const QColor& color);
    bool isMirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);
    QColor hoverFill() const { return m_hoverFill; }
    void setHoverFill(const QColor& color);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    // The tooltip's text; an empty text shows none. Also the accessible description.
    QString helpText() const;
    void setHelpText(const QString& text);
    void setTooltipColorScheme(ColorScheme scheme);
    DelayedTooltip* tooltip() const { return m_tooltip; }

    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {28, 28}; }

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHovered(bool hovered);

    DelayedTooltip* m_tooltip = nullptr;
    QString m_symbol;
    qreal m_symbolSize = 12;
    QColor m_symbolColor = Qt::black;
    QColor m_hoverFill = QColor(0, 0, 0, 15);
    qreal m_cornerRadius = 8;
    bool m_mirrored = false;
    bool m_hovered = false;
};
