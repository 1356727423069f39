#pragma once
// The preferred-number store "preferredNumbers.sqlite": one row per person with the chosen phone
// entry's identifier (and the name and number when written, never read), cached by unique ID. A
// change replaces the person's row in one transaction, so a crash leaves the old choice or the
// new one; a row with a NULL identifier (a number that matched no entry) reads as no choice. A
// person may hold a second, staged row (written before the person's save): of a person's rows the
// last whose entry the person has is read, so the staged one counts only once its entry is saved.
// The cache follows every requested change, and the delegate is told, even when the file cannot
// be written; a change of the file by another process is not seen. Main thread only.

#include <map>
#include <optional>
#include <string>

#include "Client/Contacts/PreferredContactNumberGatway.h"

namespace Client {

class PreferredContactNumberSQLiteRepository final : public PreferredContactNumberGatway {
public:
    static constexpr const char* kFileName = "preferredNumbers.sqlite";

    // The standard path.
    PreferredContactNumberSQLiteRepository();
    // Makes the file and its table when missing.
    explicit PreferredContactNumberSQLiteRepository(std::string dataBasePath);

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
    void CreateDatabaseIfNeeded();
    void Changed(const ABPersonRef& person);

    std::string m_DbPath;
    std::map<std::string, std::string> m_FastCache;
    PreferredContactNumberGatwayDelegate* m_pDelegate = nullptr;
};

} // namespace Client
