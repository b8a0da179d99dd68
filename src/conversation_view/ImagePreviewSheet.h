#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// The dark overlay that shows an image full size over the whole chat surface, with a cross
// mark in the top trailing corner. While it is shown, every left mouse press anywhere in the
// application calls `onDismiss` and still reaches its target (an application event filter
// that lets everything through). It takes no keyboard input. GUI thread.
class ImagePreviewSheet : public QWidget {
    Q_OBJECT

public:
    explicit ImagePreviewSheet(QWidget* parent = nullptr);
    ~ImagePreviewSheet() override;

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }
    void setOnDismiss(std::function<void()> onDismiss) { m_onDismiss = std::move(onDismiss); }

    bool isMonitoringClicks() const { return m_monitoring; }
    // Where the image is drawn: fitted inside the sheet less 40 on every side, centred.
    QRectF imageRect() const;
    QRectF crossMarkRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installMonitor();
    void removeMonitor();

    QImage m_image;
    std::function<void()> m_onDismiss;
    bool m_monitoring = false;
    // One press reaches the filter once per receiver on its way; it counts once.
    ulong m_lastPressTimestamp = 0;
    QPointF m_lastPressPosition;
};
