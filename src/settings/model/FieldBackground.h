#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

// The background of an input field or a boxed text: field fill and stroke in a rounded
// rectangle of radius 14. Adds no padding of its own.
class FieldBackground : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit FieldBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }
};
