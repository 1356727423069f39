#pragma once
// One connection to an SQLite file and the statements prepared on it, closed and finalised when
// they go. Failures come back as SQLite's result codes, with its message on the connection, for
// the caller to log: nothing here logs. One thread at a time per connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Client {

class SQLiteStatement {
public:
    SQLiteStatement() = default;
    explicit SQLiteStatement(sqlite3_stmt* statement) : m_pStatement(statement) {}
    SQLiteStatement(SQLiteStatement&& other) noexcept : m_pStatement(other.m_pStatement) { other.m_pStatement = nullptr; }
    SQLiteStatement& operator=(SQLiteStatement&& other) noexcept;
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;
    ~SQLiteStatement();

    bool valid() const { return m_pStatement != nullptr; }
    // Parameters count from 1. Text and blobs are bound as static data: they must stay unchanged
    // until the statement has been stepped and reset.
    int bindText(int index, std::string_view text);
    int bindOptionalText(int index, const std::optional<std::string>& text);
    int bindBlob(int index, const std::vector<uint8_t>& data);
    int bindInt64(int index, int64_t value);
    int bindDouble(int index, double value);
    int bindNull(int index);
    // SQLITE_ROW, SQLITE_DONE or the failure.
    int step();
    // Ready to step again, its bindings cleared.
    void reset();

    bool isNull(int column) const;
    std::optional<std::string> text(int column) const;
    // The text in place, valid until the next step or reset; empty for NULL.
    std::string_view textView(int column) const;
    int64_t int64(int column) const;
    double real(int column) const;
    std::vector<uint8_t> blob(int column) const;

    sqlite3_stmt* handle() const { return m_pStatement; }

private:
    sqlite3_stmt* m_pStatement = nullptr;
};

class SQLiteConnection {
public:
    SQLiteConnection() = default;
    SQLiteConnection(SQLiteConnection&& other) noexcept : m_pDb(other.m_pDb) { other.m_pDb = nullptr; }
    SQLiteConnection& operator=(SQLiteConnection&& other) noexcept;
    SQLiteConnection(const SQLiteConnection&) = delete;
    SQLiteConnection& operator=(const SQLiteConnection&) = delete;
    ~SQLiteConnection() { close(); }

    // sqlite3_open_v2 with these SQLITE_OPEN_* flags; on failure the connection stays closed (the
    // message is kept for errorMessage()).
    int open(const std::string& path, int flags);
    void close();
    bool isOpen() const { return m_pDb != nullptr; }

    // Runs statements that take no parameters and return no rows.
    int exec(const char* sql);
    // The statement, or an invalid one with *result set to the failure.
    SQLiteStatement prepare(std::string_view sql, int* result = nullptr);

    int errorCode() const;
    std::string errorMessage() const;
    int64_t lastInsertRowId() const;
    int changes() const;
    void setBusyTimeout(int milliseconds);

    sqlite3* handle() const { return m_pDb; }

private:
    sqlite3* m_pDb = nullptr;
    std::string m_OpenError;
};

// BEGIN IMMEDIATE on construction; rolled back when it goes without commit().
class SQLiteTransaction {
public:
    explicit SQLiteTransaction(SQLiteConnection& connection);
    SQLiteTransaction(const SQLiteTransaction&) = delete;
    SQLiteTransaction& operator=(const SQLiteTransaction&) = delete;
    ~SQLiteTransaction();

    // The result of BEGIN: SQLITE_OK when the transaction is open.
    int began() const { return m_Begin; }
    int commit();

private:
    SQLiteConnection& m_Connection;
    int m_Begin;
    bool m_Open;
};

} // namespace Client
