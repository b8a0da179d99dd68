#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QPointer>
#include <QWidget>

// The rounded card of the settings: fill and stroke in a rounded rectangle of radius 14
// behind its content; amber and wider when selected. Adds no padding of its own.
class SurfaceCard : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    static constexpr qreal radius = 14;
    explicit SurfaceCard(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor strokeColor() const;
    qreal strokeWidth() const { return m_selected ? 1.5 : 1.0; }
    // The control this card is the face of: a face drawn as a child covers what the control
    // paints itself, so the face draws the control's focus mark.
    void setFocusMarkOwner(QWidget* owner) { m_markOwner = owner; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    bool m_selected = false;
    QPointer<QWidget> m_markOwner;
};
