#pragma once

#include <QString>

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

// For a changed host key: one sentence with the command that clears the old key, no banner. For a
// key that needs a passphrase with "root" typed: root's refusal, not a built-in name's, and why.
inline void expectCause(const QString& shown, bool changedHostKey, int port) {
    if (changedHostKey) {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("服务器的 SSH 主机密钥与本机记录的不一致，连接已被拒绝；")))
            << qPrintable(shown);
        EXPECT_TRUE(shown.contains(QStringLiteral("ssh-keygen ")) &&
                    shown.contains(QStringLiteral("[127.0.0.1]:%1").arg(port)))
            << qPrintable(shown);
        EXPECT_TRUE(shown.endsWith(QStringLiteral(" 清除旧密钥后重试。"))) << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QLatin1Char('\n')) || shown.contains(QStringLiteral("@@@"))) << qPrintable(shown);
    } else {
        EXPECT_TRUE(shown.startsWith(QStringLiteral("root@127.0.0.1: Permission denied"))) << qPrintable(shown);
        EXPECT_TRUE(
            shown.endsWith(QStringLiteral("这把 SSH 私钥设有密码，本应用无法输入密码：请先用 ssh-add "
                                          "把它加入 ssh-agent，或改用没有密码的私钥。")))
            << qPrintable(shown);
        EXPECT_FALSE(shown.contains(QStringLiteral("almalinux"))) << qPrintable(shown);
    }
}

}  // namespace SshRefusalTexts
