#pragma once

// Long session histories for tests and benchmarks: sessions (without messages) written straight
// into a user's chat database in one transaction, beside the store, so that a PanelState loads
// thousands of them as it loads any history.
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <sqlite3.h>

namespace SessionHistorySeed {

// A title of the i-th session: Chinese, English and Japanese, most on one line of a sidebar, some
// long enough for two lines and some for more (cut at two).
inline QString title(int i) {
    switch (i % 6) {
        case 0:
            return QStringLiteral("第 %1 个会话：部署配置").arg(i);
        case 1:
            return QStringLiteral("Session %1 on the quarterly report").arg(i);
        case 2:
            return QStringLiteral("Python 列表去重 %1").arg(i);
        case 3:
            return QStringLiteral("第 %1 周的周报提纲：本周完成的工作、遇到的问题与下周的计划安排，以及需要协调的事项")
                .arg(i);
        case 4:
            return QStringLiteral("旅行の持ち物リスト %1").arg(i);
        default:
            return QStringLiteral("How do I keep a long list of sessions fast when every send changes it (%1)?").arg(i);
    }
}

// Writes one session per title into the database at path, the first the newest (a minute apart,
// the first at `newest`). Returns their ids in that order, or nothing when the write failed.
inline QList<QUuid> write(const QString& databasePath, const QStringList& titles,
                          const QDateTime& newest = QDateTime::currentDateTimeUtc()) {
    sqlite3* db = nullptr;
    QList<QUuid> ids;
    if (sqlite3_open_v2(QFile::encodeName(databasePath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        sqlite3_close(db);
        return {};
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "INSERT INTO sessions(id, title, created_at, updated_at) VALUES(?, ?, ?, ?);", -1,
                                 &insert, nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < titles.size(); ++i) {
        const QUuid id = QUuid::createUuid();
        const QByteArray text = id.toString(QUuid::WithoutBraces).toUpper().toUtf8();
        const QByteArray title = titles[i].toUtf8();
        const double seconds = double(newest.addSecs(-60LL * i).toMSecsSinceEpoch()) / 1000.0;
        sqlite3_reset(insert);
        sqlite3_bind_text(insert, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, seconds);
        sqlite3_bind_double(insert, 4, seconds);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        ids.append(id);
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ok ? ids : QList<QUuid>{};
}

inline QList<QUuid> write(const QString& databasePath, int count,
                          const QDateTime& newest = QDateTime::currentDateTimeUtc()) {
    QStringList titles;
    titles.reserve(count);
    for (int i = 0; i < count; ++i)
        titles.append(title(i));
    return write(databasePath, titles, newest);
}

}  // namespace SessionHistorySeed
