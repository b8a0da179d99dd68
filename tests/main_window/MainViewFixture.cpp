/*
 * Extends the account fixture with a real update store fed by a loopback release server, a
 * localization manager, and a bare top-level window whose zero-margin vertical layout hosts the
 * view. services() hands these stores to the view with callbacks that only count or record calls,
 * so tests check the counters. makeView() swaps the view in that layout, and setScheme() keeps the
 * application palette, the view and the window background in step.
 */
#include "MainViewFixture.h"

#include "chat/ChatPresentationStore.h"
#include "config/ApplicationPalette.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QTest>

void MainViewFixture::SetUp() {
    AccountFixture::SetUp();
    // The members below rely on the base fixture's stores, so a fatal failure there stops setup.
    if (HasFatalFailure())
        return;
    // The feed is stored in settings before the store is built, and it offers build 42, version
    // 1.2.9, the same as the configuration below; a test that serves a newer feed gets an update.
    settings->setValue(AppUpdateStore::updateFeedURLKey, updateServer.url(QStringLiteral("/latest.json")));
    updateServer.serve(QStringLiteral("/latest.json"),
                       UpdateReleaseServer::Script{200, UpdateReleaseServer::feedJson("42", "1.2.9")});
    updates = std::make_unique<AppUpdateStore>(
        *settings,
        UpdateConfiguration{QStringLiteral("1.2.9"), QStringLiteral("42"), QString(),
                            updateServer.url(QStringLiteral("/appcast.json")), updateServer.publicKeyBase64()});
    localization = std::make_unique<LocalizationManager>(*settings, [] { return QStringList{"zh-Hans"}; });
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("quorvi"));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
}

void MainViewFixture::TearDown() {
    // The view is a child of the window, so this deletes it before the stores it refers to are
    // reset.
    window.reset();
    QGuiApplication::setPalette(ApplicationPalette::desktopPalette());
    updates.reset();
    AccountFixture::TearDown();
}

MainWindowServices MainViewFixture::services() {
    return MainWindowServices{*state,
                              presentation,
                              *config,
                              *openClaw,
                              *operations,
                              *desktop.accessibility,
                              *updates,
                              *localization,
                              auth(),
                              {},
                              {},
                              {},
                              {},
                              [this] { ++gatewayRefreshes; },
                              [this] { ++updaterStarts; },
                              [this] { ++settingsShown; },
                              [this](const std::optional<AuthenticatedUser>& user, const QString& version) {
                                  feedbackOpened.append({user, version});
                              },
                              nullptr,
                              settings.get()};
}

MainAppView& MainViewFixture::makeView(QSize size) {
    // Deleting through the QPointer does nothing on the first call or when the old view is already
    // gone.
    delete view.data();
    view = new MainAppView(services(), window.get());
    window->layout()->addWidget(view);
    // Only the first call shows the window at the given size; later calls ignore the size and show
    // the new view.
    if (!window->isVisible())
        EXPECT_TRUE(MainWindowTest::showWindow(*window, size));
    else
        view->show();
    return *view;
}

QUuid MainViewFixture::addSession(const QString& title, int minutesAgo) {
    const QUuid id = QUuid::createUuid();
    // For example, minutesAgo 5 gives a time 300 seconds before now, used as both timestamps.
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
    state->upsertSessionSummary(id, title, when, when);
    return id;
}

void MainViewFixture::setScheme(ColorScheme scheme) {
    // The standard controls (menus, the deletion question) follow the scheme through the
    // application palette, as in the running application.
    ApplicationPalette::apply(scheme);
    view->setColorScheme(scheme);
    window->setPalette(QPalette(scheme == ColorScheme::dark ? QColor(30, 30, 30) : QColor(249, 248, 247)));
}
