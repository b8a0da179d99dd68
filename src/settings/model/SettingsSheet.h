#pragma once

#include "settings/model/ColorSchemeAware.h"

#include <QDialog>
#include <QPointer>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SchemeLabel;
class SurfaceCard;

// The frame of a configuration sheet: a window-modal dialog of a fixed width whose content is a
// column in a scroll area, padded 24, 18 between blocks, on the pane background, above a fixed
// row of Cancel and Save. The sheet opens as tall as its content within the screen and grows
// with it; where the screen is too short the content scrolls and the buttons stay in view.
//
// Keys: Return presses the button that has the focus (Cancel cancels); anywhere else, in a field
// or on a switch, it presses Save while Save is enabled. Escape and the window's close button do
// what Cancel does, and nothing while Cancel is disabled (a save that runs is waited for, so its
// outcome is seen).
class SettingsSheet : public QDialog, public ColorSchemeAware {
    Q_OBJECT

public:
    SettingsSheet(int width, QWidget* parent = nullptr);
    // Return or Enter with no modifier (the keypad's Enter carries the keypad modifier).
    static bool isPlainReturn(const QKeyEvent& event);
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

    // The fixed row under the content: Cancel (which rejects the sheet) and Save, the default
    // button, at the right. Ends the column with the stretch that keeps the blocks at the top.
    struct Buttons {
        QPushButton* cancel;
        QPushButton* save;
    };
    Buttons addButtonRow(const QString& cancelText, const QString& saveText);
    QWidget* buttonRow() const { return m_buttonRow; }

    // The least height the sheet asks for; on a screen too short for it, the screen's height.
    // Takes effect at once on an open sheet, else when it opens.
    void setSheetMinimumHeight(int height);
    // The height the content and the button row take at the sheet's width.
    int contentHeight() const;

    void setVisible(bool visible) override;

    // Brings a part of the content into view once the sheet has fitted itself to what changed (a
    // message at the end of a content taller than the screen lies under the buttons otherwise).
    void revealInBody(QWidget* part);

public Q_SLOTS:
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void colorSchemeChanged() override;
    // Save stays the default button whatever takes the focus, so that Return from a field or a
    // switch saves. Done at the opening; a sheet that builds push buttons later calls it again.
    void disarmOtherButtons();
    // Cancel and Save end the Tab chain, after every control of the content.
    void keepButtonsLastInTabOrder();

private:
    void scheduleFit();
    // Opening: as tall as the content, within the screen. Later: grows with the content, never
    // past the screen, and moves up to stay on it.
    void fitToScreen(bool opening);
    int decorationHeight() const;
    void placeBodyMark();

    QScrollArea* m_scroll = nullptr;
    QWidget* m_bodyMark = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_buttonRow = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QPointer<QWidget> m_reveal;
    int m_requestedMinimumHeight = 0;
    int m_knownDecorationHeight = -1;
    bool m_fitScheduled = false;
    bool m_opened = false;
};
