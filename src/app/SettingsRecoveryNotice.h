#pragma once

#include <QString>

class LocalizationManager;
class QWidget;

// The message that the settings file could not be read and was kept aside under another name.
// The application then starts signed out and without its model and agent configurations, and
// nothing else on screen says why. GUI thread.
class SettingsRecoveryNotice {
public:
    // The box's headline and its explanation naming the kept file, in the interface language.
    static QString title(const LocalizationManager& texts);
    static QString details(const QString& keptFile, const LocalizationManager& texts);

    // Opens the box over `window` once the window is on screen: at once when it is shown
    // already, else at its first showing (a silent start leaves it hidden). Without a window
    // the box opens on its own. Deleted when closed.
    static void showOver(QWidget* window, const QString& keptFile, const LocalizationManager& texts);

private:
    static void open(QWidget* window, const QString& keptFile, const LocalizationManager& texts);
};
