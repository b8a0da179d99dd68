#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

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

    // The text of the first message `where` picks, as the store reads it: its row's, followed by
    // what the saves of a streaming reply appended to the row.
    QString messageText(const QString& where) const {
        return scalar(QStringLiteral("SELECT m.text || coalesce((SELECT group_concat(piece, '') FROM (SELECT piece "
                                     "FROM message_pieces p WHERE p.message_id = m.id AND p.part = 0 ORDER BY "
                                     "p.seq)), '') FROM messages m WHERE %1")
                          .arg(where));
    }

private:
    sqlite3* m_db = nullptr;
};
