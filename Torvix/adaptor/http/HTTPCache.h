#pragma once
// The HTTP cache: for resources fetched with a conditional GET, where the last copy of the body
// was stored and the server's validators for it. One process-wide object with its index file
// "httpcache.xml" in the application data folder; the body files are the requests' own.
// Each operation holds the cache's lock, so clients on several threads may share it; a lookup
// followed by a store is still two steps.

#include "core/Array.h"
#include "core/Markup.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "config/resource/HTTPInterface.h"

class CHTTPCache : public IHTTPCache {
public:
    static CHTTPCache* Instance();

    CHTTPCache();
    ~CHTTPCache() override = default;

    Utils::CStringW GetCachePath() const;
    void SetCachePath(const wchar_t* path);

    bool GetObject(CachedObject& entry) override;
    void AddObject(const CachedObject& entry) override;
    void RemoveObject(const CachedObject& entry) override;
    int FindObject(const CachedObject& entry) const;
    int FindObjectByPath(const wchar_t* path) const;
    int FindObjectByURL(const wchar_t* url) const;
    void Clear();
    void LoadCacheData();
    void SaveCacheData();
    void ParseEntry(XML::CMarkup& reader);
    int GetCount() const;

private:
    bool m_bLoaded = false;
    Utils::CStringW m_sCachePath;
    Utils::CArray<CachedObject> m_objects;
    mutable Utils::CSyncLock m_lock;
};
