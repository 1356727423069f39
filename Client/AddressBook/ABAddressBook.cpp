/*
 * Keeps persons and groups in an SQLite file and hands them out as shared record objects, at most
 * one live object per unique ID. Reads go through a cache of prepared statements into those
 * objects, but never over a record with unsaved changes. Edits, additions and removals wait in a
 * pending list with an index by ID, and both must be changed together. A save runs as beginSave(),
 * a write of the copied data, then endSave(), which uses stamps to tell what changed in between.
 * Observers hear of saves, and of changes made by other connections once checkForExternalChanges()
 * finds them.
 */
#include "Client/AddressBook/ABAddressBook.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "Client/AddressBook/ABSearchQuery.h"
#include "Client/AddressBook/ABTextFold.h"
#include "Client/AddressBook/PrivateFiles.h"

namespace Client {

namespace {

// Every searched text sits beside its folded copy; entries keep their order by position.
constexpr const char* kSchema = R"(
CREATE TABLE persons (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  first_name TEXT, first_folded TEXT,
  last_name TEXT, last_folded TEXT,
  organization TEXT, organization_folded TEXT,
  note TEXT, note_folded TEXT,
  flags INTEGER NOT NULL DEFAULT 0,
  image BLOB,
  modified REAL NOT NULL DEFAULT 0
);
CREATE TABLE entries (
  person INTEGER NOT NULL REFERENCES persons(id) ON DELETE CASCADE,
  property TEXT NOT NULL,
  position INTEGER NOT NULL,
  identifier TEXT NOT NULL,
  label TEXT,
  value TEXT,
  folded TEXT,
  PRIMARY KEY (person, property, position)
) WITHOUT ROWID;
CREATE INDEX entries_by_value ON entries (property, value);
CREATE TABLE person_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  name TEXT,
  modified REAL NOT NULL DEFAULT 0
);
CREATE TABLE group_members (
  grp INTEGER NOT NULL REFERENCES person_groups(id) ON DELETE CASCADE,
  person INTEGER NOT NULL REFERENCES persons(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (grp, person)
);
)";

// Gives one row per entry, with the person's columns repeated. The left join keeps a person
// without entries as a single row whose entry columns are null. FetchPersons() reads by column
// number, the entry starting at 8, so the order here must not shift.
constexpr const char* kPersonColumns =
    "SELECT p.id, p.uid, p.first_name, p.last_name, p.organization, p.note, p.flags, p.modified, "
    "e.property, e.identifier, e.label, e.value FROM persons p LEFT JOIN entries e ON e.person = p.id WHERE ";
// Sorting by person first is required: FetchPersons() takes a change of ID as the end of the
// previous person.
constexpr const char* kPersonOrder = " ORDER BY p.id, e.property, e.position";
// The persons alone, their entries left in the store until they are asked for.
constexpr const char* kPersonFieldColumns =
    "SELECT p.id, p.uid, p.first_name, p.last_name, p.organization, p.note, p.flags, p.modified FROM persons p WHERE ";
constexpr const char* kPersonFieldOrder = " ORDER BY p.id";
// The last column is a member's unique ID, null for a group without members.
constexpr const char* kGroupColumns =
    "SELECT g.id, g.uid, g.name, g.modified, p.uid FROM person_groups g "
    "LEFT JOIN group_members m ON m.grp = g.id LEFT JOIN persons p ON p.id = m.person WHERE ";
constexpr const char* kGroupOrder = " ORDER BY g.id, m.position";
// Limits the parameters bound in one query: 1200 IDs are read as 500, 500 and 200. Full chunks
// also share the same SQL text, so their cached statement is used again.
constexpr size_t kRefreshChunk = 500;

// Seconds since the epoch with their fraction, as kept in the "modified" columns.
double Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// An absent text stays null in the folded column too, distinct from an empty one.
std::optional<std::string> Folded(const std::optional<std::string>& text)
{
    return text ? std::optional(ABTextFold::fold(*text)) : std::nullopt;
}

// Reads the first column of the first row. On failure the value is left as it was, and rc tells
// why; a query without rows counts as a failure and leaves SQLITE_DONE there.
bool ReadInt(SQLiteConnection& db, const char* sql, int64_t& value, int& rc)
{
    SQLiteStatement s = db.prepare(sql, &rc);
    if (!s.valid())
        return false;
    rc = s.step();
    if (rc != SQLITE_ROW)
        return false;
    value = s.int64(0);
    rc = SQLITE_OK;
    return true;
}

std::unique_ptr<ABAddressBook>& SharedSlot()
{
    static std::unique_ptr<ABAddressBook> book;
    return book;
}

// Records the attempt and not its success, so a failed opening is not tried again at each call of
// sharedAddressBook().
bool g_bSharedTried = false;

// An entry row (property, identifier, label, value from column `first` on) into its list; the
// kinds a person does not show are skipped.
void TakeEntry(const SQLiteStatement& s, int first, std::vector<ABMultiValue::Entry>& phones,
               std::vector<ABMultiValue::Entry>& emails)
{
    const std::string_view property = s.textView(first);
    if (property != "phone" && property != "email")
        return;
    (property == "phone" ? phones : emails)
        .push_back(ABMultiValue::Entry{s.text(first + 1).value_or(std::string()),
                                       s.text(first + 2).value_or(std::string()),
                                       s.text(first + 3).value_or(std::string())});
}

} // namespace

// An empty result means that no data folder is known; open() refuses an empty path with a reason.
std::string ABAddressBook::defaultPath()
{
    std::string folder = PrivateFiles::applicationDataFolder();
    return folder.empty() ? std::string() : folder + "/" + kFileName;
}

// Goes from the cheapest refusal to the first write: path, file, connection, the marks that
// identify the store, and only then the schema. Each failure returns null and, if asked, the
// reason.
std::unique_ptr<ABAddressBook> ABAddressBook::open(const std::string& path, Access access, std::string* why)
{
    auto refuse = [&](std::string reason) -> std::unique_ptr<ABAddressBook> {
        if (why != nullptr)
            *why = std::move(reason);
        return nullptr;
    };
    if (path.empty())
        return refuse("no path for the address book");
    if (access == Access::ReadWrite) {
        std::string reason;
        if (!PrivateFiles::makeFolders(PrivateFiles::folderOf(path), &reason))
            return refuse(reason);
        // The file has to exist before SQLite sees it, since the flags below do not include
        // SQLITE_OPEN_CREATE.
        if (PrivateFiles::createFile(path, &reason) == PrivateFiles::Creation::Failed)
            return refuse(reason);
    } else if (!PrivateFiles::exists(path)) {
        return refuse(path + ": no address book");
    }

    SQLiteConnection db;
    // A book is used by one thread at a time, so its connection goes without SQLite's own lock,
    // which every column read would take.
    int flags = (access == Access::ReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOFOLLOW |
                SQLITE_OPEN_NOMUTEX;
    int rc = db.open(path, flags);
    if (rc != SQLITE_OK)
        return refuse(path + ": " + db.errorMessage() + " (" + std::to_string(rc) + ")");
    db.setBusyTimeout(kBusyTimeoutMilliseconds);

    // Read before anything is written: a file of another kind stays exactly as it is.
    int64_t applicationId = 0, version = 0, tables = 0;
    if (!ReadInt(db, "PRAGMA application_id", applicationId, rc) || !ReadInt(db, "PRAGMA user_version", version, rc) ||
        !ReadInt(db, "SELECT count(*) FROM sqlite_master", tables, rc))
        return refuse(path + ": " + db.errorMessage() + " (" + std::to_string(rc) + ")");
    if (applicationId != kApplicationId || version != kSchemaVersion) {
        // Only a store with nothing in it at all is ours to set up (one whose making was cut off).
        if (applicationId != 0 || version != 0 || tables != 0)
            return refuse(path + ": not an address book of this version; left as it is");
        if (access == Access::ReadOnly)
            return refuse(path + ": the address book is empty");
        // Tables and identifying numbers are committed together. If the making is cut off, the
        // numbers and the table count are still 0, and the next opening for writing starts over.
        SQLiteTransaction txn(db);
        std::string pragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
        if (txn.began() != SQLITE_OK || (rc = db.exec(kSchema)) != SQLITE_OK || (rc = db.exec(pragmas.c_str())) != SQLITE_OK ||
            (rc = txn.commit()) != SQLITE_OK)
            return refuse(path + ": " + db.errorMessage() + " (" + std::to_string(rc == SQLITE_OK ? txn.began() : rc) + ")");
    }
    if (access == Access::ReadWrite) {
        // Kept in the file: readers of other processes then never wait for a writer.
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA foreign_keys = ON");
    }
    auto book = std::unique_ptr<ABAddressBook>(new ABAddressBook(path, access, std::move(db)));
    int64_t dataVersion = 0;
    // The starting point for checkForExternalChanges(), read after the set-up above so that only
    // later changes by other connections count.
    ReadInt(book->m_Db, "PRAGMA data_version", dataVersion, rc);
    book->m_DataVersion = dataVersion;
    return book;
}

ABAddressBook* ABAddressBook::sharedAddressBook()
{
    if (!g_bSharedTried) {
        g_bSharedTried = true;
        SharedSlot() = open(defaultPath(), Access::ReadWrite);
    }
    return SharedSlot().get();
}

// Also marks the opening as tried, so the default file is not opened afterwards, even when null is
// passed.
void ABAddressBook::setSharedAddressBook(std::unique_ptr<ABAddressBook> book)
{
    g_bSharedTried = true;
    SharedSlot() = std::move(book);
}

ABAddressBook::ABAddressBook(std::string path, Access access, SQLiteConnection db)
    : m_Path(std::move(path)), m_Access(access), m_Db(std::move(db))
{
}

// Does not save: changes still waiting stay in their records and do not reach the store.
ABAddressBook::~ABAddressBook()
{
    // Records outlive their book: they become records in memory, with the entries still in the
    // store read first.
    for (auto& [id, weak] : m_Live)
        if (auto record = weak.lock()) {
            KeepEntries(*record);
            record->m_pBook = nullptr;
        }
    for (auto& pending : m_Pending)
        pending.record->m_pBook = nullptr;
    // Prepared statements have to be finalised before their connection can close, so they go
    // first.
    m_Statements.clear();
}

// Keeps the most recently used statement at the front. A hit is spliced there without moving the
// object, so the returned pointer holds until the statement is pushed out of the cache. Callers
// reset the statement when done, because the next user of the same SQL gets the same object.
SQLiteStatement* ABAddressBook::Statement(const std::string& sql)
{
    for (auto it = m_Statements.begin(); it != m_Statements.end(); ++it)
        if (it->first == sql) {
            m_Statements.splice(m_Statements.begin(), m_Statements, it);
            return &m_Statements.front().second;
        }
    int rc = SQLITE_OK;
    SQLiteStatement statement = m_Db.prepare(sql, &rc);
    if (!statement.valid()) {
        Fail(rc);
        return nullptr;
    }
    m_Statements.emplace_front(sql, std::move(statement));
    // The least recently used statement is at the back and is the one to go.
    if (m_Statements.size() > kStatementCacheSize)
        m_Statements.pop_back();
    return &m_Statements.front().second;
}

// The message is copied at once, as the next call on the connection may replace it.
void ABAddressBook::Fail(int code) { m_LastError = ABError{code, m_Db.errorMessage()}; }

void ABAddressBook::Track(const ABRecordRef& record)
{
    m_Live[record->uniqueId()] = record;
    SweepLive();
}

// Clears expired entries only when the map has grown to its limit, then sets the next limit to
// double what is left: 300 survivors give 600, while 100 give the minimum of 256. The cost of a
// sweep is thus spread over many additions.
void ABAddressBook::SweepLive()
{
    if (m_Live.size() >= m_LiveSweepAt) {
        for (auto it = m_Live.begin(); it != m_Live.end();)
            it = it->second.expired() ? m_Live.erase(it) : std::next(it);
        m_LiveSweepAt = std::max<size_t>(256, m_Live.size() * 2);
    }
}

// Loads entries that are still only in the store. If the read fails the flag stays false, which
// beginSave() takes as a reason not to write the person.
void ABAddressBook::KeepEntries(ABRecord& record)
{
    if (!record.isPerson())
        return;
    auto& person = static_cast<ABPerson&>(record);
    if (!person.m_bEntriesKnown && ReadEntries(person))
        person.m_bEntriesKnown = true;
}

// Turns a record into one held in memory only. The entries must be read before the row ID is
// cleared, because ReadEntries() finds them by it.
void ABAddressBook::Detach(ABRecord& record)
{
    KeepEntries(record);
    record.m_pBook = nullptr;
    record.m_RowId = 0;
    // The map may by now hold another object under the same ID, so the place is cleared only if it
    // is this record's.
    auto it = m_Live.find(record.uniqueId());
    if (it != m_Live.end() && it->second.lock().get() == &record)
        m_Live.erase(it);
}

// Returns the object in use for this ID, or makes one and sets "fresh" to say that its fields are
// still to be filled. An expired record, or one of the other kind, is replaced. The map holds weak
// references, so the caller has to keep the result alive.
template <class T>
std::shared_ptr<T> ABAddressBook::LiveRecord(std::string uniqueId, bool& fresh)
{
    // One look-up finds the live record or makes its place: a full read passes every record. The
    // reader sweeps once it is done (what it read is held, so nothing of it would go).
    auto [it, inserted] = m_Live.try_emplace(uniqueId);
    if (!inserted)
        if (auto record = std::dynamic_pointer_cast<T>(it->second.lock())) {
            fresh = false;
            return record;
        }
    auto record = std::make_shared<T>(std::move(uniqueId));
    record->m_pBook = this;
    it->second = record;
    fresh = true;
    return record;
}

// Turns rows into live records. The condition is placed in the SQL as it stands, with its values
// supplied through "bind". An empty result can mean no match or a failure; the last error tells
// them apart.
std::vector<ABPersonRef> ABAddressBook::FetchPersons(const std::string& condition,
                                                     const std::function<bool(SQLiteStatement&)>& bind, Entries entries)
{
    const bool later = entries == Entries::WhenAsked;
    SQLiteStatement* s = Statement(later ? std::string(kPersonFieldColumns) + condition + kPersonFieldOrder
                                         : std::string(kPersonColumns) + condition + kPersonOrder);
    if (s == nullptr)
        return {};
    if (!bind(*s)) {
        // The statement stays in the cache, so it is reset on this way out as well.
        s->reset();
        return {};
    }
    // A person's rows are gathered first and go into the record only once all of them are read,
    // so a failure half-way leaves no record half changed.
    ABPersonRef current;
    ABPerson::Fields fields;
    std::vector<ABMultiValue::Entry> phones, emails;
    int64_t currentId = 0;
    bool take = false;
    // Hands the gathered person over to its record, then empties the buffers for the next one. It
    // runs at each change of person and once more after the last row.
    auto finish = [&] {
        if (current && take) {
            fields.phones = ABMultiValue(std::move(phones));
            fields.emails = ABMultiValue(std::move(emails));
            current->m_Fields = std::move(fields);
            current->m_bEntriesKnown = !later;
            current->m_RowId = currentId;
            current->m_Changed = false;
            // A picture read earlier may be out of date, so it is forgotten and read again when
            // needed; one changed here and not yet saved is kept.
            if (!current->m_bImageChanged) {
                current->m_Image.reset();
                current->m_bImageKnown = false;
            }
        }
        fields = ABPerson::Fields();
        phones.clear();
        emails.clear();
    };
    std::vector<ABPersonRef> found;
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) {
        int64_t id = s->int64(0);
        // The test for null matters after a removed person: with "current" reset, each further row
        // of that person comes through here again and is skipped again.
        if (!current || id != currentId) {
            finish();
            currentId = id;
            std::string uid = s->text(1).value_or(std::string());
            if (IsRemoved(uid)) {
                current.reset();
                continue;
            }
            bool fresh = false;
            current = LiveRecord<ABPerson>(std::move(uid), fresh);
            // A record with its own changes is returned but not overwritten: if its name was
            // edited and not saved, the edited name stays, whatever the row says.
            take = fresh || (!current->m_Changed && !m_PendingIndex.count(current->uniqueId()));
            found.push_back(current);
            if (take) {
                fields.firstName = s->text(2);
                fields.lastName = s->text(3);
                fields.organization = s->text(4);
                fields.note = s->text(5);
                fields.flags = s->int64(6);
                fields.modified = s->real(7);
            }
        }
        if (later || !current || !take || s->isNull(8))
            continue;
        TakeEntry(*s, 8, phones, emails);
    }
    if (rc != SQLITE_DONE) {
        Fail(rc);
        s->reset();
        return {};
    }
    // No further row follows the last person to set this off.
    finish();
    s->reset();
    SweepLive();
    return found;
}

// Collects the rows completely before touching a group's fields, so a failed read changes none of
// them. As with persons, groups with unsaved changes are returned as they are, and groups waiting
// for removal are left out.
std::vector<ABGroupRef> ABAddressBook::FetchGroups(const std::string& condition,
                                                   const std::function<bool(SQLiteStatement&)>& bind)
{
    std::vector<ABGroupRef> found;
    SQLiteStatement* s = Statement(std::string(kGroupColumns) + condition + kGroupOrder);
    if (s == nullptr || !bind(*s)) {
        if (s != nullptr)
            s->reset();
        return found;
    }
    struct Row {
        ABGroupRef group;
        bool take;
        int64_t id;
        std::optional<std::string> name;
        double modified;
        std::vector<std::string> members;
    };
    std::vector<Row> rows;
    int rc;
    while ((rc = s->step()) == SQLITE_ROW) {
        int64_t id = s->int64(0);
        // The rows come sorted by group, so a new ID starts a new group and the following rows add
        // one member each.
        if (rows.empty() || rows.back().id != id) {
            std::string uid = s->text(1).value_or(std::string());
            if (IsRemoved(uid))
                continue;
            bool fresh = false;
            ABGroupRef group = LiveRecord<ABGroup>(uid, fresh);
            rows.push_back(Row{group, fresh || (!group->m_Changed && !m_PendingIndex.count(uid)), id, s->text(2),
                               s->real(3), {}});
        }
        if (rows.back().id == id && !s->isNull(4))
            rows.back().members.push_back(*s->text(4));
    }
    s->reset();
    SweepLive();
    if (rc != SQLITE_DONE) {
        Fail(rc);
        return found;
    }
    for (auto& row : rows) {
        if (row.take) {
            row.group->m_Name = std::move(row.name);
            row.group->m_Modified = row.modified;
            row.group->m_Members = std::move(row.members);
            row.group->m_RowId = row.id;
            row.group->m_Changed = false;
        }
        found.push_back(row.group);
    }
    return found;
}

// A clean record whose numbers had already been read goes back to unread here; they are fetched
// again when next needed.
std::vector<ABPersonRef> ABAddressBook::people()
{
    // A list of everyone shows names first: each person's numbers are read when first asked for.
    return FetchPersons("1", [](SQLiteStatement&) { return true; }, Entries::WhenAsked);
}

namespace {
// Leaves the row ID at 0. The callers fill it in by position, which works because the rows keep
// the order of the people given.
std::vector<ABAddressBook::PersonRow> RowsOf(const std::vector<ABPersonRef>& people)
{
    std::vector<ABAddressBook::PersonRow> rows;
    rows.reserve(people.size());
    for (const ABPersonRef& p : people)
        rows.push_back(ABAddressBook::PersonRow{p->uniqueId(), 0, p->fields()});
    return rows;
}
} // namespace

std::vector<ABAddressBook::PersonRow> ABAddressBook::peopleRows()
{
    const std::vector<ABPersonRef> people = FetchPersons("1", [](SQLiteStatement&) { return true; });
    std::vector<PersonRow> rows = RowsOf(people);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].rowId = people[i]->m_RowId;
    return rows;
}

std::vector<ABAddressBook::PersonRow> ABAddressBook::personRows(const std::vector<std::string>& uniqueIds)
{
    const std::vector<ABPersonRef> people = personsForUniqueIds(uniqueIds);
    std::vector<PersonRow> rows = RowsOf(people);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].rowId = people[i]->m_RowId;
    return rows;
}

// The way back from peopleRows() and personRows(). It marks the entries as known, so a row must
// carry the person's numbers and addresses: a person is saved whole, and missing ones would be
// saved as none. Persons waiting for removal are skipped, so the result can be shorter than the
// input.
std::vector<ABPersonRef> ABAddressBook::personsFromRows(std::vector<PersonRow> rows)
{
    // As FetchPersons takes a read row: the same record for the same person, its own changes kept.
    std::vector<ABPersonRef> people;
    people.reserve(rows.size());
    for (PersonRow& row : rows) {
        if (IsRemoved(row.uniqueId))
            continue;
        bool fresh = false;
        ABPersonRef person = LiveRecord<ABPerson>(row.uniqueId, fresh);
        if (fresh || (!person->m_Changed && !m_PendingIndex.count(person->uniqueId()))) {
            person->m_Fields = std::move(row.fields);
            person->m_bEntriesKnown = true;
            person->m_RowId = row.rowId;
            person->m_Changed = false;
            if (!person->m_bImageChanged) {
                person->m_Image.reset();
                person->m_bImageKnown = false;
            }
        }
        people.push_back(std::move(person));
    }
    SweepLive();
    return people;
}

std::vector<ABGroupRef> ABAddressBook::groups()
{
    return FetchGroups("1", [](SQLiteStatement&) { return true; });
}

// Looks at the pending list only, without a read from the store. A record waiting for removal
// gives null, just like one that is not waiting at all.
ABRecordRef ABAddressBook::waitingRecord(const std::string& uniqueId) const
{
    auto it = m_PendingIndex.find(uniqueId);
    if (it == m_PendingIndex.end())
        return nullptr;
    const Pending& pending = m_Pending[it->second];
    return pending.op == Op::Delete ? nullptr : pending.record;
}

// Asks the pending list first, then the live records, then the store for a person and at last for
// a group. A pending removal ends the search with null, although the store still has the row.
ABRecordRef ABAddressBook::recordForUniqueId(const std::string& uniqueId)
{
    if (auto it = m_PendingIndex.find(uniqueId); it != m_PendingIndex.end()) {
        const Pending& pending = m_Pending[it->second];
        return pending.op == Op::Delete ? nullptr : pending.record;
    }
    // A record in use is kept up to date by the saves and by checkForExternalChanges().
    if (auto it = m_Live.find(uniqueId); it != m_Live.end())
        if (auto record = it->second.lock())
            return record;
    auto bindId = [&](SQLiteStatement& s) { return s.bindText(1, uniqueId) == SQLITE_OK; };
    auto people = FetchPersons("p.uid = ?1", bindId);
    if (!people.empty())
        return people.front();
    auto groups = FetchGroups("g.uid = ?1", bindId);
    if (!groups.empty())
        return groups.front();
    return nullptr;
}

// Builds numbered parameters starting at 1: column "p.id" with a count of 3 gives "p.id IN (?1,
// ?2, ?3)". The values have to be bound in that order.
std::string ABAddressBook::InCondition(const char* column, size_t count)
{
    std::string condition = std::string(column) + " IN (";
    for (size_t i = 0; i < count; ++i)
        condition += (i == 0 ? "?" : ", ?") + std::to_string(i + 1);
    return condition + ")";
}

// The result follows the order of the request and repeats its duplicates: IDs b, a, b give b, a,
// b. IDs without a person are left out.
std::vector<ABPersonRef> ABAddressBook::personsForUniqueIds(const std::vector<std::string>& uniqueIds)
{
    // Each ID once: its person, or null for none (yet).
    std::unordered_map<std::string, ABPersonRef> found;
    std::vector<std::string> unread;
    for (const std::string& id : uniqueIds) {
        if (found.count(id))
            continue;
        ABRecordRef known;
        if (auto it = m_PendingIndex.find(id); it != m_PendingIndex.end()) {
            if (m_Pending[it->second].op != Op::Delete)
                known = m_Pending[it->second].record;
        } else if (auto live = m_Live.find(id); live != m_Live.end())
            known = live->second.lock();
        // An ID waiting for removal is neither known nor read: the store still holds its row, but
        // it must not come back.
        if (!known && !m_PendingIndex.count(id))
            unread.push_back(id);
        // The ID of a group is known but is no person, so it gets null and is not looked up in the
        // store either.
        found[id] = known && known->isPerson() ? std::static_pointer_cast<ABPerson>(known) : nullptr;
    }
    for (size_t from = 0; from < unread.size(); from += kRefreshChunk) {
        const size_t to = std::min(unread.size(), from + kRefreshChunk);
        // By row id, so that the rows come in the order of the primary key and need no sorting.
        const std::string condition = "p.id IN (SELECT id FROM persons WHERE " + InCondition("uid", to - from) + ")";
        for (const ABPersonRef& p : FetchPersons(condition, [&](SQLiteStatement& s) {
                 for (size_t i = from; i < to; ++i)
                     if (s.bindText(int(i - from + 1), unread[i]) != SQLITE_OK)
                         return false;
                 return true;
             }))
            found[p->uniqueId()] = p;
    }
    std::vector<ABPersonRef> people;
    for (const std::string& id : uniqueIds)
        if (const ABPersonRef& p = found[id])
            people.push_back(p);
    return people;
}

// A search that cannot be built never reaches the database; the error is set here, and the callers
// return an empty result.
std::optional<ABSearchQuery> ABAddressBook::SearchQuery(const ABSearchElement& element)
{
    auto query = ABSearchQuery::build(element);
    if (!query)
        m_LastError = ABError{SQLITE_TOOBIG, "the search holds more than " +
                                                 std::to_string(ABSearchQuery::kMaxComparisons) + " comparisons"};
    return query;
}

// SQLite counts parameters from 1, hence the shift from the vector's index. The parameters must be
// in the order in which the condition numbers them.
bool ABAddressBook::BindSearch(const ABSearchQuery& query, SQLiteStatement& s)
{
    for (size_t i = 0; i < query.parameters.size(); ++i) {
        const auto& p = query.parameters[i];
        int rc = p.isText ? s.bindText(int(i + 1), p.text) : s.bindInt64(int(i + 1), p.number);
        if (rc != SQLITE_OK) {
            Fail(rc);
            return false;
        }
    }
    return true;
}

// The condition is tested against the stored texts. An unsaved edit is therefore not found by its
// new text, and a record found by its old text comes back with the edit in it.
std::vector<ABPersonRef> ABAddressBook::recordsMatchingSearchElement(const ABSearchElement& element)
{
    auto query = SearchQuery(element);
    if (!query)
        return {};
    return FetchPersons(query->condition, [&](SQLiteStatement& s) { return BindSearch(*query, s); });
}

// Runs the same search without making any records. Persons waiting for removal are filtered out
// here, since FetchPersons() is not involved.
std::vector<std::string> ABAddressBook::uniqueIdsMatchingSearchElement(const ABSearchElement& element)
{
    auto query = SearchQuery(element);
    if (!query)
        return {};
    SQLiteStatement* s = Statement("SELECT p.uid FROM persons p WHERE " + query->condition + " ORDER BY p.id");
    if (s == nullptr)
        return {};
    std::vector<std::string> ids;
    // Starts as SQLITE_DONE so that a failed binding, which has already set its own error, does
    // not set a second one below.
    int rc = SQLITE_DONE;
    if (BindSearch(*query, *s))
        while ((rc = s->step()) == SQLITE_ROW)
            if (std::string id = s->text(0).value_or(std::string()); !IsRemoved(id))
                ids.push_back(std::move(id));
    s->reset();
    if (rc != SQLITE_DONE) {
        Fail(rc);
        return {};
    }
    return ids;
}

// Removed records keep their rows until the next save, so the reading methods have to ask this for
// what they find.
bool ABAddressBook::IsRemoved(const std::string& uniqueId) const
{
    auto it = m_PendingIndex.find(uniqueId);
    return it != m_PendingIndex.end() && m_Pending[it->second].op == Op::Delete;
}

// A row ID of 0 means that the person has no row yet. A missing row and a null picture both give
// no value without an error; only a failed read sets one.
std::optional<std::vector<uint8_t>> ABAddressBook::ReadImage(const ABPerson& person)
{
    if (person.m_RowId == 0)
        return std::nullopt;
    SQLiteStatement* s = Statement("SELECT image FROM persons WHERE id = ?1");
    if (s == nullptr)
        return std::nullopt;
    s->bindInt64(1, person.m_RowId);
    std::optional<std::vector<uint8_t>> image;
    int rc = s->step();
    if (rc == SQLITE_ROW && !s->isNull(0))
        image = s->blob(0);
    else if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        Fail(rc);
    s->reset();
    return image;
}

// Replaces both lists only after a complete read. A person without a row gets two empty lists and
// counts as read. Setting the flag that says so is left to the caller.
bool ABAddressBook::ReadEntries(ABPerson& person)
{
    std::vector<ABMultiValue::Entry> phones, emails;
    if (person.m_RowId != 0) {
        SQLiteStatement* s =
            Statement("SELECT property, identifier, label, value FROM entries WHERE person = ?1 ORDER BY property, position");
        if (s == nullptr)
            return false;
        s->bindInt64(1, person.m_RowId);
        int rc;
        while ((rc = s->step()) == SQLITE_ROW)
            TakeEntry(*s, 0, phones, emails);
        s->reset();
        if (rc != SQLITE_DONE) {
            Fail(rc);
            return false;
        }
    }
    person.m_Fields.phones = ABMultiValue(std::move(phones));
    person.m_Fields.emails = ABMultiValue(std::move(emails));
    return true;
}

// The pointer leads into the vector, so it holds only until the pending list is next changed.
ABAddressBook::Pending* ABAddressBook::PendingOf(const std::string& uniqueId)
{
    auto it = m_PendingIndex.find(uniqueId);
    return it == m_PendingIndex.end() ? nullptr : &m_Pending[it->second];
}

// Queues a record once, however often it is edited. Further edits only renew the stamp, and the
// operation stays: an unsaved insertion remains an insertion. The new stamp is how endSave()
// learns that a record was edited after the copy was taken.
void ABAddressBook::RecordChanged(ABRecord& record)
{
    if (Pending* pending = PendingOf(record.uniqueId())) {
        pending->stamp = ++m_nStamp;
        return;
    }
    // The pending list needs shared ownership; a record that no shared pointer holds is not
    // queued.
    auto self = record.weak_from_this().lock();
    if (!self)
        return;
    m_PendingIndex[record.uniqueId()] = m_Pending.size();
    m_Pending.push_back(Pending{self, Op::Update, ++m_nStamp});
}

// Only queues the record; the store changes at the next save. A record already in another book is
// refused, as it can belong to just one.
bool ABAddressBook::addRecord(const ABRecordRef& record, ABError* error)
{
    auto refuse = [&](const char* why) {
        if (error != nullptr)
            *error = ABError{0, why};
        return false;
    };
    if (!record)
        return refuse("no record");
    if (m_Access == Access::ReadOnly)
        return refuse("the address book is open for reading only");
    auto pending = m_PendingIndex.find(record->uniqueId());
    if (record->m_pBook == this) {
        // Adding back a record whose removal is still waiting turns the removal into an update.
        // This also works if the row has gone by then, because the writer inserts when its update
        // finds nothing.
        if (pending != m_PendingIndex.end() && m_Pending[pending->second].op == Op::Delete) {
            m_Pending[pending->second].op = Op::Update;
            m_Pending[pending->second].stamp = ++m_nStamp;
            return true;
        }
        return refuse("the record is in the address book already");
    }
    if (record->m_pBook != nullptr)
        return refuse("the record belongs to another address book");
    record->m_pBook = this;
    record->m_Changed = true;
    Track(record);
    m_PendingIndex[record->uniqueId()] = m_Pending.size();
    m_Pending.push_back(Pending{record, Op::Insert, ++m_nStamp});
    return true;
}

// A record without a pending entry gets one for its removal. One added and never written is simply
// taken out again. For the rest the waiting operation becomes a removal.
bool ABAddressBook::removeRecord(const ABRecordRef& record, ABError* error)
{
    if (!record || record->m_pBook != this) {
        if (error != nullptr)
            *error = ABError{0, "the record is not in the address book"};
        return false;
    }
    auto it = m_PendingIndex.find(record->uniqueId());
    // A save under way may be writing the record: then it has to leave the store again.
    const bool beingWritten =
        m_pSaving && std::any_of(m_pSaving->records.begin(), m_pSaving->records.end(),
                                 [&](const Pending& p) { return p.record == record; });
    if (it == m_PendingIndex.end()) {
        m_PendingIndex[record->uniqueId()] = m_Pending.size();
        m_Pending.push_back(Pending{record, Op::Delete, ++m_nStamp});
    } else if (m_Pending[it->second].op == Op::Insert && !beingWritten) {
        // Never saved: it simply leaves.
        m_Pending.erase(m_Pending.begin() + long(it->second));
        m_PendingIndex.clear();
        for (size_t i = 0; i < m_Pending.size(); ++i)
            m_PendingIndex[m_Pending[i].record->uniqueId()] = i;
        Detach(*record);
    } else {
        // The new stamp keeps this removal waiting if a save that copied the record earlier ends
        // after it.
        m_Pending[it->second].op = Op::Delete;
        m_Pending[it->second].stamp = ++m_nStamp;
    }
    return true;
}

// Returns false in each case, so that a caller can report and return in one statement.
bool ABAddressBook::WriteFailed(int code, ABError* error)
{
    Fail(code);
    if (error != nullptr)
        *error = m_LastError;
    return false;
}

// The waiting changes as plain data, written on whatever thread holds it.
struct ABAddressBook::PreparedSave {
    struct Item {
        Op op = Op::Update;
        bool person = true;
        std::string uid;
        ABPerson::Fields fields;
        bool imageChanged = false;
        std::optional<std::vector<uint8_t>> image; // written when inserted or changed
        std::optional<std::string> groupName;
        std::vector<std::string> members;
        int64_t rowId = 0; // the store's row, once written
    };
    std::string path;
    std::vector<Item> items;
    // The result: the time written into the rows, and whether the transaction was committed.
    double now = 0;
    bool written = false;
    ABError error;
};

// Writes a save's copy over one connection, its statements prepared once each.
struct ABAddressBook::Writer {
    SQLiteConnection& db;
    ABError& error;
    std::unordered_map<std::string, SQLiteStatement> statements;

    bool Failed(int code)
    {
        error = ABError{code, db.errorMessage()};
        return false;
    }
    // Runs one write statement; the first column of the last row it returns goes to *returnedId.
    bool Write(const char* sql, const std::function<void(SQLiteStatement&)>& bind, int64_t* returnedId = nullptr)
    {
        auto it = statements.find(sql);
        if (it == statements.end()) {
            int rc = SQLITE_OK;
            SQLiteStatement prepared = db.prepare(sql, &rc);
            if (!prepared.valid())
                return Failed(rc);
            it = statements.emplace(sql, std::move(prepared)).first;
        }
        SQLiteStatement& s = it->second;
        bind(s);
        int rc;
        // Stepped to the end because RETURNING gives rows before the statement is finished. If no
        // row matched, *returnedId keeps the caller's 0, which Person() and Group() read as "not
        // in the store".
        while ((rc = s.step()) == SQLITE_ROW)
            if (returnedId != nullptr)
                *returnedId = s.int64(0);
        s.reset();
        return rc == SQLITE_DONE || Failed(rc);
    }

    // Brings one person's row and entries to the copied state, or removes them. An update that
    // finds no row falls through to the insertion below. The caller must have a transaction open,
    // as the steps only make sense together.
    bool Person(PreparedSave::Item& item, double now)
    {
        const std::string& uid = item.uid;
        auto byUid = [&](SQLiteStatement& s) { s.bindText(1, uid); };
        // AUTOINCREMENT gives out row IDs from 1 on, so 0 is free to mean none. Removing a person
        // that is not in the store thus leaves the two later deletions with nothing to match.
        int64_t id = 0;
        if (item.op == Op::Delete) {
            auto byId = [&](SQLiteStatement& s) { s.bindInt64(1, id); };
            // The entries and memberships go also where the foreign keys are not enforced (another
            // program's connection).
            return Write("DELETE FROM persons WHERE uid = ?1 RETURNING id", byUid, &id) &&
                   Write("DELETE FROM entries WHERE person = ?1", byId) &&
                   Write("DELETE FROM group_members WHERE person = ?1", byId);
        }

        const ABPerson::Fields& f = item.fields;
        auto first = Folded(f.firstName), last = Folded(f.lastName), org = Folded(f.organization), note = Folded(f.note);
        const bool withImage = item.op == Op::Insert || item.imageChanged;
        auto bindRow = [&](SQLiteStatement& s) {
            byUid(s);
            s.bindOptionalText(2, f.firstName);
            s.bindOptionalText(3, first);
            s.bindOptionalText(4, f.lastName);
            s.bindOptionalText(5, last);
            s.bindOptionalText(6, f.organization);
            s.bindOptionalText(7, org);
            s.bindOptionalText(8, f.note);
            s.bindOptionalText(9, note);
            s.bindInt64(10, f.flags);
            // Parameter 11 is bound even for the update without a picture. That text does not use
            // it, but its highest number is 12, so 11 is still within range.
            if (withImage && item.image)
                s.bindBlob(11, *item.image);
            else
                s.bindNull(11);
            s.bindDouble(12, now);
        };
        // A picture never read stays as the store has it.
        if (item.op == Op::Update &&
            !Write(item.imageChanged
                       ? "UPDATE persons SET first_name = ?2, first_folded = ?3, last_name = ?4, last_folded = ?5, "
                         "organization = ?6, organization_folded = ?7, note = ?8, note_folded = ?9, flags = ?10, "
                         "image = ?11, modified = ?12 WHERE uid = ?1 RETURNING id"
                       : "UPDATE persons SET first_name = ?2, first_folded = ?3, last_name = ?4, last_folded = ?5, "
                         "organization = ?6, organization_folded = ?7, note = ?8, note_folded = ?9, flags = ?10, "
                         "modified = ?12 WHERE uid = ?1 RETURNING id",
                   bindRow, &id))
            return false;
        // New, or gone from the store meanwhile: the edit brings it back.
        if (id == 0) {
            if (!Write("INSERT INTO persons (uid, first_name, first_folded, last_name, last_folded, organization, "
                       "organization_folded, note, note_folded, flags, image, modified) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                       bindRow))
                return false;
            id = db.lastInsertRowId();
        }
        item.rowId = id;

        // The entries are replaced as a whole. Two phones and one email are written as phone 0,
        // phone 1 and email 0, which keeps the primary key of person, property and position
        // unique.
        if (!Write("DELETE FROM entries WHERE person = ?1", [&](SQLiteStatement& s) { s.bindInt64(1, id); }))
            return false;
        for (const auto& [name, list] : {std::pair<const char*, const ABMultiValue*>{"phone", &f.phones},
                                         std::pair<const char*, const ABMultiValue*>{"email", &f.emails}}) {
            int64_t position = 0;
            for (const auto& entry : list->entries()) {
                std::string folded = ABTextFold::fold(entry.value);
                // A name from a structured binding cannot be captured as it is in C++17, so it
                // gets a capture of its own.
                auto bindEntry = [&, kind = name](SQLiteStatement& s) {
                    s.bindInt64(1, id);
                    s.bindText(2, kind);
                    s.bindInt64(3, position);
                    s.bindText(4, entry.identifier);
                    // An empty label is stored as null; TakeEntry() turns null back into an empty
                    // string.
                    if (entry.label.empty())
                        s.bindNull(5);
                    else
                        s.bindText(5, entry.label);
                    s.bindText(6, entry.value);
                    s.bindText(7, folded);
                };
                if (!Write("INSERT INTO entries (person, property, position, identifier, label, value, folded) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           bindEntry))
                    return false;
                ++position;
            }
        }
        return true;
    }

    // Follows the same steps as Person(): an update that finds no row becomes an insertion, and
    // the list of members is written anew.
    bool Group(PreparedSave::Item& item, double now)
    {
        int64_t id = 0;
        const Op op = item.op;
        auto bindGroup = [&](SQLiteStatement& s) {
            s.bindText(1, item.uid);
            // The DELETE statement has a single parameter, so the name and the time may be bound
            // only for the other operations.
            if (op != Op::Delete) {
                s.bindOptionalText(2, item.groupName);
                s.bindDouble(3, now);
            }
        };
        if (op == Op::Delete && !Write("DELETE FROM person_groups WHERE uid = ?1 RETURNING id", bindGroup, &id))
            return false;
        if (op == Op::Update &&
            !Write("UPDATE person_groups SET name = ?2, modified = ?3 WHERE uid = ?1 RETURNING id", bindGroup, &id))
            return false;
        if (op != Op::Delete && id == 0) {
            if (!Write("INSERT INTO person_groups (uid, name, modified) VALUES (?1, ?2, ?3)", bindGroup))
                return false;
            id = db.lastInsertRowId();
        }
        if (!Write("DELETE FROM group_members WHERE grp = ?1", [&](SQLiteStatement& s) { s.bindInt64(1, id); }))
            return false;
        if (op == Op::Delete)
            return true;
        item.rowId = id;
        // A member that has left the store meanwhile is left out.
        int64_t position = 0;
        // Selecting from persons writes nothing for an unknown ID, and OR IGNORE passes over a
        // member listed twice. The position still moves on: members a, a missing one and b are
        // stored at 0 and 2, which is enough for their order.
        for (const auto& member : item.members) {
            auto bindMember = [&](SQLiteStatement& s) {
                s.bindInt64(1, id);
                s.bindText(2, member);
                s.bindInt64(3, position);
            };
            if (!Write("INSERT OR IGNORE INTO group_members (grp, person, position) SELECT ?1, id, ?3 FROM persons "
                       "WHERE uid = ?2",
                       bindMember))
                return false;
            ++position;
        }
        return true;
    }
};

// Copies the waiting changes so that they can be written while the book stays in use. The pending
// list is left as it is; endSave() clears what was written. A returned save has to be given to
// endSave() even if writing fails, as no other save can begin before that.
std::shared_ptr<ABAddressBook::PreparedSave> ABAddressBook::beginSave(ABError* error)
{
    if (m_pSaving) {
        if (error != nullptr)
            *error = ABError{SQLITE_BUSY, "the address book is being saved"};
        return nullptr;
    }
    if (m_Access == Access::ReadOnly && !m_Pending.empty()) {
        if (error != nullptr)
            *error = ABError{SQLITE_READONLY, "the address book is open for reading only"};
        return nullptr;
    }
    // A person is written whole: numbers still only in the store are read first, or nothing is.
    for (auto& p : m_Pending) {
        KeepEntries(*p.record);
        // A failed read stops the save for a person to be written, but not for one to be removed,
        // whose entries are not needed.
        if (p.op != Op::Delete && p.record->isPerson() && !static_cast<ABPerson&>(*p.record).m_bEntriesKnown) {
            WriteFailed(m_LastError.code, error);
            return nullptr;
        }
    }
    auto save = std::make_shared<PreparedSave>();
    save->path = m_Path;
    for (const auto& p : m_Pending) {
        PreparedSave::Item item;
        item.op = p.op;
        item.person = p.record->isPerson();
        item.uid = p.record->uniqueId();
        if (item.person) {
            const auto& person = static_cast<const ABPerson&>(*p.record);
            item.fields = person.m_Fields;
            item.imageChanged = person.m_bImageChanged;
            // The picture is copied only where it will be written, so an unread one is not
            // mistaken for a deleted one.
            if (p.op == Op::Insert || person.m_bImageChanged)
                item.image = person.m_Image;
        } else {
            const auto& group = static_cast<const ABGroup&>(*p.record);
            item.groupName = group.m_Name;
            item.members = group.m_Members;
        }
        save->items.push_back(std::move(item));
    }
    m_pSaving = std::make_unique<Saving>();
    // Keeps the records with their stamps in the same order as the items; endSave() matches the
    // two by position.
    m_pSaving->records = m_Pending;
    int rc = SQLITE_OK;
    // Noted before the write, so endSave() can tell whether the store had already been changed by
    // another connection.
    ReadInt(m_Db, "PRAGMA data_version", m_pSaving->dataVersion, rc);
    return save;
}

// Uses its own connection and only what the copy holds, never the book's records or lists, which
// is what lets it run beside them. The result is left in the save itself.
void ABAddressBook::writeSave(PreparedSave& save)
{
    if (save.items.empty()) {
        save.written = true;
        return;
    }
    SQLiteConnection db;
    int rc = db.open(save.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX);
    if (rc != SQLITE_OK) {
        save.error = ABError{rc, db.errorMessage()};
        return;
    }
    db.setBusyTimeout(kBusyTimeoutMilliseconds);
    db.exec("PRAGMA foreign_keys = ON");
    WriteSave(save, db);
}

bool ABAddressBook::writeSucceeded(const PreparedSave& save, ABError* error)
{
    if (!save.written && error != nullptr)
        *error = save.error;
    return save.written;
}

// All items go into one transaction. A return before the commit leaves "written" false, and the
// error is in the save.
void ABAddressBook::WriteSave(PreparedSave& save, SQLiteConnection& db)
{
    save.written = false;
    if (save.items.empty()) {
        save.written = true;
        return;
    }
    Writer writer{db, save.error, {}};
    SQLiteTransaction txn(db);
    if (txn.began() != SQLITE_OK) {
        writer.Failed(txn.began());
        return;
    }
    const double now = Now();
    // Persons before groups, so that new members are found; removals last.
    for (int pass = 0; pass < 3; ++pass)
        for (auto& item : save.items) {
            const bool removal = item.op == Op::Delete;
            // Pass 0 takes persons, pass 1 groups and pass 2 the removals of both. A new person
            // and a new group containing it can therefore be saved together in whichever order
            // they were added.
            if ((pass == 2) != removal || (pass < 2 && item.person != (pass == 0)))
                continue;
            if (!(item.person ? writer.Person(item, now) : writer.Group(item, now)))
                return;
        }
    if (int rc = txn.commit(); rc != SQLITE_OK) {
        writer.Failed(rc);
        return;
    }
    save.now = now;
    save.written = true;
}

// Brings the book in line with what was written. Row IDs and times go into the records, and
// entries that did not change since the copy leave the pending list.
bool ABAddressBook::endSave(PreparedSave& save, ABError* error)
{
    // Taking the pointer ends the save whatever the result, so a new one can begin after a failure
    // as well.
    std::unique_ptr<Saving> saving = std::move(m_pSaving);
    if (!saving || saving->records.size() != save.items.size()) {
        if (error != nullptr)
            *error = ABError{0, "no save of this address book is under way"};
        return false;
    }
    if (!save.written) {
        // Nothing was written: the changes keep waiting, as they are.
        m_LastError = save.error;
        if (error != nullptr)
            *error = save.error;
        return false;
    }
    // The store changed under this connection by our own write, not another process's.
    int64_t version = 0;
    int rc = SQLITE_OK;
    // Moves the known version on only if it was current when the save began. Otherwise a change
    // from elsewhere has not been looked at yet, and checkForExternalChanges() must still find a
    // difference.
    if (saving->dataVersion == m_DataVersion && ReadInt(m_Db, "PRAGMA data_version", version, rc))
        m_DataVersion = version;

    ABDatabaseChange change;
    std::vector<size_t> done;
    for (size_t i = 0; i < saving->records.size(); ++i) {
        const Pending& saved = saving->records[i];
        const PreparedSave::Item& item = save.items[i];
        ABRecord& record = *saved.record;
        auto& list = saved.op == Op::Insert ? change.inserted : saved.op == Op::Update ? change.updated : change.deleted;
        list.push_back(record.uniqueId());
        if (saved.op != Op::Delete) {
            record.m_RowId = item.rowId;
            if (record.isPerson())
                static_cast<ABPerson&>(record).m_Fields.modified = save.now;
            else
                static_cast<ABGroup&>(record).m_Modified = save.now;
        }
        auto at = m_PendingIndex.find(record.uniqueId());
        if (at != m_PendingIndex.end() && m_Pending[at->second].record.get() == &record &&
            m_Pending[at->second].stamp != saved.stamp) {
            // Changed after the copy: it waits for the next save, as a record the store now holds.
            Pending& still = m_Pending[at->second];
            // The row exists now, so what remains of an insertion is an update. A removal asked
            // for meanwhile stays a removal.
            if (saved.op == Op::Insert && still.op == Op::Insert)
                still.op = Op::Update;
            continue;
        }
        if (at != m_PendingIndex.end())
            done.push_back(at->second);
        record.m_Changed = false;
        if (record.isPerson())
            static_cast<ABPerson&>(record).m_bImageChanged = false;
        if (saved.op == Op::Delete)
            Detach(record);
    }
    if (!done.empty()) {
        // Erased from the highest position down, so the lower ones stay right: for 1 and 3, entry
        // 3 goes first and entry 1 has not moved.
        std::sort(done.begin(), done.end());
        for (auto it = done.rbegin(); it != done.rend(); ++it)
            m_Pending.erase(m_Pending.begin() + long(*it));
        m_PendingIndex.clear();
        for (size_t i = 0; i < m_Pending.size(); ++i)
            m_PendingIndex[m_Pending[i].record->uniqueId()] = i;
    }
    // Told last, when the records and the pending list agree again, since an observer may call
    // back into the book.
    if (!saving->records.empty())
        Notify(change);
    return true;
}

// Does the three steps in one go over the book's own connection. With nothing waiting it succeeds
// at once and no observer is called; while another save is under way it fails as busy.
bool ABAddressBook::save(ABError* error)
{
    if (m_Pending.empty() && !m_pSaving)
        return true;
    auto prepared = beginSave(error);
    if (!prepared)
        return false;
    WriteSave(*prepared, m_Db);
    return endSave(*prepared, error);
}

// Rereads the live records that have a row and no unsaved changes. They are collected with strong
// references first, because Detach() removes entries from the map and must not do so while it is
// being walked.
void ABAddressBook::RefreshLiveRecords()
{
    std::vector<std::shared_ptr<ABPerson>> people;
    std::vector<std::shared_ptr<ABGroup>> groups;
    for (auto& [id, weak] : m_Live) {
        auto record = weak.lock();
        if (!record || record->m_Changed || m_PendingIndex.count(id) || record->m_RowId == 0)
            continue;
        if (record->isPerson())
            people.push_back(std::static_pointer_cast<ABPerson>(record));
        else
            groups.push_back(std::static_pointer_cast<ABGroup>(record));
    }
    // Read again by row id, a chunk at a time; a failed read changes nothing.
    auto refresh = [&](auto& records, const char* column, auto fetch) {
        for (size_t from = 0; from < records.size(); from += kRefreshChunk) {
            size_t to = std::min(records.size(), from + kRefreshChunk);
            const std::string condition = InCondition(column, to - from);
            // An empty result could mean that the whole chunk was deleted or that the read failed.
            // The error is cleared to tell these apart: treating a failure as deletion would
            // detach records that still exist. The earlier error is put back after a good read.
            ABError previous = m_LastError;
            m_LastError = ABError{};
            auto found = fetch(condition, [&](SQLiteStatement& s) {
                for (size_t i = from; i < to; ++i)
                    s.bindInt64(int(i - from + 1), records[i]->m_RowId);
                return true;
            });
            if (m_LastError.code != 0)
                return;
            m_LastError = previous;
            // What the store no longer holds has been deleted by the other process.
            for (size_t i = from; i < to; ++i)
                if (std::find(found.begin(), found.end(), records[i]) == found.end())
                    Detach(*records[i]);
        }
    };
    refresh(people, "p.id", [this](const std::string& c, const std::function<bool(SQLiteStatement&)>& bind) {
        return FetchPersons(c, bind);
    });
    refresh(groups, "g.id", [this](const std::string& c, const std::function<bool(SQLiteStatement&)>& bind) {
        return FetchGroups(c, bind);
    });
}

// Meant to be called from time to time: SQLite's data_version differs from the last one seen once
// another connection has committed. Returns true only if the live records were gone through and
// the observers told.
bool ABAddressBook::checkForExternalChanges()
{
    // A save under way changes the store by another connection: looked at once it has ended.
    if (m_pSaving)
        return false;
    SQLiteStatement* s = Statement("PRAGMA data_version");
    if (s == nullptr)
        return false;
    int rc = s->step();
    int64_t version = rc == SQLITE_ROW ? s->int64(0) : m_DataVersion;
    s->reset();
    if (rc != SQLITE_ROW) {
        Fail(rc);
        return false;
    }
    if (version == m_DataVersion)
        return false;
    m_DataVersion = version;
    RefreshLiveRecords();
    ABDatabaseChange change;
    // The lists of IDs stay empty, as the version does not say which records changed; an observer
    // has to read again what it shows.
    change.external = true;
    Notify(change);
    return true;
}

// The number returned is what removeChangeObserver() needs; numbers count upwards and are not
// given out again after a removal.
uint64_t ABAddressBook::addChangeObserver(ChangeObserver observer)
{
    uint64_t id = m_NextObserver++;
    m_Observers.emplace_back(id, std::make_shared<ChangeObserver>(std::move(observer)));
    return id;
}

void ABAddressBook::removeChangeObserver(uint64_t id)
{
    m_Observers.erase(std::remove_if(m_Observers.begin(), m_Observers.end(),
                                     [id](const auto& o) { return o.first == id; }),
                      m_Observers.end());
}

void ABAddressBook::Notify(const ABDatabaseChange& change)
{
    // Works on a copy, so observers may add or remove observers while being called. One removed
    // meanwhile is no longer called, one added waits for the next change, and the shared pointer
    // keeps a function alive even if it removes itself while running.
    auto observers = m_Observers;
    for (auto& [id, observer] : observers)
        if (std::any_of(m_Observers.begin(), m_Observers.end(), [id = id](const auto& o) { return o.first == id; }))
            (*observer)(change);
}

} // namespace Client
