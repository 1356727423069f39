#pragma once
// Serves "http://" and "https://": resources fetched with GET or POST through the HTTP client, kept
// for a fixed lifetime, with expired entries removed hourly on the adaptor's own listener thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/SyncLock.h"
#include "bus/MessageListener.h"
#include "config/resource/HTTPInterface.h"
#include "config/resource/Resource.h"
#include "message/BaseMessages.h"
#include "message/InternalMessages.h"

namespace Control {

class CHttpResource : public CResource {
public:
    CHttpResource() = default;
    CHttpResource(const CHttpResource&) = delete;
    CHttpResource& operator=(const CHttpResource&) = delete;
    virtual ~CHttpResource() { delete[] m_pData; }
    // Whole seconds since 1970; stale once the current time is later.
    int64_t m_ExpiryTime = 0;
};

class CHttpResourceAdaptor : public IResourceAdaptor, public IMessageListenerObserver {
public:
    static constexpr int kCleanTimerId = 0;
    static constexpr unsigned int kCleanPeriodMs = 3600000;
    static constexpr int kConnectionTimeoutSeconds = 30;

    // Creates its own client and owns it.
    CHttpResourceAdaptor();
    // Uses the given client without owning it.
    explicit CHttpResourceAdaptor(IBaseHTTPInterface* client);
    ~CHttpResourceAdaptor() override;

    void SetTransactionTimeout(int seconds) { m_nTransactionTimeout = seconds; }
    void SetCacheResourceTimeout(int minutes) { m_nCacheResourceTimeout = minutes; }
    void SetFileResourceTimeout(int minutes) { m_nFileResourceTimeout = minutes; }

    bool Initialize() override;
    bool Terminate() override;
    Utils::CStringW GetPrefix() override;
    // Both schemes; https with the certificate checks of the client.
    bool Serves(const Utils::CStringW& sURL) override;
    ResourceRef GetResource(Utils::CStringW sURL, bool bNoCache) override;
    // sAction "GET" (sData appended as the query) or "POST" (sData the body).
    ResourceRef GetResource(Utils::CStringW sURL, Utils::CStringW sAction, Utils::CStringW sData, bool bNoCache);
    // The index of the entry a GET of that URL would be answered with, or -1.
    int FindCachedResource(const Utils::CStringW& sURL);
    // The clean pass on the clean timer.
    void OnMessageReceived(Msg::CBaseMessage* message) override;

private:
    static int64_t Now();
    // Drops the entries that have expired.
    void CleanCache();

    IBaseHTTPInterface* m_pHTTPInterface;
    bool m_bOwnsHTTPInterface;
    // Entries are found by the URL fetched (a GET's query included) and, for a POST, its body too,
    // so that a request with other data is never answered with an earlier one's resource.
    struct SEntry {
        Utils::CStringW key;
        std::shared_ptr<CHttpResource> resource;
    };
    static Utils::CStringW Key(const Utils::CStringW& url, const Utils::CStringW& action, const Utils::CStringW& data);
    int FindEntry(const Utils::CStringW& key);

    std::vector<SEntry> m_Cache;
    Utils::CSyncLock m_CacheLock;
    int m_nTransactionTimeout;
    int m_nCacheResourceTimeout = 0;
    int m_nFileResourceTimeout = 0;
    CMessageListener m_Listener;
    Msg::CTimerMessage m_CleanTimer;
    bool m_bListenerRunning = false;
};

} // namespace Control
