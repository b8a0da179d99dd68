#pragma once

struct sqlite3;

// BEGIN IMMEDIATE on construction; rolls back on destruction unless committed,
// whenever the connection is still inside a transaction.
class SqliteTransaction {
public:
    explicit SqliteTransaction(sqlite3* db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // SQLite's result of the BEGIN.
    int beginResult() const { return m_beginResult; }
    // Runs COMMIT and returns its result; after a failed COMMIT the destructor
    // still rolls back.
    int commit();

private:
    sqlite3* m_db;
    int m_beginResult;
};
