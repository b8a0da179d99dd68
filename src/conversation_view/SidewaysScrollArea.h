#pragma once

#include <QScrollArea>

// A scroll area whose content runs sideways and shows no bar of the toolkit's: the wheel a mouse
// has (vertical, also with Shift, which pages) moves the content sideways, a horizontal wheel or
// a touchpad as ever. At the content's ends a turn that would go further is left to the widgets
// around (the message list scrolls on). GUI thread.
class SidewaysScrollArea : public QScrollArea {
    Q_OBJECT

public:
    explicit SidewaysScrollArea(QWidget* parent = nullptr);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
