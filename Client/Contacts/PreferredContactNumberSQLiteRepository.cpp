#include "Client/Contacts/PreferredContactNumberSQLiteRepository.h"

#include <sqlite3.h>

#include <algorithm>

#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/Contacts/SQLiteStoreFile.h"

namespace Client {

namespace {

constexpr const char* kCreate =
    "create table preferredNumber (uniqueID VARCHAR, phoneIdentifier VARCHAR,name VARCHAR,phoneNumber VARCHAR);";
constexpr const char* kInsert = "insert into preferredNumber values (?, ? ,? ,?);";
constexpr const char* kDelete = "delete from preferredNumber where uniqueID = ?;";
constexpr const char* kRead = "select phoneIdentifier from preferredNumber where uniqueID = ? order by rowid;";
constexpr const char* kDeleteRow = "delete from preferredNumber where rowid = ?;";

bool RunOnce(SQLiteConnection& db, const char* sql, std::initializer_list<const std::optional<std::string>*> texts,
             const char* method)
{
    return SQLiteStoreFile::run(
        db, sql,
        [&](SQLiteStatement& s) {
            int index = 1;
            for (const auto* text : texts)
                s.bindOptionalText(index++, *text);
        },
        method);
}

} // namespace

PreferredContactNumberSQLiteRepository::PreferredContactNumberSQLiteRepository()
    : PreferredContactNumberSQLiteRepository(SQLiteStoreFile::standardPath(kFileName))
{
}

PreferredContactNumberSQLiteRepository::PreferredContactNumberSQLiteRepository(std::string dataBasePath,
                                                                               StoreWorker* worker)
    : m_DbPath(std::move(dataBasePath)), m_Worker(worker != nullptr ? *worker : m_InlineWorker)
{
    m_Worker.run([path = m_DbPath] { createFile(path); });
}

void PreferredContactNumberSQLiteRepository::createFile(const std::string& dataBasePath)
{
    SQLiteStoreFile::createIfNeeded(dataBasePath, kCreate, "CreateDatabaseIfNeeded");
}

void PreferredContactNumberSQLiteRepository::Changed(const ABPersonRef& person)
{
    if (m_pDelegate != nullptr)
        m_pDelegate->preferredContactNumberChanged(person);
}

std::vector<PreferredContactNumberSQLiteRepository::Row>&
PreferredContactNumberSQLiteRepository::RowsOf(const std::string& uniqueId)
{
    auto known = m_Rows.find(uniqueId);
    if (known != m_Rows.end())
        return known->second;
    // Not changed by this store yet: the file is as the worker left it for this person.
    std::vector<Row> rows;
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, "value");
    if (db.isOpen()) {
        int rc = SQLITE_OK;
        SQLiteStatement s = db.prepare(kRead, &rc);
        if (!s.valid()) {
            SQLiteStoreFile::logFailure("value", kRead, db, rc);
        } else {
            s.bindText(1, uniqueId);
            while ((rc = s.step()) == SQLITE_ROW)
                rows.push_back(Row{s.text(0)}); // a NULL identifier is no choice
            if (rc != SQLITE_DONE)
                SQLiteStoreFile::logFailure("value", kRead, db, rc);
        }
    }
    return m_Rows[uniqueId] = std::move(rows);
}

void PreferredContactNumberSQLiteRepository::setValue(const ABPersonRef& person,
                                                      const std::optional<std::string>& phoneIdentifier,
                                                      const std::string& phoneNumber)
{
    if (!person)
        return;
    std::optional<std::string> uid = person->uniqueId();
    std::optional<std::string> name = ABPersonWJHelpers::fullName(*person);
    std::optional<std::string> number = phoneNumber;
    m_Worker.run([path = m_DbPath, staged = m_pStagedRows, uid, identifier = phoneIdentifier, name, number] {
        std::erase_if(*staged, [&](const auto& entry) { return entry.second.uniqueId == *uid; });
        SQLiteConnection db = SQLiteStoreFile::open(path, "setValue");
        if (!db.isOpen())
            return;
        // The old row and the new one change together.
        SQLiteTransaction txn(db);
        if (txn.began() != SQLITE_OK)
            SQLiteStoreFile::logFailure("setValue", "begin", db, txn.began());
        else if (RunOnce(db, kDelete, {&uid}, "setValue") &&
                 RunOnce(db, kInsert, {&uid, &identifier, &name, &number}, "setValue"))
            if (int rc = txn.commit(); rc != SQLITE_OK)
                SQLiteStoreFile::logFailure("setValue", "commit", db, rc);
    });
    m_Rows[*uid] = {Row{phoneIdentifier}};
    // As the removal and the insertion each announce themselves.
    m_FastCache.erase(person->uniqueId());
    Changed(person);
    if (phoneIdentifier)
        m_FastCache[person->uniqueId()] = *phoneIdentifier;
    Changed(person);
}

void PreferredContactNumberSQLiteRepository::removeValue(const ABPersonRef& person)
{
    if (!person)
        return;
    std::optional<std::string> uid = person->uniqueId();
    m_Worker.run([path = m_DbPath, staged = m_pStagedRows, uid] {
        std::erase_if(*staged, [&](const auto& entry) { return entry.second.uniqueId == *uid; });
        SQLiteConnection db = SQLiteStoreFile::open(path, "removeValue");
        if (db.isOpen())
            RunOnce(db, kDelete, {&uid}, "removeValue");
    });
    m_Rows[*uid].clear();
    m_FastCache.erase(person->uniqueId());
    Changed(person);
}

std::optional<std::string> PreferredContactNumberSQLiteRepository::value(const ABPersonRef& person)
{
    if (!person)
        return std::nullopt;
    if (auto it = m_FastCache.find(person->uniqueId()); it != m_FastCache.end())
        return it->second;
    // The last row whose entry the person has: a row staged before a save that never happened
    // names an entry the stored person lacks. Without such a row, the first one (a stale choice,
    // which its reader drops).
    const std::vector<Row>& rows = RowsOf(person->uniqueId());
    if (rows.empty())
        return std::nullopt;
    const ABMultiValue phones = ABPersonWJHelpers::phones(*person);
    std::optional<std::string> identifier = rows.front().identifier;
    for (const Row& row : rows)
        if (row.identifier && phones.indexForIdentifier(*row.identifier))
            identifier = row.identifier;
    if (identifier)
        m_FastCache[person->uniqueId()] = *identifier;
    return identifier;
}

int64_t PreferredContactNumberSQLiteRepository::stageValue(const ABPersonRef& person, const std::string& phoneIdentifier,
                                                           const std::string& phoneNumber)
{
    if (!person)
        return 0;
    std::optional<std::string> uid = person->uniqueId();
    std::optional<std::string> identifier = phoneIdentifier;
    std::optional<std::string> name = ABPersonWJHelpers::fullName(*person);
    std::optional<std::string> number = phoneNumber;
    std::vector<Row>& rows = RowsOf(*uid);
    const int64_t key = ++m_nLastStaged;
    rows.push_back(Row{identifier, key});
    m_Worker.run([path = m_DbPath, staged = m_pStagedRows, key, uid, identifier, name, number] {
        SQLiteConnection db = SQLiteStoreFile::open(path, "stageValue");
        if (db.isOpen() && RunOnce(db, kInsert, {&uid, &identifier, &name, &number}, "stageValue"))
            (*staged)[key] = StagedRow{*uid, db.lastInsertRowId()};
    });
    return key;
}

void PreferredContactNumberSQLiteRepository::withdrawStagedValue(int64_t key)
{
    if (key == 0)
        return;
    for (auto& [uid, rows] : m_Rows)
        std::erase_if(rows, [key](const Row& row) { return row.staged == key; });
    m_Worker.run([path = m_DbPath, staged = m_pStagedRows, key] {
        auto row = staged->find(key);
        if (row == staged->end())
            return; // never written, or replaced since
        const int64_t rowId = row->second.rowId;
        staged->erase(row);
        SQLiteConnection db = SQLiteStoreFile::open(path, "withdrawStagedValue");
        if (db.isOpen())
            SQLiteStoreFile::run(db, kDeleteRow, [&](SQLiteStatement& s) { s.bindInt64(1, rowId); }, "withdrawStagedValue");
    });
}

} // namespace Client
