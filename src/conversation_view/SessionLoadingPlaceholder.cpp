#include "conversation_view/SessionLoadingPlaceholder.h"

#include "config/AppFont.h"
#include "config/LocalizationManager.h"
#include "conversation_view/ConversationViewColors.h"
#include "ui_kit/SmallSpinner.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

struct Bar {
    qreal fraction;
    bool trailing;
};
constexpr Bar bars[] = {{0.48, true}, {0.72, false}, {0.58, false}, {0.36, true}};
constexpr int stackSpacing = 18;
constexpr int statusBottomPadding = 2;
constexpr qreal barRadius = 16;
constexpr qreal highlightWidth = 44;

}  // namespace

SessionLoadingPlaceholder::SessionLoadingPlaceholder(const Inputs& inputs, QWidget* parent)
    : QWidget(parent), m_inputs(inputs) {
    setObjectName(QStringLiteral("sessionLoadingPlaceholder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner = new SmallSpinner(this);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("loadingStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(AppFont::systemFont(13, QFont::Medium));
    connect(&LocalizationManager::shared(), &LocalizationManager::languageChanged, this,
            &SessionLoadingPlaceholder::retranslate);
    retranslate();
    restyle();
}

void SessionLoadingPlaceholder::setInputs(const Inputs& inputs) {
    if (inputs == m_inputs)
        return;
    m_inputs = inputs;
    restyle();
}

void SessionLoadingPlaceholder::restyle() {
    const QColor secondary = ConversationViewColors::labelSecondary().resolve(m_inputs.colorScheme);
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, secondary);
    m_status->setPalette(palette);
    m_spinner->setColor(secondary);
    placeStatusRow();
    update();
}

void SessionLoadingPlaceholder::retranslate() {
    const LocalizationManager& texts = LocalizationManager::shared();
    m_status->setText(texts.localized(QStringLiteral("message.loading")));
    m_status->adjustSize();
    setAccessibleName(texts.localized(QStringLiteral("message.loadingA11y")));
    placeStatusRow();
}

QList<qreal> SessionLoadingPlaceholder::barWidths(qreal contentWidth) {
    QList<qreal> widths;
    for (const Bar& bar : bars)
        widths << std::max(std::floor(contentWidth * bar.fraction), 120.0);
    return widths;
}

void SessionLoadingPlaceholder::placeStatusRow() {
    const int left = qRound(m_inputs.horizontalInset + 10);
    const int rowHeight = std::max(m_spinner->height(), m_status->sizeHint().height());
    m_spinner->move(left, topPadding + (rowHeight - m_spinner->height()) / 2);
    m_status->resize(m_status->sizeHint());
    m_status->move(left + m_spinner->width() + 8, topPadding + (rowHeight - m_status->height()) / 2);
}

qreal SessionLoadingPlaceholder::barsTop() const {
    const int rowHeight = std::max(m_spinner->height(), m_status->sizeHint().height());
    return topPadding + rowHeight + statusBottomPadding + stackSpacing;
}

QList<QRectF> SessionLoadingPlaceholder::barRects() const {
    const qreal left = m_inputs.horizontalInset + 10;
    const qreal right = width() - m_inputs.horizontalInset - 10;
    const QList<qreal> widths = barWidths(m_inputs.contentWidth);
    QList<QRectF> rects;
    qreal top = barsTop();
    for (int i = 0; i < widths.size(); ++i) {
        const qreal x = bars[i].trailing ? std::max(left, right - widths[i]) : left;
        rects << QRectF(x, top, widths[i], barHeight);
        top += barHeight + stackSpacing;
    }
    return rects;
}

void SessionLoadingPlaceholder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeStatusRow();
}

void SessionLoadingPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = ConversationViewColors::labelSecondary().resolve(m_inputs.colorScheme);
    fill.setAlphaF(0.12f);
    for (const QRectF& bar : barRects()) {
        const qreal radius = std::min(barRadius, bar.height() / 2);
        QPainterPath shape;
        shape.addRoundedRect(bar, radius, radius);
        painter.fillPath(shape, fill);
        // The leading highlight, white at 24 % fading out softly (a blur of radius 8).
        const QRectF glow(bar.left(), bar.top(), highlightWidth, bar.height());
        QLinearGradient gradient(glow.left(), 0, glow.right() + 8, 0);
        gradient.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.24f));
        gradient.setColorAt(0.55, QColor::fromRgbF(1, 1, 1, 0.16f));
        gradient.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(glow.adjusted(0, 0, 8, 0), gradient);
        painter.restore();
    }
}
