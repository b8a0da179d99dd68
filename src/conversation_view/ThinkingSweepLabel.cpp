/*
 * Draws a single line of text in the secondary colour and, while active, a band in the primary
 * colour sweeping across it that shows only inside the glyphs. setInputs records the text, font
 * size, scheme and activity. When activity changes while the label is visible, or when it is shown
 * and its state is out of date, applyActive replaces any running animation of sweepProgress: an
 * endless linear loop from sweepStart to sweepEnd while active, or a short ease-out back to
 * sweepStart once inactive. Every change of progress repaints. paintEvent builds the band in an
 * offscreen layer, cuts it down to the glyphs, and draws it over the plain text.
 */
#include "conversation_view/ThinkingSweepLabel.h"

#include "config/AppFont.h"
#include "conversation_view/ConversationViewColors.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>
#include <QtMath>

ThinkingSweepLabel::ThinkingSweepLabel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("thinkingSweepLabel"));
    // Draws only; clicks reach whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Fixed both ways, so a layout gives it exactly its size hint, the text's own size.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont ThinkingSweepLabel::labelFont() const {
    return AppFont::systemFont(m_inputs.fontSize, QFont::Medium);
}

void ThinkingSweepLabel::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    // Both flags are read before m_inputs is overwritten.
    const bool activeChanged = inputs.isActive != m_inputs.isActive;
    const bool textChanged = inputs.text != m_inputs.text;
    m_inputs = inputs;
    // Named only when the text changes (not as the sweep stops or the size changes): each naming
    // is an event a screen reader works through before what comes after it.
    if (textChanged)
        setAccessibleName(inputs.text);
    // Text and font size both change the size hint, so geometry is refreshed on every accepted
    // change.
    updateGeometry();
    update();
    // A hidden label defers the change; showEvent applies it when the label appears.
    if (activeChanged && isVisible())
        applyActive();
}

void ThinkingSweepLabel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Applies again if activity changed while hidden, or if the label is active but its loop is
    // gone, since a stopped animation deletes itself and the QPointer then reads null.
    if (m_appliedActive != m_inputs.isActive || (m_inputs.isActive && !m_animation))
        applyActive();
}

void ThinkingSweepLabel::applyActive() {
    m_appliedActive = m_inputs.isActive;
    // Stopping deletes the old animation, because each one is started with DeleteWhenStopped.
    if (m_animation)
        m_animation->stop();
    // Parented to the label, so it goes away with the widget as well.
    auto* animation = new QPropertyAnimation(this, "sweepProgress", this);
    if (m_inputs.isActive) {
        // Each cycle starts again from the far left.
        setSweepProgress(sweepStart);
        animation->setStartValue(sweepStart);
        animation->setEndValue(sweepEnd);
        animation->setDuration(sweepMs);
        animation->setEasingCurve(QEasingCurve::Linear);
        // A loop count of -1 repeats until stopped.
        animation->setLoopCount(-1);
    } else {
        // Settles from wherever the band is now back to sweepStart over 180 ms, so the band slides
        // away to the left instead of vanishing at once.
        animation->setStartValue(m_progress);
        animation->setEndValue(sweepStart);
        animation->setDuration(settleMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ThinkingSweepLabel::setSweepProgress(qreal progress) {
    // Near-equal values skip the repaint.
    if (qFuzzyCompare(m_progress, progress))
        return;
    m_progress = progress;
    update();
}

QRectF ThinkingSweepLabel::bandRect(qreal width, qreal height, qreal progress) {
    // For a label 100 wide, the band is 135 wide: at progress 0 it spans −135 to 0, just off the
    // left edge; at 1 it starts at 100, just past the right. sweepStart (−0.35) and sweepEnd
    // (1.25) put it at −217.25 and 158.75, so each loop spends a moment fully out of sight at both
    // ends.
    const qreal band = std::max(1.35 * width, 64.0);
    return {(band + width) * progress - band, 0, band, height + 2};
}

QSize ThinkingSweepLabel::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // The text's advance and line height, both rounded up.
    return {qCeil(metrics.horizontalAdvance(m_inputs.text)), qCeil(metrics.height())};
}

void ThinkingSweepLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(labelFont());
    painter.setPen(ConversationViewColors::labelSecondary().resolve(m_inputs.colorScheme));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_inputs.text);
    // Inactive: plain text only, with no layer built.
    if (!m_inputs.isActive)
        return;
    // The band, masked by the glyphs: the gradient, then kept only where the text's pixels are.
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, so the band stays sharp on high-density screens.
    QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter mask(&layer);
    const QRectF band = bandRect(width(), height(), m_progress);
    QColor highlight = ConversationViewColors::labelPrimary().resolve(m_inputs.colorScheme);
    highlight.setAlphaF(0.96f);
    // Scales the highlight's 0.96 alpha, so the band peaks at 0.96 in its middle and is
    // transparent at both edges.
    auto at = [&](qreal opacity) {
        QColor color = highlight;
        color.setAlphaF(float(highlight.alphaF() * opacity));
        return color;
    };
    QLinearGradient gradient(band.topLeft(), band.topRight());
    gradient.setColorAt(0.0, at(0));
    gradient.setColorAt(0.18, at(0.34));
    gradient.setColorAt(0.36, at(0.72));
    gradient.setColorAt(0.5, at(1));
    gradient.setColorAt(0.64, at(0.72));
    gradient.setColorAt(0.82, at(0.34));
    gradient.setColorAt(1.0, at(0));
    mask.fillRect(band, gradient);
    // The glyphs as an image of their own: composed over every pixel, so the band outside them goes.
    QImage glyphs(layer.size(), QImage::Format_ARGB32_Premultiplied);
    glyphs.setDevicePixelRatio(ratio);
    glyphs.fill(Qt::transparent);
    {
        QPainter text(&glyphs);
        text.setFont(labelFont());
        text.setPen(Qt::black);
        text.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_inputs.text);
    }
    // DestinationIn keeps each layer pixel multiplied by the glyph image's alpha: full inside the
    // letters, partial on their antialiased edges, gone elsewhere.
    mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    mask.drawImage(QPointF(0, 0), glyphs);
    // Ends painting on the layer before the layer is drawn onto the widget.
    mask.end();
    painter.drawImage(QPointF(0, 0), layer);
}
