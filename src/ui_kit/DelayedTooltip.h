#pragma once

#include "config/ColorScheme.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>

class QPropertyAnimation;

// The bubble a DelayedTooltip shows: plain text on a small rounded fill with a soft shadow, on one
// line unless the window is too narrow for it, when it wraps to the room there is. A child of the
// target's top-level window, so no scroll area clips it; it lets every mouse event through to
// what lies beneath.
class DelayedTooltipBubble : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    explicit DelayedTooltipBubble(QWidget* window);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColorScheme(ColorScheme scheme);
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    // The bubble's rounded rectangle (without its shadow margin), in the window's coordinates.
    QRect bubbleRect() const;
    // The size of the rounded rectangle: the text's one-line size padded 6 left and right, 3 above
    // and below; no wider than the wrap width when one is set (the text then takes more lines).
    QSize bubbleSize() const { return m_size; }
    // The widest the rounded rectangle may be; 0: as wide as its text.
    int wrapWidth() const { return m_wrapWidth; }
    void setWrapWidth(int width);
    // Whether the text takes more than one line.
    bool isWrapped() const { return m_wrapped; }
    // The height of the rounded rectangle around one line of text.
    int oneLineHeight() const { return m_oneLineHeight; }
    // Places the rounded rectangle with its top-left corner at a window point.
    void placeBubble(const QPoint& topLeft);

    static constexpr int shadowMargin = 4;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Measures the text again; on a change of the text or the wrap width only, not per paint
    // (the fade paints every frame).
    void measure();

    QString m_text;
    ColorScheme m_scheme = ColorScheme::light;
    qreal m_opacity = 0;
    int m_wrapWidth = 0;
    QSize m_size;
    int m_oneLineHeight = 0;
    bool m_wrapped = false;
    // The wrapped lines as drawn, laid out at m_linesWidth (-1: not yet).
    QTextLayout m_lines;
    qreal m_linesWidth = -1;
};

// A tooltip under a widget that shows once the pointer has rested on it for half a second and
// fades out when it leaves, is pressed or opens its context menu; it never shows while a menu or
// another popup is open. Used instead of the desktop's tooltips, which show late, follow the
// pointer and take the hover. An empty text never shows. The bubble stays on the part of its
// window that lies on the screen: centred under the widget where it fits, moved sideways at
// the edges, above the widget when there is no room below, and wrapped when the window is
// narrower than the text. GUI thread; a child of the target.
class DelayedTooltip : public QObject {
    Q_OBJECT

public:
    static constexpr int showDelayMs = 500;
    static constexpr int fadeInMs = 120;
    static constexpr int fadeOutMs = 100;
    // How far the bubble's bottom edge lies below the target's bottom edge.
    static constexpr int dropBelow = 26;
    // The least room kept between the bubble and the edges of the window.
    static constexpr int edgeMargin = 4;

    explicit DelayedTooltip(QWidget* target);
    ~DelayedTooltip() override;

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColorScheme(ColorScheme scheme);

    bool isShowPending() const { return m_delay.isActive(); }
    // True from the delayed show until the pointer leaves.
    bool isShown() const { return m_shown; }
    // The bubble while it exists (made on the first show).
    DelayedTooltipBubble* bubble() const { return m_bubble; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pointerEntered();
    void pointerLeft();
    void cancelPending();
    void show();
    void place();
    void fadeTo(qreal opacity, int durationMs, bool hideAfter);

    QPointer<QWidget> m_target;
    QPointer<DelayedTooltipBubble> m_bubble;
    QPointer<QPropertyAnimation> m_fade;
    QTimer m_delay;
    QString m_text;
    ColorScheme m_scheme = ColorScheme::light;
    bool m_shown = false;
};
