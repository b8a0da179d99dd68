#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QLabel>

// A plain-text label coloured by a role of the settings palette in the current scheme.
class SchemeLabel : public QLabel, public ColorSchemeAware {
    Q_OBJECT

public:
    enum class Role { primary, secondary, tertiary, amber, warning, error, green };
    SchemeLabel(const QString& text, const QFont& font, Role role, QWidget* parent = nullptr);
    void setRole(Role role);
    Role role() const { return m_role; }
    QColor roleColor() const { return roleColor(m_role, colorScheme()); }
    static QColor roleColor(Role role, ColorScheme scheme);

protected:
    void colorSchemeChanged() override;

private:
    Role m_role;
};
