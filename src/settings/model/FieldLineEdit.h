#pragma once

#include "settings/model/FieldBackground.h"

#include <QLineEdit>

// A plain text field on the field background, padded inside it.
class FieldLineEdit : public FieldBackground {
    Q_OBJECT

public:
    FieldLineEdit(const QString& placeholder, int horizontalPadding, int verticalPadding, QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    // Muted text while the field is locked.
    void setLocked(bool locked);
    // Another widget at the field's trailing end (the eye button).
    void addTrailing(QWidget* widget);

protected:
    void colorSchemeChanged() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_edit;
    bool m_locked = false;
    // Whether the text took the focus from the keyboard (Tab), not from a click: only then does
    // the field show the keyboard's mark around it.
    bool m_reachedByKeys = false;
};
