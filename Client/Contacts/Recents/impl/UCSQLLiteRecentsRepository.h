#pragma once
// The recent-call store "recents.sqlite": one row per call, read back newest first. Every
// operation opens its own connection and closes it, except those that run as one change
// (performAsOneChange), which share one connection and one transaction. Every failure is logged
// with its text and SQLite's code and ends the operation quietly: a failed count is 0, a failed
// query a shorter list, a failed insert leaves the record without a key. A row with a NULL name
// or address is skipped by the queries, with a log line. Each row also keeps how its call ended
// (column "outcome", added to a file made without it). One thread at a time: the store worker in
// the program.

#include <string>
#include <vector>

#include "Client/AddressBook/SQLiteConnection.h"
#include "Client/Contacts/Recents/UCRecentRepository.h"

namespace Client {

class UCSQLLiteRecentsRepository final : public UCRecentRepository {
public:
    static constexpr const char* kFileName = "recents.sqlite";
    static std::string standardPath();

    // Makes the file and its table when missing.
    explicit UCSQLLiteRecentsRepository(std::string dataBasePath);

    unsigned recentsCount() override;
    void addRecent(UCRecentCall& recent) override;
    void removeRecent(const UCRecentCall& recent) override;
    void removeAllRecents() override;
    std::vector<UCRecentCall> findAllRecents() override;
    std::vector<UCRecentCall> findAllRecentsByState(int state) override;
    bool performAsOneChange(const std::function<void()>& body) override;

    const std::string& dataBasePath() const { return m_DataBasePath; }

private:
    // The connection of the change in progress, or a new one for this operation alone.
    class Use;
    void CreateDatabaseIfNeeded();
    bool Execute(const char* sql, const char* prepareFailure, const std::function<void(SQLiteStatement&)>& bind,
                 const char* method, int64_t* insertedRowId = nullptr);
    std::vector<UCRecentCall> Find(const char* sql, const char* prepareError, const int* state, const char* method);

    std::string m_DataBasePath;
    SQLiteConnection* m_pChange = nullptr;
    // Whether the table has its outcome column (a file that could not take it is written without).
    bool m_bKeepsOutcome = false;
    // Whether it has the column of whom a transferred call went to (added after the outcome's).
    bool m_bKeepsTransferredTo = false;
    bool m_bChangeFailed = false;
    std::vector<UCRecentCall*> m_KeyedInChange;
};

} // namespace Client
