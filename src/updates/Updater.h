#pragma once

#include "updates/UpdateAppcastItem.h"
#include "updates/UpdateArchive.h"
#include "updates/UpdateConfiguration.h"
#include "updates/UpdaterEnvironment.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

class BoundedReplyBody;
class QNetworkReply;
class QTemporaryDir;
class UpdaterDelegate;
class UpdaterUserDriver;

// The application's own updater: reads the appcast, downloads the archive, checks its
// signature, unpacks it beside the install folder, swaps the folders by rename and relaunches
// through the application's quit path, reporting every step to the user driver and the
// delegate. Any failure leaves the install folder as it was and nothing behind. GUI thread.
class Updater : public QObject {
    Q_OBJECT

public:
    // Fixed user texts of the updater's own failures.
    static inline const QString notWritableText = QStringLiteral("安装目录不可写，无法自动更新。");
    static inline const QString packageManagedText = QStringLiteral("此版本由系统的软件包管理器安装，请通过它更新到新版本。");
    static inline const QString insecureAddressText = QStringLiteral("更新地址不安全，已停止更新。");
    static inline const QString appcastFailedText = QStringLiteral("无法读取更新信息，请稍后重试。");
    static inline const QString downloadFailedText = QStringLiteral("更新下载失败，请稍后重试。");
    static inline const QString stalledText = QStringLiteral("更新下载长时间无响应，已停止。");
    static inline const QString oversizeText = QStringLiteral("更新包大小超出预期，已停止下载。");
    static inline const QString signatureText = QStringLiteral("更新包签名校验失败，已停止安装。");
    static inline const QString unsafeArchiveText = QStringLiteral("更新包内容不安全，已停止安装。");
    static inline const QString swapFailedText = QStringLiteral("替换应用文件失败，已保留当前版本。");
    static inline const QString launchFailedText = QStringLiteral("无法打开新版本，已恢复当前版本。");
    static inline const QString timeLimitText = QStringLiteral("更新安装超时，已停止。");

    // What the network layer may hold of the archive ahead of the file: the reply stops reading
    // from the socket while this much waits to be written.
    static constexpr qint64 downloadReadBuffer = 1024 * 1024;
    // The appcast is one small JSON item (version, build, address, length and signature: a few
    // hundred bytes), held in memory until it decodes; more than this is a broken or hostile host.
    static constexpr qint64 appcastByteLimit = 64 * 1024;

    Updater(UpdateConfiguration configuration, UpdaterEnvironment environment, UpdaterUserDriver& driver,
            UpdaterDelegate& delegate, QObject* parent = nullptr);
    ~Updater() override;

    // Succeeds only when the install folder and its parent can be written. Asks for no update.
    bool start();
    bool isStarted() const { return m_started; }
    // The interactive check: every step goes through the user driver. Ignored while one runs.
    void checkForUpdates();
    bool isRunning() const { return m_session != nullptr; }

    const UpdaterEnvironment& environment() const { return m_environment; }

private:
    struct ArchiveFile;
    struct Session;
    enum class Step { appcast, awaitingChoice, download, extraction, awaitingInstall, relaunch, failing };

    void readAppcast();
    void onAppcastFinished(QNetworkReply* reply, const BoundedReplyBody& body);
    void startDownload();
    void onDownloadReadyRead();
    void onDownloadFinished();
    // Verifies the downloaded archive's signature and unpacks it, both on a pool thread.
    void extract(const QByteArray& publicKey);
    void failSignature();
    void onExtractionFinished(bool signatureHolds, const UpdateArchive::ExtractionResult& result);
    void install();
    bool relaunch(quint64 generation);
    void fail(const QString& userText, const QString& logText);
    // A failure of the download step: the delegate hears of it, then the run fails.
    void failDownload(const QString& userText, const QString& logText);
    void finishSession();
    // Starts a GET of the session for `url`, uncached, following only acceptable redirects.
    QNetworkReply* get(const QUrl& url);
    void dropReply();
    void removeLeftovers(bool workerRunning);
    bool isCurrent(quint64 generation) const { return m_session && m_generation == generation; }

    UpdateConfiguration m_configuration;
    UpdaterEnvironment m_environment;
    UpdaterUserDriver& m_driver;
    UpdaterDelegate& m_delegate;
    bool m_started = false;
    quint64 m_generation = 0;
    std::unique_ptr<Session> m_session;
    QTimer m_stallTimer;
    QTimer m_installTimer;
};
