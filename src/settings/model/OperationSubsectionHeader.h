#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QLabel>

// A section title of the operation settings, shown as given (not looked up).
class OperationSubsectionHeader : public QLabel, public ColorSchemeAware {
    Q_OBJECT

public:
    explicit OperationSubsectionHeader(const QString& title, QWidget* parent = nullptr);

protected:
    void colorSchemeChanged() override;
};
