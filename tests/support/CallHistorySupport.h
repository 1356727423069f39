#pragma once
// An older installation's call history as its catalogue wrote "history.xml": `count` incoming
// audio calls from Ann Lee (4001), a second apart from 1700000000 on, 5 s each, the last missed.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "message/catalogue/Directory.h"
#include "useragent/StringExtensions.h"

namespace StoreTest {

inline void WriteOlderCallHistory(const std::filesystem::path& file, uint32_t count)
{
    Msg::CCallHistoryInformation information;
    for (uint32_t i = 0; i < count; ++i) {
        Msg::CCallHistoryData entry;
        Msg::CRemoteUser user;
        user.name = L"Ann Lee";
        user.farEndAddress = L"4001";
        entry.remoteUsers.Add(user);
        entry.startTime = 1700000000 + i;
        entry.duration = 5;
        entry.incoming = true;
        entry.missed = i + 1 == count;
        entry.type = L"audio";
        information.callHistoryData.Add(entry);
    }
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << CString::stringWithSCString(information.Serialize());
}

} // namespace StoreTest
