#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QWidget>

// The main window's detail pane: the pane background up to the window's edges, the
// content on top of it.
class MainDetailBackground : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit MainDetailBackground(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }

private:
    QWidget* m_content;
};
