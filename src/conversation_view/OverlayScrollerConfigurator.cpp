#include "conversation_view/OverlayScrollerConfigurator.h"

#include "config/LocalizationManager.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>

namespace {

const QString overlayName = QStringLiteral("overlayVerticalScroller");
constexpr int minimumHandle = 24;

// Keeps the overlay bar on the area's right edge and in step with the area's own (hidden) bar.
class OverlayPlacement : public QObject {
public:
    OverlayPlacement(QAbstractScrollArea* area, OverlayScrollBar* bar)
        : QObject(bar), m_area(area), m_viewport(area->viewport()), m_bar(bar) {
        area->installEventFilter(this);
        // The area gets its Resize before it lays out its viewport again, so the viewport's own
        // resize is the moment the bar's place is known.
        m_viewport->installEventFilter(this);
    }

    void place() {
        const QScrollBar* inner = m_area->verticalScrollBar();
        m_bar->setRange(inner->minimum(), inner->maximum());
        m_bar->setPageStep(inner->pageStep());
        m_bar->setSingleStep(inner->singleStep());
        m_bar->setValue(inner->value());
        const QRect viewport = m_area->viewport()->geometry();
        m_bar->setGeometry(viewport.right() + 1 - OverlayScrollBar::thickness, viewport.top(),
                           OverlayScrollBar::thickness, viewport.height());
        m_bar->setVisible(m_bar->maximum() > m_bar->minimum());
        m_bar->raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool areaChanged =
            watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest);
        // Compared with the viewport kept from the start: the viewport's events go on while the
        // area is destroyed, when the area can no longer be asked for it.
        const bool viewportResized = watched == m_viewport && event->type() == QEvent::Resize;
        if (areaChanged || viewportResized)
            place();
        return false;
    }

private:
    QAbstractScrollArea* m_area;
    QWidget* m_viewport;
    OverlayScrollBar* m_bar;
};

}  // namespace

OverlayScrollBar::OverlayScrollBar(QWidget* parent) : OverlayScrollBar(Qt::Vertical, parent) {}

OverlayScrollBar::OverlayScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
    setObjectName(orientation == Qt::Vertical ? overlayName : QStringLiteral("overlayHorizontalScroller"));
    LocalizationManager& texts = LocalizationManager::shared();
    const QString nameKey = orientation == Qt::Vertical ? QStringLiteral("message.scrollerA11y")
                                                        : QStringLiteral("message.horizontalScrollerA11y");
    auto applyName = [this, &texts, nameKey] { setAccessibleName(texts.localized(nameKey)); };
    applyName();
    connect(&texts, &LocalizationManager::languageChanged, this, applyName);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::NoFocus);
}

qreal OverlayScrollBar::length() const {
    return orientation() == Qt::Vertical ? height() : width();
}

qreal OverlayScrollBar::along(const QPointF& point) const {
    return orientation() == Qt::Vertical ? point.y() : point.x();
}

QRectF OverlayScrollBar::handleRect() const {
    const int range = maximum() - minimum();
    if (range <= 0 || length() <= 0)
        return {};
    const qreal track = length() - 4;
    const qreal handle = std::clamp<qreal>(track * pageStep() / (range + pageStep()), minimumHandle, track);
    const qreal start = 2 + (track - handle) * (value() - minimum()) / range;
    if (orientation() == Qt::Horizontal)
        return {start, 2, handle, height() - 4.0};
    return {2, start, width() - 4.0, handle};
}

void OverlayScrollBar::sliderChange(SliderChange) {
    // The bar is translucent over the rows, so any repaint of it repaints every row beneath the
    // strip. A range, step or value change repaints only where the handle was and now is, and
    // nothing when the handle did not move (a longer list whose handle keeps its pixels).
    const QRect handle = handleRect().toAlignedRect();
    if (handle == m_paintedHandle)
        return;
    update(handle.united(m_paintedHandle).adjusted(-1, -1, 1, 1));
    m_paintedHandle = handle;
}

void OverlayScrollBar::resizeEvent(QResizeEvent* event) {
    QScrollBar::resizeEvent(event);
    m_paintedHandle = handleRect().toAlignedRect();
}

void OverlayScrollBar::setColorScheme(ColorScheme scheme) {
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    update();
}

void OverlayScrollBar::paintEvent(QPaintEvent*) {
    const QRectF handle = handleRect();
    if (handle.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_scheme == ColorScheme::dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    fill.setAlphaF(m_hovered || m_grabOffset ? 0.45f : 0.28f);
    const qreal radius = std::min(handle.width(), handle.height()) / 2;
    QPainterPath path;
    path.addRoundedRect(handle, radius, radius);
    painter.fillPath(path, fill);
}

void OverlayScrollBar::mousePressEvent(QMouseEvent* event) {
    const QRectF handle = handleRect();
    if (handle.isEmpty())
        return;
    const qreal at = along(event->position());
    const qreal start = along(handle.topLeft());
    if (at >= start && at <= along(handle.bottomRight())) {
        m_grabOffset = at - start;
        // Held, the bar tells each move of its handle as the user's (actionTriggered).
        setSliderDown(true);
    } else {
        // A click in the track pages towards it.
        triggerAction(at < start ? SliderPageStepSub : SliderPageStepAdd);
    }
    update();
}

void OverlayScrollBar::mouseMoveEvent(QMouseEvent* event) {
    if (!m_grabOffset)
        return;
    const QRectF handle = handleRect();
    const qreal track = length() - 4 - along(handle.bottomRight() - handle.topLeft());
    if (track <= 0)
        return;
    const qreal start = std::clamp<qreal>(along(event->position()) - *m_grabOffset - 2, 0, track);
    setSliderPosition(minimum() + qRound((maximum() - minimum()) * start / track));
}

void OverlayScrollBar::mouseReleaseEvent(QMouseEvent*) {
    m_grabOffset.reset();
    setSliderDown(false);
    update();
}

void OverlayScrollBar::enterEvent(QEnterEvent*) {
    m_hovered = true;
    update();
}

void OverlayScrollBar::leaveEvent(QEvent*) {
    m_hovered = false;
    update();
}

namespace OverlayScrollerConfigurator {

OverlayScrollBar* overlayBar(const QAbstractScrollArea* area) {
    return area ? area->findChild<OverlayScrollBar*>(overlayName, Qt::FindDirectChildrenOnly) : nullptr;
}

void configure(QAbstractScrollArea* area) {
    if (!area || overlayBar(area))
        return;
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* bar = new OverlayScrollBar(area);
    QScrollBar* inner = area->verticalScrollBar();
    auto* placement = new OverlayPlacement(area, bar);
    QObject::connect(inner, &QScrollBar::rangeChanged, bar, [placement] { placement->place(); });
    QObject::connect(inner, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
    QObject::connect(bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    placement->place();
}

}  // namespace OverlayScrollerConfigurator
