#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A flat button of the composer: an optional leading symbol, a text, an optional trailing
// symbol and an optional key badge, on a rounded fill that shows on hover (or while its
// menu is open). Draws everything itself; outside text is drawn as plain text. A button whose
// style wraps shows its text on at most two lines of its width, the second cut with an
// ellipsis, and takes the height of those lines plus its vertical padding (heightForWidth).
class ComposerControlButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Style {
        int height = 28;
        int horizontalPadding = 10;
        int spacing = 6;
        double radius = 8;
        int fontPixelSize = 12;
        int fontWeight = 500;  // medium
        int symbolPixelSize = 10;
        // The text wraps to two lines at most and the height follows it (padded by verticalPadding).
        bool wraps = false;
        int verticalPadding = 0;
        bool fillsWidth = false;     // stretches, content centred
        bool trailingAtEnd = false;  // the trailing symbol sits at the far end (menu rows)
        QColor textColor;
        QColor fill;       // when neither hovered nor highlighted
        QColor hoverFill;  // hovered or highlighted
        QColor badgeText;
        QColor badgeFill;
        friend bool operator==(const Style&, const Style&) = default;
    };

    explicit ComposerControlButton(QWidget* parent = nullptr);

    void setStyle(const Style& style);
    void setLeadingSymbol(const QString& name);
    void setTrailingSymbol(const QString& name);
    QString trailingSymbol() const { return m_trailingSymbol; }
    void setLabel(const QString& text);
    QString label() const { return m_label; }
    void setBadge(const QString& text);
    QString badge() const { return m_badge; }
    void setHighlighted(bool highlighted);
    bool isHovered() const { return m_hovered; }
    // The fill drawn now (for tests).
    QColor currentFill() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return m_style.wraps; }
    int heightForWidth(int width) const override;
    // The label as shown at a button width: in a wrapping button at most two lines, the second
    // cut with an ellipsis when the text runs on.
    QStringList labelLines(int buttonWidth) const;

Q_SIGNALS:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    QString shownLabel(int width) const;
    int contentWidth() const;
    // The room the label has at a button width (without paddings, symbols and badge).
    int labelRoom(int buttonWidth) const;
    struct LaidOutLine {
        QString text;
        double ascent = 0;
        double height = 0;
        int advance = 0;
    };
    // The lines of a wrapping label in a room; kept for the last room asked, as hover repaints
    // and the size hints ask the same again.
    const QList<LaidOutLine>& wrappedLabel(int room) const;

    Style m_style;
    QString m_leadingSymbol;
    QString m_trailingSymbol;
    QString m_label;
    QString m_badge;
    bool m_hovered = false;
    bool m_highlighted = false;
    mutable QList<LaidOutLine> m_wrappedLines;
    mutable int m_wrappedRoom = -1;  // -1: none kept
};
