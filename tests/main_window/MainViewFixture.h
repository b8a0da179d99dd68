#pragma once

#include "AccountFixture.h"
#include "MainWindowTestSupport.h"
#include "UpdateReleaseServer.h"
#include "config/LocalizationManager.h"
#include "main_window/MainAppView.h"
#include "updates/AppUpdateStore.h"

#include <QVBoxLayout>

#include <memory>

// The main view in a window of its own over the conversation fixture's real PanelState,
// AuthStore against the sign-in stand-ins, a real update store whose feed comes from a
// loopback release host, and counters for the actions of other parts of the application.
class MainViewFixture : public AccountFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fixture's stores, with counters for the actions of other parts.
    MainWindowServices services();
    // A new main view in the window (the old one is deleted first), shown at the size.
    MainAppView& makeView(QSize size = {1180, 760});
    // Adds a session with a title to the history, newest first.
    QUuid addSession(const QString& title, int minutesAgo);
    void setScheme(ColorScheme scheme);

    UpdateReleaseServer updateServer;
    std::unique_ptr<AppUpdateStore> updates;
    std::unique_ptr<LocalizationManager> localization;
    std::unique_ptr<QWidget> window;
    QPointer<MainAppView> view;

    int gatewayRefreshes = 0;
    int updaterStarts = 0;
    int settingsShown = 0;
    QList<std::pair<std::optional<AuthenticatedUser>, QString>> feedbackOpened;
};
