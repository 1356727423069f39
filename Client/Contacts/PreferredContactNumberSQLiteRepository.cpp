#include "Client/Contacts/PreferredContactNumberSQLiteRepository.h"

#include <sqlite3.h>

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

PreferredContactNumberSQLiteRepository::PreferredContactNumberSQLiteRepository(std::string dataBasePath)
    : m_DbPath(std::move(dataBasePath))
{
    CreateDatabaseIfNeeded();
}

void PreferredContactNumberSQLiteRepository::CreateDatabaseIfNeeded()
{
    SQLiteStoreFile::createIfNeeded(m_DbPath, kCreate, __func__);
}

void PreferredContactNumberSQLiteRepository::Changed(const ABPersonRef& person)
{
    if (m_pDelegate != nullptr)
        m_pDelegate->preferredContactNumberChanged(person);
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
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (db.isOpen()) {
        // The old row and the new one change together.
        SQLiteTransaction txn(db);
        if (txn.began() != SQLITE_OK)
            SQLiteStoreFile::logFailure(__func__, "begin", db, txn.began());
        else if (RunOnce(db, kDelete, {&uid}, __func__) &&
                 RunOnce(db, kInsert, {&uid, &phoneIdentifier, &name, &number}, __func__))
            if (int rc = txn.commit(); rc != SQLITE_OK)
                SQLiteStoreFile::logFailure(__func__, "commit", db, rc);
    }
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
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (db.isOpen())
        RunOnce(db, kDelete, {&uid}, __func__);
    m_FastCache.erase(person->uniqueId());
    Changed(person);
}

std::optional<std::string> PreferredContactNumberSQLiteRepository::value(const ABPersonRef& person)
{
    if (!person)
        return std::nullopt;
    if (auto it = m_FastCache.find(person->uniqueId()); it != m_FastCache.end())
        return it->second;
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (!db.isOpen())
        return std::nullopt;
    int rc = SQLITE_OK;
    SQLiteStatement s = db.prepare(kRead, &rc);
    if (!s.valid()) {
        SQLiteStoreFile::logFailure(__func__, kRead, db, rc);
        return std::nullopt;
    }
    s.bindText(1, person->uniqueId());
    // The last row whose entry the person has: a row staged before a save that never happened
    // names an entry the stored person lacks. Without such a row, the first one (a stale choice,
    // which its reader drops).
    const ABMultiValue phones = ABPersonWJHelpers::phones(*person);
    bool any = false;
    std::optional<std::string> first;
    std::optional<std::string> identifier;
    while ((rc = s.step()) == SQLITE_ROW) {
        // A NULL identifier is no choice.
        std::optional<std::string> text = s.text(0);
        if (!any)
            first = text;
        any = true;
        if (text && phones.indexForIdentifier(*text))
            identifier = std::move(text);
    }
    if (rc != SQLITE_DONE)
        SQLiteStoreFile::logFailure(__func__, kRead, db, rc);
    if (!identifier)
        identifier = first;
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
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (!db.isOpen() || !RunOnce(db, kInsert, {&uid, &identifier, &name, &number}, __func__))
        return 0;
    return db.lastInsertRowId();
}

void PreferredContactNumberSQLiteRepository::withdrawStagedValue(int64_t row)
{
    if (row == 0)
        return;
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (db.isOpen())
        SQLiteStoreFile::run(db, kDeleteRow, [&](SQLiteStatement& s) { s.bindInt64(1, row); }, __func__);
}

} // namespace Client
