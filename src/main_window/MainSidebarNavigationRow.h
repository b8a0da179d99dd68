#pragma once

#include "config/ColorScheme.h"
#include "main_window/MainSidebarItem.h"

#include <QAbstractButton>

class QLabel;
class SymbolIconView;

// One page of the sidebar's navigation: its symbol and title on a rounded fill that shows the
// selection, else the hover. Sizes follow the conversation font size F: symbol max(F − 1, 15),
// title max(F − 3, 13), height at least max(floor(F + 30), 46).
class MainSidebarNavigationRow : public QAbstractButton {
    Q_OBJECT

public:
    struct Inputs {
        MainSidebarItem item = MainSidebarItem::home;
        QString title;
        bool isSelected = false;
        double baseFontSize = 16;
        ColorScheme colorScheme = ColorScheme::light;
        bool operator==(const Inputs&) const = default;
    };

    explicit MainSidebarNavigationRow(QWidget* parent = nullptr);

    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }
    bool isHovered() const { return m_hovered; }
    QColor fillColor() const;
    SymbolIconView* symbol() const { return m_symbol; }
    QLabel* titleLabel() const { return m_title; }

    static qreal symbolSize(double fontSize);
    static qreal titleSize(double fontSize);
    static int minimumRowHeight(double fontSize);

protected:
    // The rounded shape takes the clicks, not the corners outside it.
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void apply();

    Inputs m_inputs;
    bool m_hovered = false;
    SymbolIconView* m_symbol = nullptr;
    QLabel* m_title = nullptr;
};
