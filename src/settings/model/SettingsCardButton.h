#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QAbstractButton>
#include <QPointer>

class QGraphicsDropShadowEffect;
class QHBoxLayout;
class LineLimitedLabel;
class QLabel;
class QVariantAnimation;

// The chrome of the provider and agent cards: one button whose whole rounded face takes
// a click, with a header row (avatar, title, trailing badge), a divider and an action
// pill. Hovering fades fill, stroke and shadow over 0.14 s.
class SettingsCardButton : public QAbstractButton, public ColorSchemeAware {
    Q_OBJECT

public:
    static constexpr qreal cornerRadius = 22;
    static constexpr int padding = 18;
    static constexpr int minimumCardHeight = 126;
    static constexpr int hoverAnimationMs = 140;

    explicit SettingsCardButton(QWidget* parent = nullptr);

    void setAvatar(QWidget* avatar);
    void setTitle(const QString& title);
    QString title() const;
    // The title's line limit; 0, the default, wraps onto as many lines as it needs.
    void setTitleLineLimit(int lines);
    // The widget at the header's trailing end (taken over; the previous one is deleted).
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return m_trailing; }
    void setPillText(const QString& text);
    QString pillText() const;
    QWidget* pill() const;

    bool isHovered() const { return m_hovered; }
    // Another widget may track the pointer for the card (the agent card's overlay).
    void setHovered(bool hovered);
    void setTracksHoverItself(bool tracks) { m_tracksHover = tracks; }
    // Casts the card's shadow from a widget that wraps the card (and what it lays over the card)
    // instead of from the card itself, so the shadow spreads outside the wrapper. The wrapper
    // must have the card's rectangle.
    void castShadowFrom(QWidget* wrapper);
    // 0 resting, 1 hovered; between while the change animates.
    qreal hoverProgress() const { return m_progress; }
    qreal shadowOpacityFactor() const { return 0.72 + 0.28 * m_progress; }
    QColor currentFill() const;
    QColor currentStroke() const;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void colorSchemeChanged() override;

private:
    void applyProgress();

    QHBoxLayout* m_header = nullptr;
    QWidget* m_avatar = nullptr;
    LineLimitedLabel* m_title = nullptr;
    QWidget* m_trailing = nullptr;
    QWidget* m_divider = nullptr;
    class PillLabel* m_pill = nullptr;
    QPointer<QGraphicsDropShadowEffect> m_shadow;
    QVariantAnimation* m_hoverAnimation = nullptr;
    bool m_hovered = false;
    bool m_tracksHover = true;
    qreal m_progress = 0;
};
