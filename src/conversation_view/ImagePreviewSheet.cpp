/*
 * Shows an image over a dark fill and reports the next left press anywhere in the application
 * through the dismiss callback. Showing the sheet installs an application-wide event filter, and
 * hiding or destroying it removes the filter again; `m_monitoring` keeps the two paired, so the
 * filter is never added twice. The filter consumes nothing: each new press posts a zero-delay call
 * to the callback, so the owner acts only after the press has reached its target. Painting fits
 * the image inside a padded area and draws a cross mark near the top-right corner.
 */
#include "conversation_view/ImagePreviewSheet.h"

#include "config/LocalizationManager.h"
#include "ui_kit/SymbolIcons.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace {
constexpr double kImagePadding = 40;
constexpr double kCrossSize = 24;
constexpr double kCrossPadding = 12;
}  // namespace

ImagePreviewSheet::ImagePreviewSheet(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("imagePreviewSheet"));
    LocalizationManager& texts = LocalizationManager::shared();
    // Re-run on every language change, so the accessible name follows the interface language.
    auto applyName = [this, &texts] { setAccessibleName(texts.localized(QStringLiteral("attachment.previewA11y"))); };
    applyName();
    connect(&texts, &LocalizationManager::languageChanged, this, applyName);
    setFocusPolicy(Qt::NoFocus);
    // The fill is only 92 % opaque, so what lies below must still show through; the widget must
    // not claim to paint every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

ImagePreviewSheet::~ImagePreviewSheet() {
    // Keeps the flag and the application's filter list in step when a sheet is destroyed while
    // shown.
    removeMonitor();
}

void ImagePreviewSheet::setImage(const QImage& image) {
    // Implicitly shared copies of an unchanged image have the same cache key, so handing the same
    // image again repaints nothing.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    update();
}

QRectF ImagePreviewSheet::imageRect() const {
    // The room is the sheet less 40 on every side: a 600×400 sheet gives 520×320. A sheet 80 or
    // less across leaves no room and yields an empty rectangle.
    const QRectF room = QRectF(rect()).adjusted(kImagePadding, kImagePadding, -kImagePadding, -kImagePadding);
    if (m_image.isNull() || room.width() <= 0 || room.height() <= 0)
        return {};
    // Size in device-independent pixels: a 2000×1000 image at ratio 2 is 1000×500. Fitting it into
    // 520×320 scales it by 0.52 to 520×260, centred in the room; small images are enlarged the
    // same way.
    const QSizeF natural = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    QSizeF fitted = natural.scaled(room.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fitted);
    target.moveCenter(room.center());
    return target;
}

QRectF ImagePreviewSheet::crossMarkRect() const {
    // A 24-point square 12 in from the top and right edges: on a 600-wide sheet it spans x 564 to
    // 588.
    return {width() - kCrossPadding - kCrossSize, kCrossPadding, kCrossSize, kCrossSize};
}

void ImagePreviewSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.92f));
    if (!m_image.isNull())
        painter.drawImage(imageRect(), m_image);
    // A mark only; the press that closes the sheet may land anywhere.
    SymbolIcons::paint(painter, crossMarkRect(), QStringLiteral("xmark.circle.fill"), QColor::fromRgbF(1, 1, 1, 0.80f));
}

void ImagePreviewSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installMonitor();
}

void ImagePreviewSheet::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    removeMonitor();
}

void ImagePreviewSheet::installMonitor() {
    if (m_monitoring)
        return;
    qApp->installEventFilter(this);
    m_monitoring = true;
}

void ImagePreviewSheet::removeMonitor() {
    if (!m_monitoring)
        return;
    qApp->removeEventFilter(this);
    m_monitoring = false;
}

bool ImagePreviewSheet::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The same press passes the filter once for each receiver it is offered to; timestamp and
        // global position together mark it as already seen, so one press dismisses once.
        if (mouse->button() == Qt::LeftButton &&
            (mouse->timestamp() != m_lastPressTimestamp || mouse->globalPosition() != m_lastPressPosition)) {
            m_lastPressTimestamp = mouse->timestamp();
            m_lastPressPosition = mouse->globalPosition();
            // The owner may drop the sheet; that happens after the press has been delivered.
            QTimer::singleShot(0, this, [this] {
                if (m_onDismiss)
                    m_onDismiss();
            });
        }
    }
    // The base implementation returns false, so the press always goes on to its target.
    return QObject::eventFilter(watched, event);
}
