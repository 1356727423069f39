#include "Client/Contacts/RecentsMigrator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "Client/AddressBook/PrivateFiles.h"
#include "Client/Contacts/CallHistoryReader.h"
#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

std::string RecentsMigrator::standardHistoryPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        base = std::string(home) + "/.config";
    return base.empty() ? std::string() : base + "/Kelvane/Orsavel/history.xml";
}

RecentsMigrator::RecentsMigrator() : RecentsMigrator(standardHistoryPath(), UCSQLLiteRecentsRepository::standardPath()) {}

RecentsMigrator::RecentsMigrator(std::string historyPath, std::string recentsPath)
    : m_HistoryPath(std::move(historyPath)), m_RecentsPath(std::move(recentsPath))
{
}

bool RecentsMigrator::needsMigration()
{
    return !m_HistoryPath.empty() && !m_RecentsPath.empty() && PrivateFiles::exists(m_HistoryPath) &&
           !PrivateFiles::exists(m_RecentsPath);
}

void RecentsMigrator::migrate()
{
    auto path = CString::CStringWithNSString(std::string_view(m_HistoryPath));
    Msg::CCallHistoryInformation information;
    if (!path || !CallHistoryReader().Read(*path, information)) {
        WJCoreLogger::logWarnInMethod(__func__, "Recents migration failed, error in reading old history.");
        return;
    }
    if (AddRecents(information))
        WJCoreLogger::logTraceInMethod(__func__, "[%d] Call history records migrated successfully.",
                                       int(information.callHistoryData.GetSize()));
}

bool RecentsMigrator::AddRecents(const Msg::CCallHistoryInformation& information)
{
    auto copy = [&](UCSQLLiteRecentsRepository& store) {
        return store.performAsOneChange([&] {
            for (unsigned i = 0; i < information.callHistoryData.GetSize(); ++i) {
                UCRecentCall recent = translateCallHistoryData(information.callHistoryData[i]);
                store.addRecent(recent);
            }
        });
    };
    if (PrivateFiles::exists(m_RecentsPath)) {
        UCSQLLiteRecentsRepository store(m_RecentsPath);
        return copy(store);
    }
    // Built aside and moved into place whole: the store's file is the mark that the copy is done.
    std::string aside = m_RecentsPath + ".migrating";
    for (const char* suffix : {"", "-journal"})
        ::unlink((aside + suffix).c_str());
    bool kept;
    {
        UCSQLLiteRecentsRepository store(aside);
        kept = copy(store);
    }
    // Never over a store that appeared meanwhile.
    if (!kept || ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, m_RecentsPath.c_str(), RENAME_NOREPLACE) != 0) {
        if (kept)
            WJCoreLogger::logWarnInMethod(__func__, "The migrated recent calls were not put in place: %s",
                                          std::strerror(errno));
        ::unlink(aside.c_str());
        return false;
    }
    return true;
}

int RecentsMigrator::translateCallState(const Msg::CCallHistoryData& data)
{
    if (data.missed)
        return UCRecentCall::kMissed;
    return data.incoming ? UCRecentCall::kIncoming : UCRecentCall::kOutgoing;
}

UCRecentCall RecentsMigrator::translateCallHistoryData(const Msg::CCallHistoryData& data)
{
    UCRecentCall recent;
    if (data.remoteUsers.GetSize() > 0) {
        recent.name = CString::stringWithSCString(data.remoteUsers[0].name);
        recent.address = CString::stringWithSCString(data.remoteUsers[0].farEndAddress);
    }
    recent.recentCallState = translateCallState(data);
    // The old history has no mark for video.
    recent.recentCallType = UCRecentCall::kAudio;
    recent.startTime = double(data.startTime);
    recent.endTime = double(data.startTime) + double(data.duration);
    return recent;
}

} // namespace Client
