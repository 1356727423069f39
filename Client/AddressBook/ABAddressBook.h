#pragma once
// The user's address book: persons and groups kept in our own SQLite store "addressbook.sqlite"
// in $XDG_DATA_HOME/orsavel/. The store runs in WAL mode with a busy time-out, so another process
// (the dial helper) reads while the application writes, and sees each save whole or not at all.
// A store that does not open, is not an SQLite file or holds another schema is left untouched and
// counts as no address book: it is never made again over the user's data.
//
// Changes made through the book wait until save(), which writes them in one transaction and then
// tells the change observers which unique IDs it inserted, updated and deleted. A change by
// another process is found by checkForExternalChanges() (the application calls it every second),
// which brings the records in use up to date and tells the observers without any lists.
//
// One thread at a time (a save's writing aside, which has a connection of its own): another thread
// opens a book of its own on the same file.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Client/AddressBook/ABGroup.h"
#include "Client/AddressBook/ABPerson.h"
#include "Client/AddressBook/ABSearchElement.h"
#include "Client/AddressBook/ABSearchQuery.h"
#include "Client/AddressBook/SQLiteConnection.h"

namespace Client {

class ABAddressBook {
public:
    enum class Access { ReadWrite, ReadOnly };
    static constexpr int kBusyTimeoutMilliseconds = 2000;
    static constexpr const char* kFileName = "addressbook.sqlite";
    // The store's mark in the SQLite header ("OrAB") and the version of its tables.
    static constexpr int32_t kApplicationId = 0x4F724142;
    static constexpr int32_t kSchemaVersion = 1;

    // $XDG_DATA_HOME/orsavel/addressbook.sqlite; empty when no data folder is known.
    static std::string defaultPath();
    // A read-write book makes a missing store (folder 0700, file 0600); a read-only one does not.
    // Null, with the reason, when the store cannot be used.
    static std::unique_ptr<ABAddressBook> open(const std::string& path, Access access, std::string* why = nullptr);

    // The process's book on the default path, opened on first use; null when there is none.
    static ABAddressBook* sharedAddressBook();
    // Puts a book in its place (null for none); for the program's set-up and for tests.
    static void setSharedAddressBook(std::unique_ptr<ABAddressBook> book);

    ~ABAddressBook();
    ABAddressBook(const ABAddressBook&) = delete;
    ABAddressBook& operator=(const ABAddressBook&) = delete;

    // What the store holds (records added or removed since the last save are not yet in it).
    std::vector<ABPersonRef> people();
    std::vector<ABGroupRef> groups();
    // A record waiting to be saved is found too.
    ABRecordRef recordForUniqueId(const std::string& uniqueId);
    // Only a record waiting to be saved (added or changed), without a read; null for one waiting to
    // be removed or not waiting.
    ABRecordRef waitingRecord(const std::string& uniqueId) const;
    // The persons of these unique IDs, in the IDs' order, as recordForUniqueId finds each (waiting
    // and in-use records as they are), the others read a chunk at a time: one search's results
    // without a read per person. IDs of no person are left out.
    std::vector<ABPersonRef> personsForUniqueIds(const std::vector<std::string>& uniqueIds);
    // The persons of the store that match, in the order they were added; empty, with
    // lastError() set, when the element is too large or the store fails.
    std::vector<ABPersonRef> recordsMatchingSearchElement(const ABSearchElement& element);
    // Only the unique IDs of those persons, in the same order (no record read).
    std::vector<std::string> uniqueIdsMatchingSearchElement(const ABSearchElement& element);

    // A person as the store holds it: read by a book of another thread (the store worker's), taken
    // into this one by personsFromRows, so that the book's thread does not wait for the read.
    struct PersonRow {
        std::string uniqueId;
        int64_t rowId = 0;
        ABPerson::Fields fields;
    };
    // Everyone the store holds, with their numbers and e-mails, in people()'s order.
    std::vector<PersonRow> peopleRows();
    // The persons of these unique IDs (personsForUniqueIds), in the IDs' order.
    std::vector<PersonRow> personRows(const std::vector<std::string>& uniqueIds);
    // This book's persons of the rows, in their order, without a read: a record in use that is
    // changed or waiting to be saved stays as it is, the others take the row's state; persons
    // removed and not yet saved are left out.
    std::vector<ABPersonRef> personsFromRows(std::vector<PersonRow> rows);

    bool addRecord(const ABRecordRef& record, ABError* error = nullptr);
    bool removeRecord(const ABRecordRef& record, ABError* error = nullptr);
    bool hasUnsavedChanges() const { return !m_Pending.empty(); }
    // Writes every waiting change in one transaction; on failure nothing is written and the
    // changes keep waiting.
    bool save(ABError* error = nullptr);

    // The same save in three steps, so that the writing runs on another thread (the store
    // worker): beginSave, on this book's thread, copies every waiting change; writeSave, on any
    // thread, writes the copy in one transaction over a connection of its own; endSave, back on
    // this book's thread, makes the records stored and tells the observers, or, when the write
    // failed, answers why. Until then the changes wait as before and the book answers with them;
    // a change made meanwhile waits for the next save. One save at a time: beginSave gives none,
    // with the reason, while another is under way; with nothing waiting its copy is empty.
    struct PreparedSave;
    std::shared_ptr<PreparedSave> beginSave(ABError* error = nullptr);
    static void writeSave(PreparedSave& save);
    // Whether writeSave committed the copy, and why not; for a save whose book has gone.
    static bool writeSucceeded(const PreparedSave& save, ABError* error = nullptr);
    bool endSave(PreparedSave& save, ABError* error = nullptr);
    bool isSaving() const { return m_pSaving != nullptr; }
    // Held while the book lives, for what outlives a step of its thread (a save's answer).
    std::weak_ptr<void> lifetime() const { return m_pLifetime; }

    // True (and the observers told) when another process changed the store since the last look.
    bool checkForExternalChanges();

    using ChangeObserver = std::function<void(const ABDatabaseChange&)>;
    uint64_t addChangeObserver(ChangeObserver observer);
    void removeChangeObserver(uint64_t id);

    const std::string& path() const { return m_Path; }
    Access access() const { return m_Access; }
    // The last failure of a read: SQLite's code and message.
    const ABError& lastError() const { return m_LastError; }

private:
    friend class ABRecord;
    friend class ABPerson;
    friend class ABGroup;

    enum class Op { Insert, Update, Delete };
    struct Pending {
        ABRecordRef record;
        Op op;
        // Moves on with every change of the record, so that a save knows what came after its copy.
        uint64_t stamp = 0;
    };
    struct Writer;

    ABAddressBook(std::string path, Access access, SQLiteConnection db);

    void RecordChanged(ABRecord& record);
    bool IsRemoved(const std::string& uniqueId) const;
    std::optional<std::vector<uint8_t>> ReadImage(const ABPerson& person);

    SQLiteStatement* Statement(const std::string& sql);
    // The element's query, or none (lastError() set) when it is too large.
    std::optional<ABSearchQuery> SearchQuery(const ABSearchElement& element);
    bool BindSearch(const ABSearchQuery& query, SQLiteStatement& s);
    // Now: the persons with their entries; WhenAsked: without, each person reading its own on
    // first use (ReadEntries).
    enum class Entries { Now, WhenAsked };
    std::vector<ABPersonRef> FetchPersons(const std::string& condition,
                                          const std::function<bool(SQLiteStatement&)>& bind,
                                          Entries entries = Entries::Now);
    // The person's phones and e-mails from the store; false (lastError() set) when the read fails.
    bool ReadEntries(ABPerson& person);
    // Reads a person's entries left in the store, for a record about to leave it or be written.
    void KeepEntries(ABRecord& record);
    std::vector<ABGroupRef> FetchGroups(const std::string& condition,
                                        const std::function<bool(SQLiteStatement&)>& bind);
    template <class T>
    std::shared_ptr<T> LiveRecord(std::string uniqueId, bool& fresh);
    void Track(const ABRecordRef& record);
    // Drops the entries of records gone, once the map has grown enough since the last time.
    void SweepLive();
    void Detach(ABRecord& record);
    void Fail(int code);

    bool WriteFailed(int code, ABError* error);
    // The save's copy written over this connection.
    static void WriteSave(PreparedSave& save, SQLiteConnection& db);
    Pending* PendingOf(const std::string& uniqueId);
    void RefreshLiveRecords();
    // "column IN (?1, ..., ?count)".
    static std::string InCondition(const char* column, size_t count);
    void Notify(const ABDatabaseChange& change);

    std::string m_Path;
    Access m_Access;
    SQLiteConnection m_Db;
    int64_t m_DataVersion = 0;
    ABError m_LastError;

    std::unordered_map<std::string, std::weak_ptr<ABRecord>> m_Live;
    size_t m_LiveSweepAt = 256;
    std::vector<Pending> m_Pending;
    std::unordered_map<std::string, size_t> m_PendingIndex;
    uint64_t m_nStamp = 0;
    // The save under way: its records with their stamps as copied, in the copy's order.
    struct Saving {
        std::vector<Pending> records;
        int64_t dataVersion = 0; // as this connection saw the store when the copy was taken
    };
    std::unique_ptr<Saving> m_pSaving;
    std::shared_ptr<int> m_pLifetime = std::make_shared<int>(0);

    // Prepared statements by text, the most recently used first.
    static constexpr size_t kStatementCacheSize = 24;
    std::list<std::pair<std::string, SQLiteStatement>> m_Statements;

    std::vector<std::pair<uint64_t, std::shared_ptr<ChangeObserver>>> m_Observers;
    uint64_t m_NextObserver = 1;
};

} // namespace Client
