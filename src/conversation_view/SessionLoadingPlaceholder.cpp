/*
 * Paints what the message list shows while a session loads: a spinner and the localized status
 * text near the top, then four translucent rounded bars with a soft white highlight at their left
 * ends. setInputs stores the inputs, and only when `active` flips does it re-read the texts, so
 * that the accessible name follows. syncSpinning then starts or stops a basic timer, which runs
 * only while the placeholder is both active and visible; show and hide events call it as well.
 * Each tick advances the spinner step and repaints only the spinner's square. All geometry is
 * computed on demand from the inputs and the font, so paintEvent and the public rectangle getters
 * always agree.
 */
#include "conversation_view/SessionLoadingPlaceholder.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/ConversationViewColors.h"
#include "ui_kit/SmallSpinner.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <cmath>

namespace {

// One chat-line bar: its width as a share of the column, and whether it is pushed against the
// right inset instead of the left one.
struct Bar {
    qreal fraction;
    bool trailing;
};
// Listed top to bottom: the first and last bars sit on the right, the middle two on the left.
constexpr Bar bars[] = {{0.48, true}, {0.72, false}, {0.58, false}, {0.36, true}};
constexpr int stackSpacing = 18;
constexpr int statusBottomPadding = 2;
constexpr qreal barRadius = 16;
constexpr qreal highlightWidth = 44;
constexpr qreal spinnerSide = 16;

}  // namespace

SessionLoadingPlaceholder::SessionLoadingPlaceholder(const Inputs& inputs, QWidget* parent)
    : QWidget(parent), m_inputs(inputs), m_statusFont(AppFont::systemFont(13, QFont::Medium)) {
    setObjectName(QStringLiteral("sessionLoadingPlaceholder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this,
            &SessionLoadingPlaceholder::retranslate);
    // Fills the status text and accessible name before the first paint; the connection above
    // repeats this on every language change.
    retranslate();
}

void SessionLoadingPlaceholder::setInputs(const Inputs& inputs) {
    // Equal inputs change nothing, so a repeated layout pass neither repaints nor touches the
    // timer.
    if (inputs == m_inputs)
        return;
    // Read before m_inputs is overwritten: only a flip of `active` changes the accessible name, so
    // only then is retranslate needed.
    const bool activeChanged = inputs.active != m_inputs.active;
    m_inputs = inputs;
    if (activeChanged)
        retranslate();
    syncSpinning();
    update();
}

void SessionLoadingPlaceholder::retranslate() {
    const LocalizationManager& texts = LocalizationManager::shared();
    m_statusText = texts.localized(QStringLiteral("message.loading"));
    // An inactive placeholder is not there for assistive technology either.
    setAccessibleName(m_inputs.active ? texts.localized(QStringLiteral("message.loadingA11y")) : QString());
    update();
}

void SessionLoadingPlaceholder::syncSpinning() {
    if (m_inputs.active && isVisible()) {
        // Started only when not already running, so repeated calls keep the tick cadence instead
        // of restarting the interval.
        if (!m_timer.isActive())
            m_timer.start(SmallSpinner::stepMs, this);
    } else {
        m_timer.stop();
    }
}

void SessionLoadingPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncSpinning();
}

void SessionLoadingPlaceholder::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncSpinning();
}

void SessionLoadingPlaceholder::timerEvent(QTimerEvent* event) {
    // Timers other than the spinner's go to the base class.
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    // Wraps at spokeCount, so m_step is always a valid spoke index.
    m_step = (m_step + 1) % SmallSpinner::spokeCount;
    // Only the spinner's square, widened to whole pixels, is repainted on each tick.
    update(spinnerRect().toAlignedRect());
}

qreal SessionLoadingPlaceholder::statusRowHeight() const {
    // The row is as tall as the spinner or the font's line height rounded up, whichever is taller;
    // a line height of 17.2 gives 18.
    return std::max<qreal>(spinnerSide, std::ceil(QFontMetricsF(m_statusFont).height()));
}

QRectF SessionLoadingPlaceholder::spinnerRect() const {
    // Rounded so the spinner starts on a whole pixel.
    const qreal left = qRound(m_inputs.horizontalInset + 10);
    // Centred in the status row and floored: with a row of 18 and a spinner of 16, the top is 82 +
    // 1 = 83.
    return {left, topPadding + std::floor((statusRowHeight() - spinnerSide) / 2), spinnerSide, spinnerSide};
}

QRectF SessionLoadingPlaceholder::statusRect() const {
    const QFontMetricsF metrics(m_statusFont);
    const qreal height = std::ceil(metrics.height());
    // Starts 8 right of the spinner; the width is the text's advance rounded up plus one pixel of
    // slack.
    return {spinnerRect().right() + 8, topPadding + std::floor((statusRowHeight() - height) / 2),
            std::ceil(metrics.horizontalAdvance(m_statusText)) + 1, height};
}

QList<qreal> SessionLoadingPlaceholder::barWidths(qreal contentWidth) {
    QList<qreal> widths;
    for (const Bar& bar : bars)
        widths << std::max(std::floor(contentWidth * bar.fraction), 120.0);
    return widths;
}

qreal SessionLoadingPlaceholder::barsTop() const {
    // With a status row of 18, the first bar's top is 82 + 18 + 2 + 18 = 120.
    return topPadding + statusRowHeight() + statusBottomPadding + stackSpacing;
}

QList<QRectF> SessionLoadingPlaceholder::barRects() const {
    const qreal left = m_inputs.horizontalInset + 10;
    const qreal right = width() - m_inputs.horizontalInset - 10;
    const QList<qreal> widths = barWidths(m_inputs.contentWidth);
    QList<QRectF> rects;
    qreal top = barsTop();
    for (int i = 0; i < widths.size(); ++i) {
        // A right-hand bar ends at the right inset but never starts left of the left inset, so a
        // bar too wide for the space spills past the right side.
        const qreal x = bars[i].trailing ? std::max(left, right - widths[i]) : left;
        rects << QRectF(x, top, widths[i], barHeight);
        // Bars are 18 high and 18 apart, so bar i starts at barsTop + 36 × i.
        top += barHeight + stackSpacing;
    }
    return rects;
}

void SessionLoadingPlaceholder::paintEvent(QPaintEvent*) {
    // An inactive placeholder stays shown but paints nothing at all.
    if (!m_inputs.active)
        return;
    QPainter painter(this);
    const QColor secondary = ConversationViewColors::labelSecondary().resolve(m_inputs.colorScheme);
    SmallSpinner::paint(painter, spinnerRect(), secondary, m_step);
    painter.setFont(m_statusFont);
    painter.setPen(secondary);
    painter.drawText(statusRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_statusText);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = secondary;
    fill.setAlphaF(0.12f);
    for (const QRectF& bar : barRects()) {
        // Capped at half the height: bars 18 high get a radius of 9, so their ends are full
        // half-circles.
        const qreal radius = std::min(barRadius, bar.height() / 2);
        QPainterPath shape;
        shape.addRoundedRect(bar, radius, radius);
        painter.fillPath(shape, fill);
        // The leading highlight, white at 24 % fading out softly (a blur of radius 8).
        const QRectF glow(bar.left(), bar.top(), highlightWidth, bar.height());
        // The gradient reaches 8 past the 44-wide glow, so the highlight fades out over the first
        // 52 pixels of the bar.
        QLinearGradient gradient(glow.left(), 0, glow.right() + 8, 0);
        gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.24f));
        gradient.setColorAt(0.55, QColor::fromRgbF(1, 1, 1, 0.16f));
        gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        painter.save();
        // Clipped to the bar's shape, so the highlight follows the rounded left end.
        painter.setClipPath(shape);
        painter.fillRect(glow.adjusted(0, 0, 8, 0), gradient);
        painter.restore();
    }
}
