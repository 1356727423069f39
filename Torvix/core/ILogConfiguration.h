#pragma once
// What the logging start-up reads from configuration. The configuration manager implements it;
// CDefaultLogConfiguration stands in with the built-in defaults until then.

#include "core/StringW.h"

namespace Utils {

class ILogConfiguration {
public:
    // Parameter ids of the values below in the configuration table.
    enum etLogParameter { eDebugEnabled = 333, eLocalLogLevel = 336, eLogCategoryList = 337 };

    virtual ~ILogConfiguration() {}
    // Directory for the log files, ending with "/"; "./" when none was set.
    virtual CStringW GetLogDirectory() = 0;
    // DebugEnabled: false when it cannot be read.
    virtual bool GetDebugEnabled() = 0;
    // LocalLogLevel, 0 to 7: -1 when it cannot be read.
    virtual int GetLocalLogLevel() = 0;
    // LogCategoryList, category names separated by "," (or "ALL").
    virtual CStringW GetLogCategoryList() = 0;
};

class CDefaultLogConfiguration : public ILogConfiguration {
public:
    CStringW GetLogDirectory() override { return m_strLogDirectory; }
    bool GetDebugEnabled() override { return true; }
    int GetLocalLogLevel() override { return 7; }
    CStringW GetLogCategoryList() override { return CStringW(L"ALL"); }

    // An empty directory is ignored.
    void SetLogDirectory(const CStringW& directory)
    {
        if (!directory.IsEmpty())
            m_strLogDirectory = directory;
    }

private:
    CStringW m_strLogDirectory{L"./"};
};

} // namespace Utils
