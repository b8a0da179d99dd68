#include "ClientTestSupport.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

ClientEnvironment::ClientEnvironment()
    : m_settings(std::make_unique<SettingsStore>(QDir(m_home.path()).filePath(QStringLiteral("settings.json")))) {}

OpenClawClient::Options ClientEnvironment::options(int connectTimeoutMs) {
    OpenClawClient::Options options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.homeDirectory = home();
    options.secrets = &m_secrets;
    options.settings = m_settings.get();
    return options;
}

void ClientEnvironment::writeOpenClawConfig(const QJsonObject& config) {
    writeHomeFile(QStringLiteral(".openclaw/openclaw.json"), QJsonDocument(config).toJson());
}

void ClientEnvironment::writeHomeFile(const QString& relativePath, const QByteArray& data) {
    const QString path = QDir(home()).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestSupport::writeFile(path, data);
}
