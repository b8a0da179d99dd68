#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SchemeLabel;
class SurfaceCard;

// The frame of a configuration sheet: a window-modal dialog of a fixed width whose
// content is a column in a scroll area without scroll bars, padded 24, 18 between
// blocks, on the pane background.
class SettingsSheet : public QDialog, public ColorSchemeAware {
    Q_OBJECT

public:
    SettingsSheet(int width, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return m_column; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // A card of the sheet: a title row (title, optional accessory at the right), an
    // optional description, then the content column the caller fills.
    struct Card {
        SurfaceCard* card;
        QHBoxLayout* titleRow;
        QVBoxLayout* content;
    };
    Card addCard(const QString& title, QWidget* accessory, const QString& description, int padding, int spacing,
                 int headerSpacing);

    // The last row: Cancel (which rejects the sheet) and Save at the right, then the stretch
    // that keeps the blocks at the top.
    struct Buttons {
        QPushButton* cancel;
        QPushButton* save;
    };
    Buttons addButtonRow(const QString& cancelText, const QString& saveText);

protected:
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override;

private:
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_column = nullptr;
};
