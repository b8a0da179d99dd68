#pragma once

#include "UpdateReleaseServer.h"
#include "platform/SettingsStore.h"
#include "updates/AppUpdateStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A store over a temporary settings file, running build 42 / version 1.2.9, whose feed is the
// loopback stand-in's "/latest.json" (set through the override key, as the built-in address
// must be https).
class UpdateStoreFixture : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        settings->setValue(AppUpdateStore::updateFeedURLKey, server.url(QStringLiteral("/latest.json")));
    }

    UpdateConfiguration configuration() const {
        return {QStringLiteral("1.2.9"), QStringLiteral("42"), QString(), server.url(QStringLiteral("/appcast.json")),
                server.publicKeyBase64()};
    }

    AppUpdateStore& makeStore(std::optional<UpdateConfiguration> config = std::nullopt) {
        store = std::make_unique<AppUpdateStore>(*settings, config.value_or(configuration()));
        return *store;
    }

    void serveFeed(int status, const QByteArray& body) {
        server.serve(QStringLiteral("/latest.json"), UpdateReleaseServer::Script{status, body});
    }

    QTemporaryDir dir;
    UpdateReleaseServer server;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AppUpdateStore> store;
};

inline void PrintTo(const AppUpdateInstallPhase& phase, std::ostream* os) {
    *os << "phase " << int(phase.kind);
    if (phase.progress)
        *os << " " << *phase.progress;
    if (!phase.failureText.isEmpty())
        *os << " \"" << phase.failureText.toStdString() << "\"";
}

inline void PrintTo(const AppUpdateAvailability& availability, std::ostream* os) {
    *os << "availability " << int(availability.kind) << " " << availability.failureText.toStdString();
}
