#include "settings/model/FieldLineEdit.h"

#include "settings/model/SettingsFonts.h"
#include "settings/model/SettingsPalette.h"

#include <QHBoxLayout>

FieldLineEdit::FieldLineEdit(const QString& placeholder, int horizontalPadding, int verticalPadding, QWidget* parent)
    : FieldBackground(parent), m_edit(new QLineEdit(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row->setSpacing(10);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(placeholder);
    m_edit->setFont(SettingsFonts::body());
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    row->addWidget(m_edit, 1);
    colorSchemeChanged();
}

void FieldLineEdit::addTrailing(QWidget* widget) {
    layout()->addWidget(widget);
}

void FieldLineEdit::setLocked(bool locked) {
    m_locked = locked;
    m_edit->setEnabled(!locked);
    colorSchemeChanged();
}

void FieldLineEdit::colorSchemeChanged() {
    const ColorScheme scheme = colorScheme();
    QColor text = SettingsPalette::primaryText().resolve(scheme);
    if (m_locked)
        text = scheme == ColorScheme::dark ? QColor::fromRgbF(1, 1, 1, 0.55f) : QColor::fromRgbF(0.38f, 0.40f, 0.44f);
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
    m_edit->setPalette(palette);
    update();
}
