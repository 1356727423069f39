#pragma once
// The last configuration record of each data source that keeps no local copy, in memory and in
// "configcache.xml", so that start-up has the remote configuration before the server answers.

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/StringW.h"
#include "core/SyncLock.h"
#include "message/catalogue/Settings.h"

namespace Config {

class CSecretBox;

class CConfigurationCache {
public:
    static constexpr const wchar_t* kFileName = L"configcache.xml";
    // A cache file larger than this is not read.
    static constexpr size_t kMaxFileBytes = 64u * 1024u * 1024u;

    struct CachedSource {
        Utils::CStringW m_sSourceName;
        Msg::CConfigData m_Data;
    };

    CConfigurationCache();
    CConfigurationCache(const CConfigurationCache&) = delete;
    CConfigurationCache& operator=(const CConfigurationCache&) = delete;
    virtual ~CConfigurationCache();

    // The largest file Read accepts and Save writes (kMaxFileBytes unless set).
    void SetMaxFileBytes(size_t bytes) { m_nMaxFileBytes = bytes; }
    // The file becomes folder + "configcache.xml" (no separator added).
    void SetStoragePath(const Utils::CStringW& folder);
    Utils::CStringW GetFileName();
    // Where the key that seals secure values lives (a file of mode 0600, made on first use).
    void SetKeyFile(const Utils::CStringW& path);
    // The names and aliases whose values are secrets: sealed in the file, never written in clear.
    void SetSecureNames(const std::vector<Utils::CStringW>& names);

    // 0 also when there is no file; 1 when it exists but cannot be read. A file that is not UTF-8,
    // does not parse or is larger than kMaxFileBytes is moved aside and the cache starts empty.
    // Temporary files of saves that never finished are removed first.
    int Read();
    // Writes the whole list atomically: 0, or 1 when the file could not be written or would be
    // larger than Read accepts (the file in place is then kept).
    int Save();
    int GetCachedParameters(Utils::CStringW name, Msg::CConfigData& data);
    // Characters that UTF-8 cannot carry (lone surrogates) are stored as U+FFFD, logged.
    int SetCachedParameters(Utils::CStringW name, const Msg::CConfigData& data);
    int FindSource(Utils::CStringW& name);
    void RemoveCachedParameter(const Msg::CStringParameter& item);
    void Clear();
    bool IsSaveNeeded() const { return m_bSaveNeeded.load(); }

    // The file text of the list.
    void Serialize(Utils::CStringW& text);
    // Replaces the list with the sources of the text; false when the text is damaged (the list
    // then holds the sources read before the damage).
    bool Deserialize(const Utils::CStringW& text);

    static bool FindElementStart(const Utils::CStringW& text, const wchar_t* tag, int& position);
    static bool GetElement(const Utils::CStringW& text, Utils::CStringW& out, const wchar_t* tag, int& position);
    static bool FindElementEnd(const Utils::CStringW& text, const wchar_t* tag, int& position);

private:
    int FindSourceLocked(const Utils::CStringW& name) const;
    void SetAsideLocked(const std::string& path, const wchar_t* reason);
    bool IsSecureName(const Utils::CStringW& name) const;

    std::vector<CachedSource> m_Sources;
    Utils::CSyncLock m_CacheLock;
    Utils::CStringW m_sFileName;
    std::atomic<bool> m_bSaveNeeded{false};
    std::atomic<size_t> m_nMaxFileBytes{kMaxFileBytes};
    std::set<std::wstring> m_SecureNames;
    std::unique_ptr<CSecretBox> m_pSecretBox;
    // Set while reading when a secure value was found in the old scrambled form.
    bool m_bFoundLegacySecret = false;
};

} // namespace Config
