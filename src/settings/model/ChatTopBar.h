#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

// The bar above the main window's home: leading and trailing views in a row on the pane
// background, at least 12 apart, with an optional 1-point divider under the row.
class ChatTopBar : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    ChatTopBar(qreal topPadding, qreal horizontalPadding, qreal bottomSpacing, bool showBottomDivider, QWidget* leading,
               QWidget* trailing, QWidget* parent = nullptr);
    QWidget* divider() const { return m_divider; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override;

private:
    QWidget* m_divider = nullptr;
};
