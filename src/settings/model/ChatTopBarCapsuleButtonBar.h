#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

// A translucent capsule that groups icon buttons; it lights up while the pointer is
// anywhere over it, buttons included, and lets every click through to them.
class ChatTopBarCapsuleButtonBar : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit ChatTopBarCapsuleButtonBar(const QList<QWidget*>& content, QWidget* parent = nullptr);
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    bool m_hovered = false;
};
