#pragma once

#include "chat/ChatSessionStore.h"
#include "platform/SettingsStore.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

// A direct connection to a database file, for setting up and inspecting rows
// beside the store.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path) {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~RawDatabase() { sqlite3_close(m_db); }
    sqlite3* get() const { return m_db; }

    void exec(const char* sql) const {
        char* error = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    }

    // The first column of the first row, as text.
    QString scalar(const QString& sql) const {
        sqlite3_stmt* stmt = nullptr;
        QString result;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        return result;
    }

private:
    sqlite3* m_db = nullptr;
};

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

    static QDateTime at(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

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
