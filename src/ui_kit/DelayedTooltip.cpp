#include "ui_kit/DelayedTooltip.h"

#include "config/AppFont.h"
#include "ui_kit/PopupPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace {

QFont bubbleFont() {
    return AppFont::systemFont(11);
}

QColor tooltipText(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor::fromRgbF(0.95f, 0.95f, 0.95f) : QColor::fromRgbF(0.10f, 0.10f, 0.10f);
}

QColor tooltipFill(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor::fromRgbF(0.22f, 0.22f, 0.22f) : QColor::fromRgbF(0.96f, 0.96f, 0.96f);
}

constexpr qreal cornerRadius = 4;
constexpr int horizontalPadding = 6;
constexpr int verticalPadding = 3;

// Lays the text out in centred lines of at most `width`, breaking between words (within a word
// only when it is wider than a line); returns the size the lines take.
QSizeF layOutLines(QTextLayout& layout, qreal width) {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(bubbleFont());
    layout.beginLayout();
    qreal y = 0;
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, y};
}

}  // namespace

DelayedTooltipBubble::DelayedTooltipBubble(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("delayedTooltipBubble"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    measure();
    hide();
}

void DelayedTooltipBubble::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text = text;
    setAccessibleName(text);
    measure();
    update();
}

void DelayedTooltipBubble::setColorScheme(ColorScheme scheme) {
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    update();
}

void DelayedTooltipBubble::setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
}

void DelayedTooltipBubble::measure() {
    const QFontMetricsF metrics(bubbleFont());
    m_oneLineHeight = qCeil(metrics.height()) + 2 * verticalPadding;
    m_size = QSize(qCeil(metrics.horizontalAdvance(m_text)) + 2 * horizontalPadding, m_oneLineHeight);
    m_linesWidth = -1;
    if (m_wrapWidth > 0 && m_size.width() > m_wrapWidth) {
        QTextLayout layout(m_text);
        const QSizeF lines = layOutLines(layout, m_wrapWidth - 2 * horizontalPadding);
        m_size = {std::min(qCeil(lines.width()) + 2 * horizontalPadding, m_wrapWidth),
                  qCeil(lines.height()) + 2 * verticalPadding};
    }
    m_wrapped = m_size.height() > m_oneLineHeight;
}

void DelayedTooltipBubble::setWrapWidth(int width) {
    if (m_wrapWidth == width)
        return;
    m_wrapWidth = width;
    measure();
    update();
}

QRect DelayedTooltipBubble::bubbleRect() const {
    return geometry().marginsRemoved(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin));
}

void DelayedTooltipBubble::placeBubble(const QPoint& topLeft) {
    setGeometry(
        QRect(topLeft, bubbleSize()).marginsAdded(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin)));
}

void DelayedTooltipBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF bubble = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    // A soft shadow, black at 14 % in all, 1 below, spread over about 3 pixels.
    painter.setPen(Qt::NoPen);
    for (int ring = 3; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(bubble.translated(0, 1).adjusted(-ring, -ring, ring, ring), cornerRadius + ring,
                              cornerRadius + ring);
        painter.setBrush(QColor(0, 0, 0, 12));
        painter.drawPath(shadow);
    }
    QPainterPath path;
    path.addRoundedRect(bubble, cornerRadius, cornerRadius);
    painter.setBrush(tooltipFill(m_scheme));
    painter.drawPath(path);
    painter.setFont(bubbleFont());
    painter.setPen(tooltipText(m_scheme));
    if (!m_wrapped) {
        painter.drawText(bubble, Qt::AlignCenter | Qt::TextSingleLine, m_text);
        return;
    }
    const QRectF text = bubble.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding);
    // Centred in the width the bubble is drawn at, which the measuring cannot know.
    if (m_linesWidth != text.width()) {
        m_lines.setText(m_text);
        layOutLines(m_lines, text.width());
        m_linesWidth = text.width();
    }
    m_lines.draw(&painter, text.topLeft());
}

DelayedTooltip::DelayedTooltip(QWidget* target) : QObject(target), m_target(target) {
    m_delay.setSingleShot(true);
    m_delay.setInterval(showDelayMs);
    connect(&m_delay, &QTimer::timeout, this, &DelayedTooltip::show);
    target->installEventFilter(this);
}

DelayedTooltip::~DelayedTooltip() {
    // The bubble belongs to the window, which may outlive the target.
    delete m_bubble.data();
}

void DelayedTooltip::setText(const QString& text) {
    if (m_text == text)
        return;
    m_text = text;
    if (m_bubble) {
        m_bubble->setText(text);
        if (text.isEmpty())
            m_bubble->hide();
        else if (m_bubble->isVisible())
            place();  // a new text (a language switch, say) takes its own size
    }
}

void DelayedTooltip::setColorScheme(ColorScheme scheme) {
    m_scheme = scheme;
    if (m_bubble)
        m_bubble->setColorScheme(scheme);
}

bool DelayedTooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
            case QEvent::Enter:
                pointerEntered();
                break;
            case QEvent::Leave:
                pointerLeft();
                break;
            case QEvent::Hide:
            // A press or a context menu on the target starts something the tooltip would only
            // stand beside (a menu, a drag, a page): it goes until the pointer comes again.
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::ContextMenu:
                cancelPending();
                if (m_shown || (m_bubble && m_bubble->isVisible()))
                    pointerLeft();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void DelayedTooltip::pointerEntered() {
    cancelPending();
    m_delay.start();
}

void DelayedTooltip::pointerLeft() {
    cancelPending();
    m_shown = false;
    if (m_bubble && m_bubble->isVisible())
        fadeTo(0, fadeOutMs, true);
}

void DelayedTooltip::cancelPending() {
    m_delay.stop();
}

void DelayedTooltip::show() {
    // An empty text never shows, nor one beside an open menu or popup.
    if (!m_target || m_text.isEmpty() || QApplication::activePopupWidget())
        return;
    m_shown = true;
    QWidget* window = m_target->window();
    if (!m_bubble || m_bubble->parentWidget() != window) {
        delete m_bubble.data();
        m_bubble = new DelayedTooltipBubble(window);
    }
    m_bubble->setText(m_text);
    m_bubble->setColorScheme(m_scheme);
    place();
    m_bubble->setOpacity(m_fade ? m_bubble->opacity() : 0);
    m_bubble->show();
    m_bubble->raise();
    fadeTo(1, fadeInMs, false);
}

void DelayedTooltip::place() {
    QWidget* window = m_bubble->parentWidget();
    // The part of the window that lies on its screen, less a margin that also holds the shadow.
    QRect bounds = window->rect();
    if (QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        const QRect onScreen(window->mapFromGlobal(area.topLeft()), area.size());
        if (bounds.intersects(onScreen))
            bounds &= onScreen;
    }
    const int margin = std::max(edgeMargin, int(DelayedTooltipBubble::shadowMargin));
    const QRect room = bounds.adjusted(margin, margin, -margin, -margin);

    m_bubble->setWrapWidth(0);
    if (m_bubble->bubbleSize().width() > room.width())
        m_bubble->setWrapWidth(std::max(room.width(), 24));
    const QRect target(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    // Centred below the widget, where a one-line bubble's bottom lies dropBelow under the
    // widget's bottom; more lines grow downwards from the same top. Without room below, as far
    // above; then kept inside the room.
    const int gap = dropBelow - m_bubble->oneLineHeight();
    const PopupPlacement::Result placed =
        PopupPlacement::place(target, m_bubble->bubbleSize(), room, gap, PopupPlacement::Alignment::centre);
    m_bubble->placeBubble(placed.topLeft);
}

void DelayedTooltip::fadeTo(qreal opacity, int durationMs, bool hideAfter) {
    if (m_fade)
        m_fade->stop();
    auto* fade = new QPropertyAnimation(m_bubble, "opacity", this);
    fade->setDuration(durationMs);
    fade->setStartValue(m_bubble->opacity());
    fade->setEndValue(opacity);
    fade->setEasingCurve(hideAfter ? QEasingCurve::OutQuad : QEasingCurve::InQuad);
    if (hideAfter) {
        connect(fade, &QPropertyAnimation::finished, m_bubble, [bubble = m_bubble, this] {
            if (bubble && !m_shown)
                bubble->hide();
        });
    }
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}
