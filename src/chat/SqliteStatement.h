#pragma once

#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// A prepared statement that finalizes itself. Texts are bound and read as UTF-8
// with their byte length, so a text holding U+0000 survives the round trip.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool isValid() const { return m_stmt != nullptr; }

    // Resets the statement for another run and clears its bindings.
    void reset();
    // Runs one step; returns SQLite's result code (SQLITE_ROW, SQLITE_DONE, an error).
    int step();

    void bindText(int index, const QString& text);
    void bindOptionalText(int index, const std::optional<QString>& text);
    void bindNull(int index);
    void bindInt(int index, int value);
    void bindDouble(int index, double value);

    bool isNull(int column) const;
    QString text(int column) const;
    int intValue(int column) const;
    double doubleValue(int column) const;

private:
    sqlite3_stmt* m_stmt = nullptr;
};
