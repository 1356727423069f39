#pragma once
// What the peer programs of the user agent service share: a private home for the XDG folders and
// every line of the core's log in a file of it, for a failing test's reader.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "CoreLogFile.h"
#include "ServiceTestSupport.h"
#include "core/Logger.h"

namespace ServiceTest {

// A fresh folder below /tmp named after the prefix, with the XDG folders of this process inside;
// empty when none could be made.
inline std::string MakePrivateHome(const char* prefix)
{
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return "";
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = pattern + "/" + name;
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        setenv(name, folder.c_str(), 1);
    }
    return pattern;
}

// Every category at the most detailed level into the sink, which the caller keeps.
inline void LogEverythingTo(CFileSink& sink)
{
    Utils::CLogger& logger = Utils::CLogger::Instance();
    logger.SetDebugLogEnabled(true);
    logger.SetLocalLogLevel(7);
    logger.SetCategories(Utils::CStringW(L"ALL"));
    logger.AddAdaptor(&sink, true);
    logger.Start();
}

} // namespace ServiceTest
