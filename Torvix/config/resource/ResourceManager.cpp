/*
 * Picks the adaptor for an address and passes the request on to it. The constructor builds and
 * initialises the adaptors, and a request then goes to the first one in the list that says it
 * serves the URL. Requests hold the list lock shared for their whole run, while Initialize and
 * Terminate hold it exclusively. A separate lock guards the creation and deletion of the single
 * instance.
 */
#include "config/resource/ResourceManager.h"

#include <mutex>

#include "core/StringA.h"
#include "core/TextConversion.h"
#include "config/resource/EmbeddedResourceAdaptor.h"
#include "config/resource/FileResourceAdaptor.h"
#include "config/resource/HttpResourceAdaptor.h"

namespace Control {

CResourceManager* CResourceManager::m_pSelf = nullptr;

namespace {
std::mutex g_InstanceLock;
}

CResourceManager* CResourceManager::Instance()
{
    std::lock_guard<std::mutex> guard(g_InstanceLock);
    // The constructor runs Initialize while g_InstanceLock is held, and that mutex is not
    // recursive, so an adaptor must not call Instance() from its own Initialize.
    if (m_pSelf == nullptr)
        m_pSelf = new CResourceManager();
    return m_pSelf;
}

void CResourceManager::Destroy()
{
    std::lock_guard<std::mutex> guard(g_InstanceLock);
    // Pointers obtained earlier from Instance() are dead after this.
    delete m_pSelf;
    m_pSelf = nullptr;
}

CResourceManager::CResourceManager() { Initialize(); }

CResourceManager::~CResourceManager() { Terminate(); }

bool CResourceManager::Initialize()
{
    std::unique_lock<std::shared_mutex> guard(m_ListLock);
    m_Adaptors.Add(new CEmbeddedResourceAdaptor());
    m_Adaptors.Add(new CFileResourceAdaptor());
    auto* http = new CHttpResourceAdaptor();
    http->SetTransactionTimeout(5);
    http->SetCacheResourceTimeout(1440);
    http->SetFileResourceTimeout(720);
    m_Adaptors.Add(http);
    bool result = true;
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        // A failing adaptor does not stop the loop: the others are still initialised and it stays
        // in the list.
        if (m_Adaptors[i] != nullptr && !m_Adaptors[i]->Initialize())
            result = false;
    }
    return result;
}

bool CResourceManager::Terminate()
{
    std::unique_lock<std::shared_mutex> guard(m_ListLock);
    bool result = true;
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        IResourceAdaptor* adaptor = m_Adaptors[i];
        if (adaptor == nullptr)
            continue;
        // Terminate stands on the left of && so that it still runs after an earlier adaptor has
        // failed.
        result = adaptor->Terminate() && result;
        delete adaptor;
    }
    m_Adaptors.RemoveAll();
    return result;
}

ResourceRef CResourceManager::GetResource(Utils::CStringW sURL, bool bNoCache)
{
    if (sURL.IsEmpty())
        return nullptr;
    if (sURL.Find(L"://") < 0)
        sURL = Utils::CStringW(L"file://") + sURL;
    std::shared_lock<std::shared_mutex> guard(m_ListLock);
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        IResourceAdaptor* adaptor = m_Adaptors[i];
        if (adaptor == nullptr)
            continue;
        if (adaptor->Serves(sURL))
            return adaptor->GetResource(sURL, bNoCache);
    }
    return nullptr;
}

bool CResourceManager::GetResourceAsString(Utils::CStringW sURL, Utils::CStringW& sText)
{
    ResourceRef resource = Instance()->GetResource(sURL, false);
    if (resource == nullptr)
        return false;
    Utils::CStringA bytes;
    bytes.ByteCopy(resource->m_pData, resource->m_nLength);
    sText = Utils::UTF8ToUnicode(static_cast<const char*>(bytes));
    return true;
}

void CResourceManager::ClearCache()
{
    std::shared_lock<std::shared_mutex> guard(m_ListLock);
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        if (m_Adaptors[i] != nullptr)
            m_Adaptors[i]->ClearCache();
    }
}

IResourceAdaptor* CResourceManager::GetResourceAdaptor(Utils::CStringW sPrefix)
{
    std::shared_lock<std::shared_mutex> guard(m_ListLock);
    for (unsigned int i = 0; i < m_Adaptors.GetSize(); ++i) {
        if (m_Adaptors[i] != nullptr && m_Adaptors[i]->GetPrefix() == sPrefix)
            return m_Adaptors[i];
    }
    return nullptr;
}

} // namespace Control
