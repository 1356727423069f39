#pragma once
// The preferred-number store "preferredNumbers.sqlite": one row per person with the chosen phone
// entry's identifier (and the name and number when written, never read), cached by unique ID. A
// change replaces the person's row in one transaction, so a crash leaves the old choice or the
// new one; a row with a NULL identifier (a number that matched no entry) reads as no choice. A
// person may hold a second, staged row (written before the person's save): of a person's rows the
// last whose entry the person has is read, so the staged one counts only once its entry is saved.
// The cache follows every requested change, and the delegate is told, even when the file cannot
// be written; a change of the file by another process is not seen.
//
// The file is made and written on the store worker, in the order the changes were made. The rows of a
// person this store has changed are kept here as the file will hold them, so a read that follows
// a change answers from them, never from a file the worker has yet to write. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/Contacts/PreferredContactNumberGatway.h"
#include "Client/platform/StoreWorker.h"

namespace Client {

class PreferredContactNumberSQLiteRepository final : public PreferredContactNumberGatway {
public:
    static constexpr const char* kFileName = "preferredNumbers.sqlite";

    // The standard path.
    PreferredContactNumberSQLiteRepository();
    // Makes the file and its table when missing, on the worker like every write. Without a worker
    // the file is made and written at once.
    explicit PreferredContactNumberSQLiteRepository(std::string dataBasePath, StoreWorker* worker = nullptr);
    // The making alone, on any thread: the program's start does it on the worker before the store
    // is asked for, so that its first read finds the table.
    static void createFile(const std::string& dataBasePath);

    void setValue(const ABPersonRef& person, const std::optional<std::string>& phoneIdentifier,
                  const std::string& phoneNumber) override;
    std::optional<std::string> value(const ABPersonRef& person) override;
    void removeValue(const ABPersonRef& person) override;
    int64_t stageValue(const ABPersonRef& person, const std::string& phoneIdentifier,
                       const std::string& phoneNumber) override;
    void withdrawStagedValue(int64_t row) override;
    PreferredContactNumberGatwayDelegate* delegate() const override { return m_pDelegate; }
    void setDelegate(PreferredContactNumberGatwayDelegate* delegate) override { m_pDelegate = delegate; }

private:
    // One of a person's rows: its identifier, and the key stageValue answered for it (0 for none).
    struct Row {
        std::optional<std::string> identifier;
        int64_t staged = 0;
    };
    void Changed(const ABPersonRef& person);
    // The person's rows in the file's order: as this store changed them, else as the file has them.
    std::vector<Row>& RowsOf(const std::string& uniqueId);

    std::string m_DbPath;
    StoreWorker m_InlineWorker;
    StoreWorker& m_Worker;
    std::map<std::string, std::string> m_FastCache;
    std::map<std::string, std::vector<Row>> m_Rows;
    int64_t m_nLastStaged = 0;
    // The person and row each staged key was written as, until the person's rows are replaced;
    // the worker's alone.
    struct StagedRow {
        std::string uniqueId;
        int64_t rowId;
    };
    using StagedRows = std::map<int64_t, StagedRow>;
    std::shared_ptr<StagedRows> m_pStagedRows = std::make_shared<StagedRows>();
    PreferredContactNumberGatwayDelegate* m_pDelegate = nullptr;
};

} // namespace Client
