#pragma once

#include "updates/AppUpdateAvailability.h"
#include "updates/AppUpdateInstallPhase.h"
#include "updates/AppUpdateRelease.h"
#include "updates/UpdateConfiguration.h"
#include "updates/UpdateController.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class SettingsStore;

// The state of updates: the newest release known to be newer than this copy, whether an update
// is available, the install phase, whether the update dialog is presented and a short-lived
// toast. Runs the feed check and keeps a found release across launches. GUI thread only.
class AppUpdateStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<AppUpdateRelease> latestRelease READ latestRelease NOTIFY latestReleaseChanged)
    Q_PROPERTY(AppUpdateAvailability availability READ availability NOTIFY availabilityChanged)
    Q_PROPERTY(AppUpdateInstallPhase installPhase READ installPhase NOTIFY installPhaseChanged)
    Q_PROPERTY(bool isDialogPresented READ isDialogPresented WRITE setDialogPresented NOTIFY isDialogPresentedChanged)
    Q_PROPERTY(std::optional<QString> toastMessage READ toastMessage NOTIFY toastMessageChanged)
    Q_PROPERTY(bool hasAvailableUpdate READ hasAvailableUpdate NOTIFY hasAvailableUpdateChanged)

public:
    using Availability = AppUpdateAvailability;
    using InstallPhase = AppUpdateInstallPhase;

    static inline const QString cachedReleaseKey = QStringLiteral("zumvel.app_update.cached_release.v1");
    static inline const QString lastCheckedAtKey = QStringLiteral("zumvel.app_update.last_checked_at.v1");
    static inline const QString updateFeedURLKey = QStringLiteral("zumvel.app_update.latest_json_url.v1");
    static inline const QString checkFailedText = QStringLiteral("检查更新失败");
    static inline const QString checkFailedToastText = QStringLiteral("检查更新失败，请稍后重试");
    static constexpr int toastDurationMs = 2400;
    // Silence this long ends a feed check.
    static constexpr int feedTimeoutMs = 60000;
    // The feed is one release record of a few kilobytes, release notes included (twice, as
    // Markdown and as plain text); a host that sends more is broken or hostile, and the body is
    // held in memory until it decodes.
    static constexpr qint64 feedByteLimit = 1024 * 1024;
    // The whole feed must have arrived within this long, however the host paces its bytes: twice
    // the silence limit, ample for a record of a few kilobytes even on a very slow link.
    static constexpr int feedDeadlineMs = 120000;

    // Loads the cached release (the last step of creating the store).
    AppUpdateStore(SettingsStore& defaults, UpdateConfiguration configuration, QObject* parent = nullptr);
    ~AppUpdateStore() override;

    // The standard settings store and the build's configuration; created on first use.
    static AppUpdateStore& shared();

    const UpdateConfiguration& configuration() const { return m_configuration; }
    QString currentVersion() const { return m_configuration.currentVersion(); }
    QString currentBuild() const { return m_configuration.currentBuild(); }

    const std::optional<AppUpdateRelease>& latestRelease() const { return m_latestRelease; }
    const Availability& availability() const { return m_availability; }
    const InstallPhase& installPhase() const { return m_installPhase; }
    bool isDialogPresented() const { return m_isDialogPresented; }
    const std::optional<QString>& toastMessage() const { return m_toastMessage; }
    bool hasAvailableUpdate() const;
    bool hasStartedBackgroundCheck() const { return m_hasStartedBackgroundCheck; }
    void setHasStartedBackgroundCheck(bool started) { m_hasStartedBackgroundCheck = started; }

    // Runs one feed check; the outcome lands in latestRelease and availability. Only a check the
    // user started shows the failure toast.
    QCoro::Task<> checkForUpdates(bool userInitiated);
    QCoro::Task<> checkForUpdatesInBackground();
    // Presents the dialog; without a known update it also starts a user check.
    void presentUpdateDialog();
    void setDialogPresented(bool presented);
    // Shows the toast for 2.4 s after its latest showing.
    void showToast(const QString& message);
    // Starts installing the latest release through the update controller.
    void installLatestUpdate();

    // Tests shorten the whole-feed deadline.
    void setFeedDeadlineMs(int ms) { m_feedDeadlineMs = ms; }

    // Set by the update controller and its user driver.
    void setInstallPhase(const InstallPhase& phase);
    // The controller that installLatestUpdate calls (the shared one when none is attached).
    void attachController(UpdateController* controller) { m_controller = controller; }

    // The feed address: the trimmed override when it is https or http to loopback, else the
    // built-in one when that is https; nothing when neither is usable.
    std::optional<QUrl> resolveFeedURL() const;
    bool isNewerThanCurrent(const AppUpdateRelease& release) const;

    static QList<qint64> versionComponents(const QString& version);
    // -1, 0 or 1; missing positions count as 0.
    static int compareVersionComponents(const QList<qint64>& lhs, const QList<qint64>& rhs);
    // The comparison of a release's build, then version, against a running build and version.
    static bool isNewer(const QString& build, const QString& version, const QString& currentBuild,
                        const QString& currentVersion);

Q_SIGNALS:
    void latestReleaseChanged();
    void availabilityChanged();
    void installPhaseChanged();
    void isDialogPresentedChanged();
    void toastMessageChanged();
    void hasAvailableUpdateChanged();

private:
    void loadCachedRelease();
    void setLatestRelease(const std::optional<AppUpdateRelease>& release);
    void setAvailability(const Availability& availability);
    void setToastMessage(const std::optional<QString>& message);
    void applyFailure(bool userInitiated);

    SettingsStore& m_defaults;
    UpdateConfiguration m_configuration;
    std::optional<AppUpdateRelease> m_latestRelease;
    Availability m_availability;
    InstallPhase m_installPhase;
    bool m_isDialogPresented = false;
    std::optional<QString> m_toastMessage;
    bool m_hasStartedBackgroundCheck = false;
    int m_feedDeadlineMs = feedDeadlineMs;
    QTimer m_toastDismissTimer;
    QPointer<UpdateController> m_controller;
};
