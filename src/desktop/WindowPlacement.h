#pragma once

class QScreen;
class QWidget;

// Window placement guards applied to real top-level windows.
namespace WindowPlacement {

// Moves a window that lies off every screen back onto the preferred screen (else the primary
// one), centred and fitted; a window on screen stays where it is.
void keepOnScreen(QWidget* window, QScreen* preferredScreen = nullptr);
// Keeps the window on screen, restores it when minimised, shows it, raises it and gives it
// the focus.
void bringToFront(QWidget* window);

}  // namespace WindowPlacement
