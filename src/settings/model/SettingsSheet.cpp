#include "settings/model/SettingsSheet.h"

#include "settings/model/SchemeLabel.h"
#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"
#include "settings/model/SettingsScrollArea.h"
#include "settings/model/SurfaceCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

SettingsSheet::SettingsSheet(int width, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(width);
    m_scroll = addSettingsScrollArea(this);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(18);
    m_scroll->setWidget(content);
    colorSchemeChanged();
}

void SettingsSheet::colorSchemeChanged() {
    // The scroll area's viewport paints over the dialog: it carries the background.
    const QColor background = SettingsPalette::paneBackground().resolve(colorScheme());
    for (QWidget* widget : {static_cast<QWidget*>(this), m_scroll->viewport(), m_scroll->widget()}) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, background);
        palette.setColor(QPalette::Base, background);
        widget->setPalette(palette);
        widget->setAutoFillBackground(true);
    }
    update();
}

SettingsSheet::Card SettingsSheet::addCard(const QString& title, QWidget* accessory, const QString& description,
                                           int padding, int spacing, int headerSpacing) {
    auto* card = new SurfaceCard;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    auto* header = new QVBoxLayout;
    header->setSpacing(headerSpacing);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    auto* titleLabel = new SchemeLabel(title, SettingsFonts::headline(), SchemeLabel::Role::primary);
    titleRow->addWidget(titleLabel);
    titleRow->addStretch(1);
    if (accessory)
        titleRow->addWidget(accessory);
    header->addLayout(titleRow);
    if (!description.isEmpty()) {
        auto* descriptionLabel = new SchemeLabel(description, SettingsFonts::caption(), SchemeLabel::Role::secondary);
        descriptionLabel->setWordWrap(true);
        header->addWidget(descriptionLabel);
    }
    layout->addLayout(header);
    auto* content = new QVBoxLayout;
    content->setSpacing(12);
    layout->addLayout(content);
    m_column->addWidget(card);
    return {card, titleRow, content};
}

SettingsSheet::Buttons SettingsSheet::addButtonRow(const QString& cancelText, const QString& saveText) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(cancelText);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* save = new QPushButton(saveText);
    save->setObjectName(QStringLiteral("save"));
    row->addWidget(cancel);
    row->addWidget(save);
    m_column->addLayout(row);
    m_column->addStretch(1);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    return {cancel, save};
}

void SettingsSheet::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), SettingsPalette::paneBackground().resolve(colorScheme()));
}
