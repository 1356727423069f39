/*
 * Wraps SQLite's C handles in owning objects: a connection opens the database and prepares
 * statements, and a statement is bound, stepped, read column by column and reset for reuse. A
 * moved-from object holds a null handle, so each handle has one owner. Calls on a closed
 * connection return an error code or a neutral value instead of reaching SQLite. A transaction
 * runs its BEGIN, COMMIT and ROLLBACK through the connection it refers to, which must outlive it.
 */
#include "Client/AddressBook/SQLiteConnection.h"

#include <sqlite3.h>

namespace Client {

SQLiteStatement& SQLiteStatement::operator=(SQLiteStatement&& other) noexcept
{
    if (this != &other) {
        // Finalising a null handle does nothing, so an empty target needs no check.
        sqlite3_finalize(m_pStatement);
        m_pStatement = other.m_pStatement;
        other.m_pStatement = nullptr;
    }
    return *this;
}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(m_pStatement); }

int SQLiteStatement::bindText(int index, std::string_view text)
{
    // A zero-length text with a null pointer would bind NULL.
    return sqlite3_bind_text(m_pStatement, index, text.data() ? text.data() : "", int(text.size()), SQLITE_STATIC);
}

int SQLiteStatement::bindOptionalText(int index, const std::optional<std::string>& text)
{
    // A missing text is stored as NULL, while an empty string stays an empty text.
    return text ? bindText(index, *text) : bindNull(index);
}

int SQLiteStatement::bindBlob(int index, const std::vector<uint8_t>& data)
{
    // An empty vector may have a null data pointer, which would bind NULL instead of a zero-length
    // blob.
    return sqlite3_bind_blob(m_pStatement, index, data.empty() ? "" : static_cast<const void*>(data.data()),
                             int(data.size()), SQLITE_STATIC);
}

int SQLiteStatement::bindInt64(int index, int64_t value) { return sqlite3_bind_int64(m_pStatement, index, value); }
int SQLiteStatement::bindDouble(int index, double value) { return sqlite3_bind_double(m_pStatement, index, value); }
int SQLiteStatement::bindNull(int index) { return sqlite3_bind_null(m_pStatement, index); }
int SQLiteStatement::step() { return sqlite3_step(m_pStatement); }

void SQLiteStatement::reset()
{
    // sqlite3_reset keeps the bindings, so they are cleared separately; otherwise the next run
    // could read static text whose owner has gone. Its result only repeats the last step's
    // failure.
    sqlite3_reset(m_pStatement);
    sqlite3_clear_bindings(m_pStatement);
}

// Ask this before reading the column as another type: SQLite leaves the column type undefined
// after a conversion.
bool SQLiteStatement::isNull(int column) const { return sqlite3_column_type(m_pStatement, column) == SQLITE_NULL; }

std::optional<std::string> SQLiteStatement::text(int column) const
{
    const unsigned char* p = sqlite3_column_text(m_pStatement, column);
    if (p == nullptr)
        return std::nullopt;
    // The byte count is taken after sqlite3_column_text, which may convert the value, so it
    // measures the UTF-8 form. Using it also keeps embedded zero bytes.
    return std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(m_pStatement, column)));
}

std::string_view SQLiteStatement::textView(int column) const
{
    const unsigned char* p = sqlite3_column_text(m_pStatement, column);
    if (p == nullptr)
        return {};
    return {reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(m_pStatement, column))};
}

// NULL reads as 0 here and in real(); isNull() tells the two apart.
int64_t SQLiteStatement::int64(int column) const { return sqlite3_column_int64(m_pStatement, column); }
double SQLiteStatement::real(int column) const { return sqlite3_column_double(m_pStatement, column); }

std::vector<uint8_t> SQLiteStatement::blob(int column) const
{
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_pStatement, column));
    int n = sqlite3_column_bytes(m_pStatement, column);
    // NULL and a zero-length blob both come back as an empty vector.
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

SQLiteConnection& SQLiteConnection::operator=(SQLiteConnection&& other) noexcept
{
    if (this != &other) {
        close();
        m_pDb = other.m_pDb;
        other.m_pDb = nullptr;
        m_OpenError = std::move(other.m_OpenError);
    }
    return *this;
}

int SQLiteConnection::open(const std::string& path, int flags)
{
    close();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. It carries the message,
        // which must be copied before the close frees it.
        m_OpenError = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return rc;
    }
    // Codes such as SQLITE_BUSY_SNAPSHOT or SQLITE_IOERR_WRITE say more in a log line.
    sqlite3_extended_result_codes(db, 1);
    m_pDb = db;
    m_OpenError.clear();
    return SQLITE_OK;
}

void SQLiteConnection::close()
{
    if (m_pDb != nullptr)
        sqlite3_close_v2(m_pDb);
    m_pDb = nullptr;
}

int SQLiteConnection::exec(const char* sql)
{
    if (m_pDb == nullptr)
        return SQLITE_MISUSE;
    return sqlite3_exec(m_pDb, sql, nullptr, nullptr, nullptr);
}

SQLiteStatement SQLiteConnection::prepare(std::string_view sql, int* result)
{
    sqlite3_stmt* statement = nullptr;
    int rc = m_pDb ? sqlite3_prepare_v2(m_pDb, sql.data(), int(sql.size()), &statement, nullptr) : SQLITE_MISUSE;
    if (result != nullptr)
        *result = rc;
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        return SQLiteStatement();
    }
    return SQLiteStatement(statement);
}

int SQLiteConnection::errorCode() const { return m_pDb ? sqlite3_extended_errcode(m_pDb) : SQLITE_CANTOPEN; }

std::string SQLiteConnection::errorMessage() const { return m_pDb ? sqlite3_errmsg(m_pDb) : m_OpenError; }

int64_t SQLiteConnection::lastInsertRowId() const { return m_pDb ? sqlite3_last_insert_rowid(m_pDb) : 0; }
int SQLiteConnection::changes() const { return m_pDb ? sqlite3_changes(m_pDb) : 0; }

void SQLiteConnection::setBusyTimeout(int milliseconds)
{
    if (m_pDb != nullptr)
        sqlite3_busy_timeout(m_pDb, milliseconds);
}

SQLiteTransaction::SQLiteTransaction(SQLiteConnection& connection)
    : m_Connection(connection), m_Begin(connection.exec("BEGIN IMMEDIATE")), m_Open(m_Begin == SQLITE_OK)
{
}

SQLiteTransaction::~SQLiteTransaction()
{
    if (m_Open)
        m_Connection.exec("ROLLBACK");
}

int SQLiteTransaction::commit()
{
    if (!m_Open)
        return m_Begin == SQLITE_OK ? SQLITE_MISUSE : m_Begin;
    int rc = m_Connection.exec("COMMIT");
    // A failed COMMIT (busy) leaves the transaction open; the destructor rolls it back.
    if (rc == SQLITE_OK)
        m_Open = false;
    return rc;
}

} // namespace Client
