#pragma once

#include "config/ColorScheme.h"
#include "desktop/AccessibilityGuideType.h"

#include <QRect>
#include <QWidget>

// The dimmed overlay that asks the user to switch the accessibility permission on. It covers
// its parent widget entirely and has no state of its own: the caller chooses the guide type,
// acts on the two requests and removes the overlay. The `inconsistency` guide has no close
// button and ignores clicks on the backdrop, so its settings button is the only way out.
class AccessibilityGuideOverlay : public QWidget {
    Q_OBJECT

public:
    AccessibilityGuideOverlay(AccessibilityGuideType guideType, ColorScheme scheme, QWidget* parent);

    AccessibilityGuideType guideType() const { return m_guideType; }
    void setColorScheme(ColorScheme scheme);

    // Where the parts are, in the overlay's coordinates (for tests and accessibility).
    QRect cardRect() const;
    // Empty for `inconsistency`.
    QRect closeButtonRect() const;
    QRect settingsButtonRect() const;

Q_SIGNALS:
    // The settings button was pressed.
    void openSettingsRequested();
    // The close button or the backdrop was clicked (never for `inconsistency`).
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Region { none, backdrop, card, closeButton, settingsButton };

    struct Layout {
        QRect card;
        QRect close;
        QRect title;
        QRect message;
        QRect illustration;
        QRect button;
    };

    Layout layout() const;
    Region regionAt(const QPoint& point) const;

    AccessibilityGuideType m_guideType;
    ColorScheme m_scheme;
    Region m_pressed = Region::none;
};
