#pragma once
// The one-time copy of the older call history ("history.xml" in
// $XDG_CONFIG_HOME/Kelvane/Orsavel/) into the recent-call store, run by the application's upgrade
// step before the user agent starts, while the old file exists and the store does not. The copy
// is made in a file beside the store and put in its place at the end, so a start cut off half-way
// leaves no store and the next start copies again (into a store that exists, it goes in one
// transaction). The old file is never changed.

#include <string>

#include "Client/ClientUpgrade.h"
#include "Client/Contacts/Recents/UCRecentCall.h"
#include "message/catalogue/Directory.h"

namespace Client {

class RecentsMigrator final : public Migrator {
public:
    static std::string standardHistoryPath();

    // The standard paths.
    RecentsMigrator();
    RecentsMigrator(std::string historyPath, std::string recentsPath);

    bool needsMigration() override;
    void migrate() override;

    static UCRecentCall translateCallHistoryData(const Msg::CCallHistoryData& data);
    static int translateCallState(const Msg::CCallHistoryData& data);

private:
    bool AddRecents(const Msg::CCallHistoryInformation& information);

    std::string m_HistoryPath;
    std::string m_RecentsPath;
};

} // namespace Client
