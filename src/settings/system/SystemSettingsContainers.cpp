/*
 * Provides the frame of a system settings pane. Helper functions resolve the shared palette
 * colours for a scheme and apply a text colour to a widget. A section is a title above a painted
 * card that holds items; a pane is a scroll area with a title and a column of sections; the
 * divider is a one-pixel rule. The colour scheme flows down through ColorSchemeAware::apply, from
 * the pane's content to its sections and from each section to its card and items. Text colours are
 * set through palettes, and the pane remembers the widgets it styled so it can recolour them when
 * the scheme changes.
 */
#include "settings/system/SystemSettingsContainers.h"

#include "config/AppPalette.h"
#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsScrollArea.h"
#include "settings/model/SettingsShapes.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SystemSettingsColors {

QColor primaryText(ColorScheme scheme) {
    return SettingsPalette::primaryText().resolve(scheme);
}
QColor secondaryText(ColorScheme scheme) {
    return SettingsPalette::secondaryText().resolve(scheme);
}
QColor divider(ColorScheme scheme) {
    return AppPalette::strokeStrong().resolve(scheme);
}
QColor sectionFill(ColorScheme scheme) {
    return AppPalette::surfaceFill().resolve(scheme);
}
QColor windowBackground(ColorScheme scheme) {
    return AppPalette::windowBackground().resolve(scheme);
}
QColor softFill(ColorScheme scheme) {
    return AppPalette::rowHoverFill().resolve(scheme);
}
QColor selectedRowFill(ColorScheme scheme) {
    return AppPalette::navigationRowSelectedFill().resolve(scheme);
}
QColor closeHoverFill(ColorScheme scheme) {
    return AppPalette::hoverFill().resolve(scheme);
}
QColor controlFill(ColorScheme scheme) {
    return AppPalette::fieldFill().resolve(scheme);
}
QColor controlBorder(ColorScheme scheme) {
    return AppPalette::strokeMedium().resolve(scheme);
}
QColor destructive(ColorScheme scheme) {
    return SettingsPalette::error().resolve(scheme);
}

// Sets three palette roles so that labels, buttons and editable text all pick up the colour.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace SystemSettingsColors

namespace {

// The card of a section: fill and a 1-wide border centred on its outline.
class SectionCard : public QWidget, public ColorSchemeAware {
public:
    SectionCard() { setObjectName(QStringLiteral("sectionCard")); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The corner radius is 14.
        SettingsShapes::paintCard(painter, rect(), 14, SystemSettingsColors::sectionFill(colorScheme()),
                                  SystemSettingsColors::divider(colorScheme()));
    }
    // The colours are read at paint time, so a repaint is all a scheme change needs.
    void colorSchemeChanged() override { update(); }
};

}  // namespace

SystemSettingsSection::SystemSettingsSection(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("sectionTitle"));
    // Plain text, so any markup characters in a title are shown as they are.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(SettingsFonts::system(13, QFont::DemiBold));
    layout->addWidget(m_title);
    m_card = new SectionCard;
    m_cardLayout = new QVBoxLayout(m_card);
    // Items sit inside the card with a margin of 18 and a spacing of 14.
    m_cardLayout->setContentsMargins(18, 18, 18, 18);
    m_cardLayout->setSpacing(14);
    layout->addWidget(m_card);
    setTitle(title);
    // Sets the starting colours before any scheme change arrives.
    colorSchemeChanged();
}

QString SystemSettingsSection::title() const {
    return m_title->text();
}

void SystemSettingsSection::setTitle(const QString& title) {
    m_title->setText(title);
    setAccessibleName(title);
}

void SystemSettingsSection::addItem(QWidget* item, Qt::Alignment alignment) {
    m_cardLayout->addWidget(item, 0, alignment);
    // The item gets the section's current scheme as soon as it is added.
    ColorSchemeAware::apply(item, colorScheme());
}

void SystemSettingsSection::addLayout(QLayout* layout) {
    // The scheme is not applied to layouts added here.
    m_cardLayout->addLayout(layout);
}

void SystemSettingsSection::colorSchemeChanged() {
    SystemSettingsColors::setTextColor(m_title, SystemSettingsColors::secondaryText(colorScheme()));
    ColorSchemeAware::apply(m_card, colorScheme());
}

SystemSettingsPaneContainer::SystemSettingsPaneContainer(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsPane"));
    m_scroll = addSettingsScrollArea(this, QStringLiteral("paneScroll"));
    passFocusThrough(m_scroll);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("paneContent"));
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    // Margins of 36 on the sides and 28 at the bottom, and none at the top; the title supplies its
    // own 8.
    column->setContentsMargins(36, 0, 36, 28);
    column->setSpacing(22);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("paneTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(SettingsFonts::system(20, QFont::DemiBold));
    m_title->setContentsMargins(0, 8, 0, 0);
    column->addWidget(m_title);
    m_sections = new QVBoxLayout;
    m_sections->setSpacing(22);
    column->addLayout(m_sections);
    // At least 20 below the last section: the column's spacing before the stretch gives 22.
    column->addStretch(1);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);  // setWidget turned it on; the window's background shows
    setTitle(title);
    colorSchemeChanged();
}

QString SystemSettingsPaneContainer::title() const {
    return m_title->text();
}

void SystemSettingsPaneContainer::setTitle(const QString& title) {
    m_title->setText(title);
    setAccessibleName(title);
    // The scroll area takes the keyboard focus: it reads as the pane it scrolls.
    m_scroll->setAccessibleName(title);
}

void SystemSettingsPaneContainer::addSection(QWidget* section) {
    m_sections->addWidget(section);
    ColorSchemeAware::apply(section, colorScheme());
}

void SystemSettingsPaneContainer::clearSections() {
    // Widgets are hidden at once so they leave the pane immediately, and deleted once control
    // returns to the event loop.
    while (QLayoutItem* item = m_sections->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

namespace {
QColor roleColor(SystemSettingsPaneContainer::TextRole role, ColorScheme scheme) {
    switch (role) {
        case SystemSettingsPaneContainer::TextRole::primary:
            return SystemSettingsColors::primaryText(scheme);
        case SystemSettingsPaneContainer::TextRole::secondary:
            return SystemSettingsColors::secondaryText(scheme);
        // Destructive falls through to the return after the switch, which also catches any value
        // outside the enum.
        case SystemSettingsPaneContainer::TextRole::destructive:
            break;
    }
    return SystemSettingsColors::destructive(scheme);
}
}  // namespace

void SystemSettingsPaneContainer::styleText(QWidget* widget, TextRole role) {
    // Drops entries whose widgets have been destroyed (their QPointer is null) so the list does
    // not grow without bound; styling the same widget twice keeps both entries, and the later one
    // is applied last.
    m_styled.removeIf([](const auto& entry) { return entry.first.isNull(); });
    m_styled.append({widget, role});
    SystemSettingsColors::setTextColor(widget, roleColor(role, colorScheme()));
}

void SystemSettingsPaneContainer::colorSchemeChanged() {
    SystemSettingsColors::setTextColor(m_title, SystemSettingsColors::primaryText(colorScheme()));
    // Re-applies each remembered role; the check skips widgets destroyed since the last styleText.
    for (const auto& [widget, role] : m_styled) {
        if (widget)
            SystemSettingsColors::setTextColor(widget, roleColor(role, colorScheme()));
    }
    // The content passes the scheme on to every section.
    ColorSchemeAware::apply(m_content, colorScheme());
}

SystemSettingsDivider::SystemSettingsDivider(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("divider"));
    // One pixel high; it stretches across the width it is given.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SystemSettingsDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SystemSettingsColors::divider(colorScheme()));
}
