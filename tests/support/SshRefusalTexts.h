#pragma once

#include "config/LocalizationManager.h"

#include <QString>
#include <utility>

#include <gtest/gtest.h>

// What the user reads when ssh refuses, the same on the agent sheet and in the chat.
namespace SshRefusalTexts {

// A known_hosts line that records another key for the test server: ssh then refuses a changed
// host key.
inline QByteArray otherHostKeyLine(int port) {
    return QStringLiteral(
               "[127.0.0.1]:%1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBl7WYzYqS+Qc1t5o0eyZy7aAk5M8J3gBJ6lwDgTj3xV\n")
        .arg(port)
        .toUtf8();
}

// The changed-host-key sentence of the interface language, before and after the command.
inline std::pair<QString, QString> aroundHostKeyCommand(const LocalizationManager& texts) {
    const QString sentence = texts.localized(QStringLiteral("openclaw.ssh.hostKeyChanged"));
    const qsizetype at = sentence.indexOf(QStringLiteral("%1"));
    return {sentence.left(at), sentence.mid(at + 2)};
}

// For a changed host key: one sentence with the command that clears the old key, no banner. For a
// key that needs a passphrase with "root" typed: root's refusal, not a built-in name's, and why.
// Both in the interface language of `texts`.
inline void expectCause(const QString& shown, bool changedHostKey, int port, const LocalizationManager& texts) {
    if (changedHostKey) {
        const auto [before, after] = aroundHostKeyCommand(texts);
        EXPECT_TRUE(shown.startsWith(before)) << qPrintable(shown);
        EXPECT_TRUE(shown.contains(QStringLiteral("ssh-keygen ")) &&
                    shown.contains(QStringLiteral("[127.0.0.1]:%1").arg(port)))
            << qPrintable(shown);
        EXPECT_TRUE(shown.endsWith(after)) << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QStringLiteral("@@@"))) << qPrintable(shown);
    } else {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("root@127.0.0.1: Permission denied"))) << qPrintable(shown);
        EXPECT_TRUE(shown.endsWith(texts.localized(QStringLiteral("openclaw.ssh.passphraseKey")))) << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QStringLiteral("almalinux"))) << qPrintable(shown);
    }
}

}  // namespace SshRefusalTexts
