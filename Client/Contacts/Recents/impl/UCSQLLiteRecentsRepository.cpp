#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "Client/Contacts/SQLiteStoreFile.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

constexpr const char* kCreate =
    "create table recents (recentKey INTEGER PRIMARY KEY, name VARCHAR, address VARCHAR, callType INTEGER, "
    "callState INTEGER, startTime REAL, endTime REAL, outcome INTEGER, transferredTo VARCHAR);";
// How the call ended, after the columns the table always had: a file made without it gets it.
constexpr const char* kHasOutcome = "select outcome from recents limit 0;";
constexpr const char* kAddOutcome = "alter table recents add column outcome INTEGER;";
// Whom a transferred call went to, after the outcome: null for every other call, so that a file read
// by an earlier version shows its rows as before.
constexpr const char* kHasTransferredTo = "select transferredTo from recents limit 0;";
constexpr const char* kAddTransferredTo = "alter table recents add column transferredTo VARCHAR;";
constexpr const char* kInsertWithTransferredTo =
    "insert into recents (name, address, callType, callState, startTime, endTime, outcome, transferredTo) "
    "values (?, ?, ?, ?, ?, ?, ?, ?);";
constexpr const char* kInsertWithOutcome =
    "insert into recents (name, address, callType, callState, startTime, endTime, outcome) values (?, ?, ?, ?, ?, ?, ?);";
constexpr const char* kCount = "select count(*) from recents;";
constexpr const char* kInsert =
    "insert into recents (name, address, callType, callState, startTime, endTime) values (?, ?, ?, ?, ?, ?);";
constexpr const char* kDeleteOne = "delete from recents where recentKey = ?;";
constexpr const char* kDeleteAll = "delete from recents;";
constexpr const char* kAll = "select * from recents ORDER BY startTime DESC;";
constexpr const char* kByState = "select * from recents where callState = ? ORDER BY startTime DESC;";
constexpr const char* kStepError = "Error executing sql statement";

} // namespace

class UCSQLLiteRecentsRepository::Use {
public:
    Use(UCSQLLiteRecentsRepository& store, const char* method)
    {
        if (store.m_pChange != nullptr) {
            m_pDb = store.m_pChange;
            return;
        }
        m_Own = SQLiteStoreFile::open(store.m_DataBasePath, method);
        if (m_Own.isOpen())
            m_pDb = &m_Own;
    }
    // Null when the file could not be opened (logged).
    SQLiteConnection* operator->() const { return m_pDb; }
    explicit operator bool() const { return m_pDb != nullptr; }
    SQLiteConnection& db() const { return *m_pDb; }

private:
    SQLiteConnection m_Own;
    SQLiteConnection* m_pDb = nullptr;
};

std::string UCSQLLiteRecentsRepository::standardPath() { return SQLiteStoreFile::standardPath(kFileName); }

UCSQLLiteRecentsRepository::UCSQLLiteRecentsRepository(std::string dataBasePath) : m_DataBasePath(std::move(dataBasePath))
{
    CreateDatabaseIfNeeded();
}

void UCSQLLiteRecentsRepository::CreateDatabaseIfNeeded()
{
    SQLiteStoreFile::createIfNeeded(m_DataBasePath, kCreate, __func__, "Error happened preparing statement", kStepError);
    if (m_DataBasePath.empty())
        return;
    SQLiteConnection db = SQLiteStoreFile::open(m_DataBasePath, __func__);
    if (!db.isOpen())
        return;
    int rc = SQLITE_OK;
    m_bKeepsOutcome = db.prepare(kHasOutcome, &rc).valid() ||
                      SQLiteStoreFile::run(db, kAddOutcome, {}, __func__, "Error happened preparing statement", kStepError);
    m_bKeepsTransferredTo =
        m_bKeepsOutcome && (db.prepare(kHasTransferredTo, &rc).valid() ||
                            SQLiteStoreFile::run(db, kAddTransferredTo, {}, __func__, "Error happened preparing statement",
                                                 kStepError));
}

bool UCSQLLiteRecentsRepository::Execute(const char* sql, const char* prepareFailure,
                                         const std::function<void(SQLiteStatement&)>& bind, const char* method,
                                         int64_t* insertedRowId)
{
    Use db(*this, method);
    // Within a change, any failure undoes the whole change.
    if (!db || !SQLiteStoreFile::run(db.db(), sql, bind, method, prepareFailure, kStepError)) {
        m_bChangeFailed = true;
        return false;
    }
    if (insertedRowId != nullptr)
        *insertedRowId = db->lastInsertRowId();
    return true;
}

unsigned UCSQLLiteRecentsRepository::recentsCount()
{
    Use db(*this, __func__);
    if (!db)
        return 0;
    int rc = SQLITE_OK;
    SQLiteStatement s = db->prepare(kCount, &rc);
    if (!s.valid()) {
        SQLiteStoreFile::logFailure(__func__, "Error happened preparing statement to query recent count", db.db(), rc);
        m_bChangeFailed = true;
        return 0;
    }
    rc = s.step();
    if (rc != SQLITE_ROW) {
        SQLiteStoreFile::logFailure(__func__, kStepError, db.db(), rc);
        m_bChangeFailed = true;
        return 0;
    }
    return unsigned(s.int64(0));
}

void UCSQLLiteRecentsRepository::addRecent(UCRecentCall& recent)
{
    int64_t key = 0;
    auto bind = [&](SQLiteStatement& s) {
        s.bindOptionalText(1, recent.name);
        s.bindOptionalText(2, recent.address);
        s.bindInt64(3, recent.recentCallType);
        s.bindInt64(4, recent.recentCallState);
        s.bindDouble(5, recent.startTime);
        s.bindDouble(6, recent.endTime);
        if (m_bKeepsOutcome)
            s.bindInt64(7, recent.outcome);
        if (m_bKeepsTransferredTo)
            s.bindOptionalText(8, recent.transferredTo);
    };
    const char* insert = m_bKeepsTransferredTo ? kInsertWithTransferredTo : m_bKeepsOutcome ? kInsertWithOutcome : kInsert;
    if (!Execute(insert, "Error happened preparing statement to persist recent", bind, __func__, &key))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, key);
    recent.recentKey = text;
    if (m_pChange != nullptr)
        m_KeyedInChange.push_back(&recent);
}

void UCSQLLiteRecentsRepository::removeRecent(const UCRecentCall& recent)
{
    // A record without a key (never stored) binds as 0 and deletes nothing.
    int64_t key = recent.recentKey ? std::strtoll(recent.recentKey->c_str(), nullptr, 10) : 0;
    Execute(kDeleteOne, "Error happened preparing statement to remove recent",
            [&](SQLiteStatement& s) { s.bindInt64(1, key); }, __func__);
}

void UCSQLLiteRecentsRepository::removeAllRecents()
{
    Execute(kDeleteAll, "Error happened preparing statement to remove all recent", {}, __func__);
}

std::vector<UCRecentCall> UCSQLLiteRecentsRepository::Find(const char* sql, const char* prepareError, const int* state,
                                                          const char* method)
{
    std::vector<UCRecentCall> recents;
    Use db(*this, method);
    if (!db) {
        m_bChangeFailed = true;
        return recents;
    }
    int rc = SQLITE_OK;
    SQLiteStatement s = db->prepare(sql, &rc);
    if (!s.valid()) {
        SQLiteStoreFile::logFailure(method, prepareError, db.db(), rc);
        m_bChangeFailed = true;
        return recents;
    }
    if (state != nullptr)
        s.bindInt64(1, *state);
    while ((rc = s.step()) == SQLITE_ROW) {
        UCRecentCall recent;
        char key[32];
        std::snprintf(key, sizeof key, "%" PRId64, s.int64(0));
        recent.recentKey = key;
        recent.name = s.text(1);
        recent.address = s.text(2);
        if (!recent.name || !recent.address) {
            WJCoreLogger::logErrorInMethod(method, "Couldn't find recent; Caught exception: %s\n",
                                           ("row " + std::string(key) + " has no name or no address").c_str());
            continue;
        }
        recent.recentCallType = int(s.int64(3));
        recent.recentCallState = int(s.int64(4));
        recent.startTime = s.real(5);
        recent.endTime = s.real(6);
        if (sqlite3_column_count(s.handle()) > 7 && !s.isNull(7))
            recent.outcome = int(s.int64(7));
        if (sqlite3_column_count(s.handle()) > 8 && !s.isNull(8))
            recent.transferredTo = s.text(8);
        recents.push_back(std::move(recent));
    }
    if (rc != SQLITE_DONE) {
        SQLiteStoreFile::logFailure(method, kStepError, db.db(), rc);
        m_bChangeFailed = true;
    }
    return recents;
}

std::vector<UCRecentCall> UCSQLLiteRecentsRepository::findAllRecents()
{
    return Find(kAll, "Error happened preparing statement to find all recents", nullptr, __func__);
}

std::vector<UCRecentCall> UCSQLLiteRecentsRepository::findAllRecentsByState(int state)
{
    return Find(kByState, "Error happened preparing statement to find recents by state", &state, __func__);
}

bool UCSQLLiteRecentsRepository::performAsOneChange(const std::function<void()>& body)
{
    if (m_pChange != nullptr) {
        body();
        return !m_bChangeFailed;
    }
    SQLiteConnection db = SQLiteStoreFile::open(m_DataBasePath, __func__);
    if (!db.isOpen())
        return false;
    SQLiteTransaction txn(db);
    if (txn.began() != SQLITE_OK) {
        SQLiteStoreFile::logFailure(__func__, "Error executing sql statement", db, txn.began());
        return false;
    }
    m_pChange = &db;
    m_bChangeFailed = false;
    m_KeyedInChange.clear();
    body();
    m_pChange = nullptr;
    bool kept = !m_bChangeFailed;
    if (kept)
        if (int rc = txn.commit(); rc != SQLITE_OK) {
            SQLiteStoreFile::logFailure(__func__, kStepError, db, rc);
            kept = false;
        }
    // Rolled back: a record the change stored is not stored after all.
    if (!kept)
        for (UCRecentCall* recent : m_KeyedInChange)
            recent->recentKey.reset();
    m_KeyedInChange.clear();
    m_bChangeFailed = false;
    return kept;
}

} // namespace Client
