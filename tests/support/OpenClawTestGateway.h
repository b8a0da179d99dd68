#pragma once

#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <optional>
#include <string>

// The real OpenClaw gateways that scripts/openclaw-test-gateway.sh starts once per
// test run (scripts/test.sh does that) and announces in environment variables.
// Without them the tests that need one skip, except under CI, where that is a failure.
struct OpenClawTestGateway {
    QString url;   // ws://…
    QString home;  // its HOME, holding .openclaw/openclaw.json with the gateway token
    QString cli;   // its command line (pairing gateway only)

    static inline const QString mainPrefix = QStringLiteral("ZUMVEL_OPENCLAW_GATEWAY_");
    static inline const QString pairingPrefix = QStringLiteral("ZUMVEL_OPENCLAW_PAIRING_GATEWAY_");

    // The last lines the gateway printed (scripts/openclaw-test-gateway.sh keeps them in its HOME):
    // what it was doing when a test gave up waiting for it, as the failure's message.
    std::string recentOutput(int lines = 15) const {
        QFile file(home + QStringLiteral("/gateway.out"));
        if (!file.open(QIODevice::ReadOnly))
            return "(the gateway's output is not at " + file.fileName().toStdString() + ")";
        const QList<QByteArray> all = file.readAll().trimmed().split('\n');
        return "the gateway's last lines:\n" +
               all.mid(std::max<qsizetype>(0, all.size() - lines)).join('\n').toStdString();
    }

    // The gateway of the prefix, or nothing with the name of the missing variable.
    static std::optional<OpenClawTestGateway> fromEnvironment(const QString& prefix, QString& missing) {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        OpenClawTestGateway gateway{environment.value(prefix + "URL"), environment.value(prefix + "HOME"),
                                    environment.value(prefix + "CLI")};
        missing = gateway.url.isEmpty() ? prefix + "URL" : gateway.home.isEmpty() ? prefix + "HOME" : QString();
        return missing.isEmpty() ? std::optional<OpenClawTestGateway>(gateway) : std::nullopt;
    }
};

// Declares `var` as the gateway of the prefix, or skips (fails under CI) the test.
#define REQUIRE_GATEWAY(var, prefix)                                                                             \
    QString missing_##var;                                                                                       \
    const std::optional<OpenClawTestGateway> var = OpenClawTestGateway::fromEnvironment(prefix, missing_##var);  \
    if (!var) {                                                                                                  \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                                 \
            FAIL() << qPrintable(missing_##var) << " is not set: the test run must start the OpenClaw gateways"; \
        GTEST_SKIP() << qPrintable(missing_##var) << " is not set; run scripts/test.sh for the real gateway";    \
    }
