#pragma once

class LocalizationManager;
class QMessageBox;
class QPushButton;
class QWidget;

// The question a quit asked by the user meets while changes wait for the locked keyring (a saved
// API key, a sign-in's tokens, a sign-out's removal): it says so and offers to unlock the keyring
// and quit once they are stored ("Unlock and Quit", the default), to quit without them, or to stay
// ("Cancel", also every way of closing it). `stillLocked` adds that an unlock just tried left the
// keyring locked. In the interface language; deleted when closed, window-modal over `parent` (or
// application-modal without one). The caller wires the answers.
struct KeyringQuitDialog {
    QMessageBox* box = nullptr;
    QPushButton* unlock = nullptr;
    QPushButton* quitWithout = nullptr;
    QPushButton* cancel = nullptr;

    static KeyringQuitDialog create(QWidget* parent, const LocalizationManager& texts, bool stillLocked);
};
