#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// The colours of the settings window, one value per scheme.
namespace SystemSettingsColors {
QColor primaryText(ColorScheme scheme);
QColor secondaryText(ColorScheme scheme);
QColor divider(ColorScheme scheme);
QColor sectionFill(ColorScheme scheme);
QColor windowBackground(ColorScheme scheme);
QColor softFill(ColorScheme scheme);  // avatar circle, hovered row, close button at rest
QColor selectedRowFill(ColorScheme scheme);
QColor closeHoverFill(ColorScheme scheme);
QColor controlFill(ColorScheme scheme);  // buttons, segments, menus
QColor controlBorder(ColorScheme scheme);
QColor destructive(ColorScheme scheme);
// Sets a label's (or any widget's) text colour.
void setTextColor(QWidget* widget, const QColor& color);
}  // namespace SystemSettingsColors

// A 1-high line in the divider colour.
class SystemSettingsDivider : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit SystemSettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override { update(); }
};

// One titled card of settings: the title (13 semibold) above a card (padding 18, 14 between
// items, radius 14, filled and outlined).
class SystemSettingsSection : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit SystemSettingsSection(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    void addItem(QWidget* item, Qt::Alignment alignment = {});
    void addLayout(QLayout* layout);
    QWidget* card() const { return m_card; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void colorSchemeChanged() override;

private:
    QLabel* m_title = nullptr;
    QWidget* m_card = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
};

// The frame of a pane: a scrolling column without visible scroll bars (padding 36 at the sides,
// 28 below, 22 between items) of the pane title (20 semibold, 8 above) and the sections, with at
// least 20 of space after the last one.
class SystemSettingsPaneContainer : public QWidget, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit SystemSettingsPaneContainer(const QString& title, QWidget* parent = nullptr);

    enum class TextRole { primary, secondary, destructive };

    QString title() const;
    void setTitle(const QString& title);
    void addSection(QWidget* section);
    // Removes every section (deleted on the next turn: one may be handling its own click).
    void clearSections();
    // Gives the widget the role's text colour now and at every change of scheme.
    void styleText(QWidget* widget, TextRole role);
    QScrollArea* scrollArea() const { return m_scroll; }
    QWidget* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }

protected:
    void colorSchemeChanged() override;

private:
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    QVBoxLayout* m_sections = nullptr;
    QList<std::pair<QPointer<QWidget>, TextRole>> m_styled;
};
