/*
 * Fetches web resources through an HTTP client and keeps each successful answer in a list that
 * later requests search first. A request is checked, turned into a key, looked up, and only on a
 * miss or a stale entry sent to the client. The lifetimes have to be set before Initialize, which
 * starts the listener thread and the timer whose messages lead to CleanCache. Callers and the
 * clean pass share the list under m_CacheLock, and entries are handed out as shared pointers.
 */
#include "config/resource/HttpResourceAdaptor.h"

#include <cstring>
#include <ctime>
#include <new>

#include "core/Logger.h"
#include "bus/MessageDispatch.h"
#include "message/MessageCategory.h"

namespace Control {

CHttpResourceAdaptor::CHttpResourceAdaptor()
    : m_pHTTPInterface(CreateHTTPInterface().release()), m_bOwnsHTTPInterface(true), m_nTransactionTimeout(15)
{
    m_sPrefix = L"http://";
}

// With the transaction timeout left at 0, GetResource does not call SetTransferTimeout, so the
// given client keeps its own transfer timeout until SetTransactionTimeout sets one.
CHttpResourceAdaptor::CHttpResourceAdaptor(IBaseHTTPInterface* client)
    : m_pHTTPInterface(client), m_bOwnsHTTPInterface(false), m_nTransactionTimeout(0)
{
    m_sPrefix = L"http://";
}

CHttpResourceAdaptor::~CHttpResourceAdaptor()
{
    Terminate();
    // The timer is cancelled before the listener's queue and the client go away.
    m_CleanTimer.Cancel();
    if (m_bOwnsHTTPInterface)
        delete m_pHTTPInterface;
}

int64_t CHttpResourceAdaptor::Now() { return static_cast<int64_t>(std::time(nullptr)); }

bool CHttpResourceAdaptor::Initialize()
{
    // Both lifetimes start at 0, so Initialize fails until both setters have been called with
    // other values.
    if (m_nCacheResourceTimeout == 0 || m_nFileResourceTimeout == 0)
        return false;
    if (m_bListenerRunning)
        return true;
    Utils::CArray<int> categories;
    categories.Add(Msg::ctTIMER);
    m_Listener.SetName(L"tHttpResourceAdaptor");
    m_Listener.SetMessageCategories(categories);
    m_Listener.SetObserver(this);
    m_bListenerRunning = m_Listener.Run() == 0;
    m_CleanTimer.SetContinuous(true);
    // The timer is addressed to the listener's queue, so its details are filled in only after Run.
    m_CleanTimer.SetInfo(kCleanTimerId, m_Listener.GetQueueId(), kCleanPeriodMs, L"Cache Clean Timer", -2);
    m_CleanTimer.Post();
    return true;
}

bool CHttpResourceAdaptor::Terminate()
{
    {
        Utils::CSyncAutoLock guard(m_CacheLock);
        m_Cache.clear();
    }
    // Ended outside the cache lock: a clean pass that waits for the lock can then finish.
    m_CleanTimer.Cancel();
    if (m_bListenerRunning) {
        m_Listener.End();
        m_bListenerRunning = false;
    }
    return true;
}

Utils::CStringW CHttpResourceAdaptor::GetPrefix() { return m_sPrefix; }

bool CHttpResourceAdaptor::Serves(const Utils::CStringW& sURL)
{
    return sURL.BeginsWith(L"http://") || sURL.BeginsWith(L"https://");
}

ResourceRef CHttpResourceAdaptor::GetResource(Utils::CStringW sURL, bool bNoCache)
{
    return GetResource(sURL, L"GET", Utils::CStringW(), bNoCache);
}

Utils::CStringW CHttpResourceAdaptor::Key(const Utils::CStringW& url, const Utils::CStringW& action,
                                          const Utils::CStringW& data)
{
    if (action == L"GET")
        return data.IsEmpty() ? url : url + L"?" + data;
    return Utils::CStringW(L"POST ") + url + L"\n" + data;
}

int CHttpResourceAdaptor::FindEntry(const Utils::CStringW& key)
{
    // GetResource calls this with m_CacheLock already held, so the lock has to allow re-entry by
    // the same thread. The returned index is good only until the list next changes.
    Utils::CSyncAutoLock guard(m_CacheLock);
    for (size_t i = 0; i < m_Cache.size(); ++i) {
        if (m_Cache[i].key == key)
            return static_cast<int>(i);
    }
    return -1;
}

int CHttpResourceAdaptor::FindCachedResource(const Utils::CStringW& sURL) { return FindEntry(sURL); }

ResourceRef CHttpResourceAdaptor::GetResource(Utils::CStringW sURL, Utils::CStringW sAction, Utils::CStringW sData,
                                             bool bNoCache)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    if (!Serves(sURL) || m_pHTTPInterface == nullptr)
        return nullptr;
    if (sAction != L"GET" && sAction != L"POST")
        return nullptr;
    CHTTPRequest request(true, false);
    CHTTPResponse response;

    const Utils::CStringW key = Key(sURL, sAction, sData);
    int index = FindEntry(key);
    if (index >= 0) {
        const std::shared_ptr<CHttpResource>& entry = m_Cache[static_cast<size_t>(index)].resource;
        // The expiry second itself still counts as fresh, which agrees with CleanCache removing
        // only entries whose expiry lies before now.
        if (!bNoCache && Now() <= entry->m_ExpiryTime)
            return entry;
        // The old entry goes before the fetch, so a key never has two entries, and a failed fetch
        // leaves none.
        m_Cache.erase(m_Cache.begin() + index);
    }

    request.m_sAction = sAction;
    Utils::CStringW url = sURL;
    if (sAction == L"GET" && !sData.IsEmpty())
        url = url + L"?" + sData;
    else if (sAction == L"POST" && !sData.IsEmpty())
        request.m_sData = sData;
    if (m_nTransactionTimeout >= 1)
        m_pHTTPInterface->SetTransferTimeout(m_nTransactionTimeout);
    m_pHTTPInterface->SetConnectionTimeout(kConnectionTimeoutSeconds);

    if (m_pHTTPInterface->FetchURL(url, request, response) != eHTTP_OK)
        return nullptr;
    if (response.GetResponseCode() != 200 || response.m_dataBuffer.m_pData == nullptr ||
        response.m_dataBuffer.m_nLength < 1)
        return nullptr;

    auto resource = std::make_shared<CHttpResource>();
    auto* bytes = new (std::nothrow) unsigned char[response.m_dataBuffer.m_nLength];
    if (bytes == nullptr)
        return nullptr;
    // The bytes are copied because the response is local and ends with this call, while the
    // resource may be held much longer.
    std::memcpy(bytes, response.m_dataBuffer.m_pData, response.m_dataBuffer.m_nLength);
    resource->m_sName = url;
    resource->m_nLength = static_cast<int>(response.m_dataBuffer.m_nLength);
    resource->m_pData = bytes;
    // Minutes become seconds: 1440 gives 86400, one day. A no-cache result is stored too, but
    // expires at the current second.
    resource->m_ExpiryTime = bNoCache ? Now() : Now() + static_cast<int64_t>(m_nCacheResourceTimeout) * 60;
    m_Cache.push_back(SEntry{key, resource});
    return resource;
}

void CHttpResourceAdaptor::OnMessageReceived(Msg::CBaseMessage* message)
{
    using Rows = Bus::CDispatch<CHttpResourceAdaptor, Bus::OnTimer<kCleanTimerId, &CHttpResourceAdaptor::CleanCache>>;
    Rows::Deliver(*this, message, Utils::eLOG_CAT_CONFIG);
}

void CHttpResourceAdaptor::CleanCache()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    const int64_t now = Now();
    for (size_t i = 0; i < m_Cache.size();) {
        // After an erase the next entry has moved to position i, so i advances only when an entry
        // is kept.
        if (m_Cache[i].resource->m_ExpiryTime < now)
            m_Cache.erase(m_Cache.begin() + static_cast<long>(i));
        else
            ++i;
    }
}

} // namespace Control
