#pragma once

#include "chat/ChatSessionStore.h"
#include "platform/core/SettingsStore.h"

#include "RawDatabase.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class SessionStoreFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SettingsStore settings{dir.filePath(QStringLiteral("settings.json"))};
    std::unique_ptr<ChatSessionStore> store =
        std::make_unique<ChatSessionStore>(dir.filePath(QStringLiteral("data")), settings);

    QString baseDirectory() const { return dir.filePath(QStringLiteral("data")); }
    QString databasePath(const QString& user) const {
        return baseDirectory() + QStringLiteral("/users/") + user + QStringLiteral("/chat_sessions.sqlite3");
    }

public:
    static ChatMessage message(int sortIndex, const QString& text = {},
                               ChatMessage::Role role = ChatMessage::Role::user) {
        ChatMessage m;
        m.id = QUuid::createUuid();
        m.role = role;
        m.text = text.isNull() ? QStringLiteral("message %1").arg(sortIndex) : text;
        m.sortIndex = sortIndex;
        return m;
    }

    static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds).toUTC(); }

protected:
    ChatSessionStore::WriteResult save(QUuid id, const QList<ChatMessage>& messages,
                                       const QString& title = QStringLiteral("新对话"), qint64 created = 1000,
                                       qint64 updated = 2000) {
        return await(store->saveSessionAsync(id, title, at(created), at(updated), messages));
    }
    QList<ChatSessionSummary> summaries() { return await(store->loadSessionSummariesAsync()); }
    ChatSessionStore::MessagePage recent(QUuid id, int pageSize = 30) {
        return await(store->loadRecentMessagePageAsync(id, pageSize));
    }
    ChatSessionStore::MessagePage older(QUuid id, int before, int pageSize = 30) {
        return await(store->loadOlderMessagePageAsync(id, before, pageSize));
    }
};
