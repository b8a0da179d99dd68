#pragma once

// What the store's sources share of the files beside a database: what they say of it, the mark of
// a sound close, and the opening and closing of a connection to a file that may be damaged.
#include "chat/ChatSessionStore.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

struct sqlite3;

namespace ChatSessionStoreFiles {

inline constexpr QStringView kTag = u"ChatSessionStore";

bool hasNonEmptyFile(const QString& path);
bool hasWriteAheadLog(const QString& databasePath);
// A rollback journal with something in it: the pages an unfinished transaction changed, as
// they were before it. SQLite writes them back before it reads the file.
bool hasUnfinishedJournal(const QString& databasePath);
bool isDamage(int code);
// Closes a connection to a database that may be damaged: a checkpoint would write the log
// into pages that cannot be read.
void closeWithoutCheckpoint(sqlite3*& db);
// Opens `name` and reads its schema and sessions, which is what finds a file that is not a
// database, or one whose pages are damaged. Until that read has passed, closing the connection
// must not checkpoint: a checkpoint would write the log into a file SQLite could not read, and
// then delete the log.
int openAndReadSessions(const QByteArray& name, int flags, sqlite3*& db);
// Whether the database header marks the file for a write-ahead log (read and write versions 2).
// Opens the file by a descriptor of its own, which only a process without a connection to it may
// do: closing any descriptor of a file drops every lock the process holds on it, SQLite's
// included, and another program's connection then takes itself for the last one, folds the log
// into the file and deletes it while the store still writes into it.
bool isWriteAheadLogDatabase(const QString& path);
// The same, read through the open connection's own descriptor of its file.
bool isWriteAheadLogDatabase(sqlite3* db);
// Whether SQLite would create a "-wal" and "-shm" beside the file to read it: a database in
// write-ahead-log mode that a clean end left without its log. Before a connection opens the file
// (isWriteAheadLogDatabase).
bool readingCreatesTheLog(const QString& path);
// Whether the store's last close left the file sound and nothing has touched it since: no log or
// journal beside it, and the mark names the file's bytes as they are (any write, by SQLite or
// another program, moves its modification or change time).
bool closedSoundAndUnchanged(const QString& path);
// Marks the file, whose connections are closed, as closed sound: with its log folded in, there is
// nothing beside it that a later opening would have to read first.
void markClosedSound(const QString& path);

}  // namespace ChatSessionStoreFiles
