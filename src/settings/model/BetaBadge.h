#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

// The small amber "Beta" capsule after a section title.
class BetaBadge : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit BetaBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }
};
