#pragma once

#include "config/OpenClawAgent.h"
#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

// The agent's picture in a square with a small round badge (cloud or laptop) that
// overhangs its bottom-right corner by 6 % of the side.
class OpenClawAgentAvatarView : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    OpenClawAgentAvatarView(const OpenClawAgent& agent, int size, QWidget* parent = nullptr);
    QRectF pictureRect() const { return {0, 0, qreal(m_size), qreal(m_size)}; }
    QRectF badgeRect() const;
    QString badgeSymbol() const;

    // The project's own picture of the agent runtime, drawn at a size.
    static void paintPicture(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    OpenClawAgent m_agent;
    int m_size;
};
