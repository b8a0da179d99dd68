#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QAbstractButton>

#include <functional>

class SmallSpinner;

// A text button on a capsule (fill and 1-wide outline), with an optional leading symbol or a
// small spinner in its place: the check, install and send buttons of the settings panes.
class SettingsCapsuleButton : public QAbstractButton, public ColorSchemeAware {
    Q_OBJECT

public:
    struct Look {
        QColor fill;
        QColor border;  // transparent: no outline
        QColor text;
    };
    using LookForScheme = std::function<Look(ColorScheme)>;

    SettingsCapsuleButton(const QFont& font, int horizontalPadding, int verticalPadding, LookForScheme look,
                          QWidget* parent = nullptr);

    QString symbolName() const { return m_symbol; }
    // A symbol before the text (after it when trailing), `gap` from it.
    void setSymbol(const QString& name, const QFont& symbolFont, int gap = 6, bool trailing = false);
    // Shows the spinner (at 0.75 of its size) before the text.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    SmallSpinner* spinner() const { return m_spinner; }
    Look currentLook() const { return m_look(colorScheme()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void colorSchemeChanged() override;

private:
    int leadingWidth() const;
    int symbolSide() const;

    QFont m_font;
    QFont m_symbolFont;
    int m_hPadding;
    int m_vPadding;
    LookForScheme m_look;
    QString m_symbol;
    int m_gap = 6;
    bool m_trailing = false;
    bool m_busy = false;
    SmallSpinner* m_spinner = nullptr;
};

// A flat row button with a rounded fill behind it (selected, hovered or none) whose whole
// rounded rectangle takes clicks; subclasses lay out their content with a layout.
class SettingsHoverRow : public QAbstractButton, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit SettingsHoverRow(qreal cornerRadius, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    bool isSelectedRow() const { return m_selected; }
    void setSelectedRow(bool selected);
    // The fill drawn now.
    QColor currentFill() const;
    // Where the fill is drawn, in the row's coordinates (the whole row unless set).
    void setFillMargins(const QMargins& margins);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void colorSchemeChanged() override;
    // The fills; the defaults are the settings window's row fills.
    virtual QColor selectedFill() const;
    virtual QColor hoveredFill() const;
    virtual QColor selectedStroke() const { return Qt::transparent; }
    virtual void restyle() {}

private:
    qreal m_radius;
    QMargins m_fillMargins;
    bool m_hovered = false;
    bool m_selected = false;
};
