#pragma once

#include "updates/UpdaterUserDriver.h"

#include <QObject>
#include <QPointer>

class AppUpdateStore;
class UpdateController;

// Settles every question of the updater without asking the user and turns its progress into
// the store's install phase. Answers the Part marks as later are given on the next turn of the
// event loop, after the callback has returned.
class UpdateUserDriver : public QObject, public UpdaterUserDriver {
    Q_OBJECT

public:
    static inline const QString noUpdateText = QStringLiteral("未发现可安装的新版本。");

    explicit UpdateUserDriver(AppUpdateStore& store, QObject* parent = nullptr);

    void setOwner(UpdateController* owner) { m_owner = owner; }
    UpdateController* owner() const { return m_owner; }
    quint64 expectedContentLength() const { return m_expectedContentLength; }
    quint64 receivedContentLength() const { return m_receivedContentLength; }

    void permissionRequested(std::function<void(PermissionAnswer)> reply) override;
    void userCheckStarted(Cancel cancel) override;
    void updateFound(const UpdateAppcastItem& item, std::function<void(UpdateChoice)> reply) override;
    void releaseNotesLoaded() override {}
    void releaseNotesFailed(const QString&) override {}
    void noUpdateFound(const QString& error, Acknowledge acknowledge) override;
    void updaterError(const QString& error, Acknowledge acknowledge) override;
    void downloadStarted(Cancel cancel) override;
    void expectedLengthKnown(quint64 length) override;
    void bytesReceived(quint64 length) override;
    void extractionStarted() override;
    void extractionProgress(double progress) override;
    void readyToInstall(std::function<void(UpdateChoice)> reply) override;
    void installing(bool applicationTerminated, std::function<void()> retryTerminating) override;
    void installedAndRelaunched(bool relaunched, Acknowledge acknowledge) override;
    void installationDismissed() override;
    void focusRequested() override {}

private:
    void setDownloading(double progress);
    void fail(const QString& text);

    QPointer<UpdateController> m_owner;
    AppUpdateStore& m_store;
    quint64 m_expectedContentLength = 0;
    quint64 m_receivedContentLength = 0;
};
