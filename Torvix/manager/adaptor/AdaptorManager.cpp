/*
 * Creates the profile-server and local data adaptors, keeps them in one locked list that owns
 * them, and lends the pointers to the configuration and contact managers. Initialize starts the
 * bus listener and registers both adaptors; AssignAdaptors then chooses the contact source from
 * the configuration, or leaves that choice to a later feature-set event. Messages reach the
 * handlers through the listener, OnMessageReceived and the dispatch rows. Reset undoes Initialize,
 * and Terminate, the destructor and a failed Initialize all go through it.
 */
#include "manager/adaptor/AdaptorManager.h"

#include "adaptor/data/local/LocalDataAdaptor.h"
#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "bus/MessageDispatch.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace Control {

CAdaptorManager* CAdaptorManager::m_pSelf = nullptr;

CAdaptorManager* CAdaptorManager::Instance()
{
    if (m_pSelf == nullptr)
        m_pSelf = new CAdaptorManager();
    return m_pSelf;
}

// The destructor runs Reset, so the listener and adaptors end here too. Clearing the pointer lets
// a later Instance build a fresh, uninitialized manager.
void CAdaptorManager::Destroy()
{
    delete m_pSelf;
    m_pSelf = nullptr;
}

// These rows serve both delivery and the listener's broadcast filter, so a new row also lets its
// broadcasts through. The message's category must be in the list Initialize sets as well.
struct CAdaptorManager::CBusRows
    : Bus::CDispatch<CAdaptorManager, Bus::On<Msg::CFeatureSetDiscovered, &CAdaptorManager::ProcessFeatureSetDiscovered>,
                     Bus::On<Msg::CLoginStatusEvent, &CAdaptorManager::ProcessLoginStatusEvent>,
                     Bus::On<Msg::CConfigurationUpdatedEvent, &CAdaptorManager::ProcessConfigurationUpdatedEvent>> {};

CAdaptorManager::~CAdaptorManager() { Reset(); }

bool CAdaptorManager::Initialize()
{
    if (m_bInitialized)
        return true;
    m_listener.SetObserver(this);
    m_listener.SetName(L"tAdaptorController");
    Utils::CArray<int> categories;
    for (int category : {Msg::ctCONFIG, Msg::ctREG, Msg::ctAPP, Msg::ctAUDIO, Msg::ctSIG})
        categories.Add(category);
    m_listener.SetMessageCategories(categories);
    // The many broadcasts of these categories that no row takes (every call's signalling
    // events) are neither copied for the listener nor wake it.
    m_listener.SetBroadcastFilter(&CBusRows::Handles);
    m_listener.SetPriority(kListenerPriority);
    m_listener.Run();

    Config::CConfigurationManager* configuration = Config::CConfigurationManager::Instance();
    m_pRDXAdaptor = new RDX::CRDXDataAdaptor();
    if (!RegisterAdaptor(m_pRDXAdaptor)) {
        // Reset deletes just what is in the list, so a refused adaptor has to be deleted here.
        delete m_pRDXAdaptor;
        m_pRDXAdaptor = nullptr;
        Reset();
        return false;
    }
    configuration->AddAdaptor(m_pRDXAdaptor);
    m_pLocalAdaptor = new CLocalDataAdaptor(configuration->GetApplicationDataPath());
    if (!RegisterAdaptor(m_pLocalAdaptor)) {
        // Not registered, so Reset would not find it.
        delete m_pLocalAdaptor;
        m_pLocalAdaptor = nullptr;
        Reset();
        return false;
    }
    configuration->AddAdaptor(m_pLocalAdaptor);
    // Set last, so a failed attempt leaves it false and Initialize can be tried again.
    m_bInitialized = true;
    return true;
}

bool CAdaptorManager::AssignAdaptors()
{
    Config::CConfigurationManager* configuration = Config::CConfigurationManager::Instance();
    if (configuration->IsBriskoPortalEnabled())
        configuration->SetParameter(Config::eEnablePresence, 1);
    const bool discover = configuration->GetBoolParameter(Config::eDiscoverKelvaneEnvironment, false);
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    contacts->RemoveAllDirectoryDataSources();
    if (m_pRDXAdaptor != nullptr)
        contacts->AddDirectoryDataSource(m_pRDXAdaptor);
    // With discovery on, the contact source is not set here; ProcessFeatureSetDiscovered sets it
    // if the feature set is found.
    if (discover)
        return true;
    if (m_pLocalAdaptor != nullptr)
        contacts->SetDataSource(m_pLocalAdaptor, m_pLocalAdaptor->GetAdaptorName());
    return true;
}

// Returns null for an empty or unknown name. The list keeps ownership, and the lock ends with the
// call, so the pointer is good only until Reset.
IBaseAdaptor* CAdaptorManager::GetAdaptorByName(Utils::CStringW name)
{
    if (name.IsEmpty())
        return nullptr;
    Utils::CSyncAutoLock guard(m_adaptors.Lock());
    for (unsigned int i = 0; i < m_adaptors.GetSize(); ++i)
        if (m_adaptors[i]->GetAdaptorName() == name)
            return m_adaptors[i];
    return nullptr;
}

// True hands ownership to the list; on false, for null or a name already taken, the caller still
// owns the adaptor. For example, a second adaptor named "rdx" is refused.
bool CAdaptorManager::RegisterAdaptor(IBaseAdaptor* adaptor)
{
    if (adaptor == nullptr)
        return false;
    Utils::CSyncAutoLock guard(m_adaptors.Lock());
    // Takes the list's lock again on the same thread, so that lock must be recursive. Holding it
    // across check and add keeps two threads from registering the same name.
    if (GetAdaptorByName(adaptor->GetAdaptorName()) != nullptr)
        return false;
    m_adaptors.Add(adaptor);
    return true;
}

void CAdaptorManager::Reset()
{
    // The listener ends first, so that no message it delivers meets a deleted adaptor.
    m_listener.End();
    {
        Utils::CSyncAutoLock guard(m_adaptors.Lock());
        for (unsigned int i = 0; i < m_adaptors.GetSize(); ++i)
            delete m_adaptors[i];
        m_adaptors.RemoveAll();
    }
    // Both members merely alias list entries deleted above, so they are cleared, not deleted.
    m_pRDXAdaptor = nullptr;
    m_pLocalAdaptor = nullptr;
    m_bInitialized = false;
}

bool CAdaptorManager::Terminate()
{
    Reset();
    return true;
}

void CAdaptorManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr || message->messageCategory == Msg::ctTIMER)
        return;
    CBusRows::Deliver(*this, message, Bus::kSilent);
}

void CAdaptorManager::ProcessFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event)
{
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    // The maker's own call-server environment keeps the contacts on the profile server.
    if (event->featureSetFound && m_pRDXAdaptor != nullptr)
        contacts->SetDataSource(m_pRDXAdaptor, m_pRDXAdaptor->GetAdaptorName());
    contacts->ProcessFeatureSetDiscoveredEvent(event);
}

} // namespace Control
