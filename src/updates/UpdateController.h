#pragma once

#include "updates/UpdaterDelegate.h"
#include "updates/UpdaterEnvironment.h"

#include <QObject>

#include <memory>

class AppUpdateStore;
class Updater;
class UpdateUserDriver;

// Owns the updater and answers it as its delegate; starts installations for the store.
// GUI thread only.
class UpdateController : public QObject, public UpdaterDelegate {
    Q_OBJECT

public:
    static inline const QString noFeedText = QStringLiteral("未配置更新源地址，请先补齐 AutoUpdate 配置。");
    static inline const QString noKeyText = QStringLiteral("未配置 AutoUpdate 公钥，请先补齐发布签名配置。");
    static inline const QString cancelledText = QStringLiteral("已取消更新下载。");

    explicit UpdateController(AppUpdateStore& store, UpdaterEnvironment environment = {}, QObject* parent = nullptr);
    ~UpdateController() override;

    // The shared store's controller, created on first use.
    static UpdateController& shared();

    // The application shell hands in its quit path (and anything else it replaces) here, before
    // the updater is first used; false once the updater exists.
    bool setEnvironment(const UpdaterEnvironment& environment);

    AppUpdateStore& updateStore() const { return m_store; }
    UpdateUserDriver& userDriver() const { return *m_userDriver; }
    // Created on first use; lives as long as the controller.
    Updater& updater();
    bool hasStartedUpdater() const { return m_hasStartedUpdater; }

    bool isFeedURLConfigured() const;
    bool isSigningKeyConfigured() const;
    // Starts the updater once when configured; a failed start is retried on the next call.
    void startUpdaterIfNeeded();
    // False (with `failed` and its toast) when the configuration is missing; else asks the updater
    // for an interactive check and install.
    bool beginUpdateInstall();

    bool shouldAskPermission() override { return false; }
    void updateDownloaded(const UpdateAppcastItem& item) override;
    void willExtract(const UpdateAppcastItem& item) override;
    void downloadFailed(const UpdateAppcastItem& item, const QString& error) override;
    void downloadCancelled() override;
    bool willInstallOnQuit(const UpdateAppcastItem& item, std::function<void()> installNow) override;

private:
    void fail(const QString& text);

    AppUpdateStore& m_store;
    UpdaterEnvironment m_environment;
    std::unique_ptr<UpdateUserDriver> m_userDriver;
    std::unique_ptr<Updater> m_updater;
    bool m_hasStartedUpdater = false;
};
