// Saves one new session after another into a user's database and prints the id
// of each session whose save reported success, until it is killed.
// Usage: session_store_writer <data folder> <settings file> <user id>
#include "chat/ChatSessionStore.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    SettingsStore settings(QString::fromLocal8Bit(argv[2]));
    ChatSessionStore store(QString::fromLocal8Bit(argv[1]), settings);
    store.switchUser(QString::fromLocal8Bit(argv[3]));
    if (store.status().state != ChatSessionStore::OpenStatus::State::open)
        return 3;
    for (int round = 0;; ++round) {
        const QUuid sessionID = QUuid::createUuid();
        QList<ChatMessage> messages;
        for (int i = 0; i < 20; ++i) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.role = i % 2 ? ChatMessage::Role::assistant : ChatMessage::Role::user;
            message.text = QStringLiteral("round %1 message %2 ").arg(round).arg(i).repeated(20);
            message.sortIndex = i;
            messages.append(message);
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto result = QCoro::waitFor(
            store.saveSessionAsync(sessionID, QStringLiteral("session %1").arg(round), now, now, messages));
        if (!result)
            return 4;
        std::printf("%s\n", qPrintable(sessionID.toString(QUuid::WithoutBraces)));
        std::fflush(stdout);
    }
}
