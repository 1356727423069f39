#include "manager/msm/RDXDataManager.h"

#include <string>

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigTypes.h"
#include "config/ConfigurationManager.h"
#include "config/ConfigDataAdaptor.h"
#include "config/ProfileServerAdaptor.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }
int CfgInt(int id, int fallback) { return Cfg() != nullptr ? Cfg()->GetIntParameter(id, fallback) : fallback; }
Utils::CStringW CfgText(int id, const wchar_t* fallback = L"")
{
    return Cfg() != nullptr ? Cfg()->GetStringParameter(id, fallback) : Utils::CStringW(fallback);
}

constexpr int kTransportTls = 2;
constexpr int kDefaultPort = 80;

enum : int {
    kTypeHomeServerUpdated = 110,
    kTypeSignalingServiceStatus = 186,
    kTypeRemoteDataDownloadRequest = 314,
    kTypeRemoteDataDownloadEnded = 317,
    kTypeVolumeUpdated = 429,
    kTypeClearPhoneHistory = 481,
    kTypeContactCacheFull = 517,
    kTypeRDXCacheTimer = 518,
    kTypeSignalNetworkError = 767,
    kTypeSignalFastResponse = 827,
};

// The broadcasts OnMessageReceived acts on. The rest of its categories (every call's signal
// events among them) are neither copied to its queue nor wake its thread.
bool TakesBroadcast(int category, int type)
{
    if (category == Msg::ctTIMER)
        return true;
    switch (type) {
    case kTypeSignalingServiceStatus:
    case kTypeRemoteDataDownloadRequest:
    case kTypeVolumeUpdated:
    case kTypeClearPhoneHistory:
    case kTypeContactCacheFull:
    case kTypeRDXCacheTimer:
    case kTypeSignalNetworkError:
    case kTypeSignalFastResponse:
        return true;
    default:
        return false;
    }
}

// The host and port of a "host:port" text; the port is -1 when there is none.
void SplitHostPort(const Utils::CStringW& text, Utils::CStringW& host, int& port)
{
    std::wstring value = static_cast<const wchar_t*>(text);
    const size_t comma = value.find(L',');
    if (comma != std::wstring::npos)
        value = value.substr(0, comma);
    const size_t colon = value.rfind(L':');
    if (colon == std::wstring::npos) {
        host = value.c_str();
        port = -1;
        return;
    }
    host = value.substr(0, colon).c_str();
    const Utils::CStringW digits = value.substr(colon + 1).c_str();
    port = digits.IsNumeric() ? digits.ToInt() : -1;
}

Utils::CStringW HostOf(const Utils::CStringW& address)
{
    Utils::CStringW host;
    int port = -1;
    SplitHostPort(address, host, port);
    return host;
}

} // namespace

CRDXDataManager* CRDXDataManager::Instance()
{
    static CRDXDataManager instance;
    return &instance;
}

CRDXDataManager::CRDXDataManager() : m_pAdaptor(nullptr), m_nReplyQueue(-1) {}

CRDXDataManager::~CRDXDataManager() { Terminate(); }

bool CRDXDataManager::Initialize(IProfileServerAdaptor* adaptor, int replyQueue)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_pListener)
        return false;
    m_pAdaptor = adaptor;
    m_nReplyQueue = replyQueue;
    m_pListener = std::make_unique<CMessageListener>();
    Utils::CArray<int> categories;
    for (int category : {Msg::ctAPP, Msg::ctHISTORY, Msg::ctCONTACTS, Msg::ctSIG, Msg::ctCONFIG, Msg::ctAUDIO})
        categories.Add(category);
    m_pListener->SetObserver(this);
    m_pListener->SetMessageCategories(categories);
    m_pListener->SetBroadcastFilter(&TakesBroadcast);
    m_pListener->SetName(L"tRDXDataManager");
    m_pListener->SetPriority(kListenerPriority);
    if (m_pListener->Run() != 0) {
        m_pListener.reset();
        m_pAdaptor = nullptr;
        return false;
    }
    m_PollingTimer.SetInfo(kPollingTimerId, m_pListener->GetQueueId(), kPollingPeriodMs, L"RDX Polling Timer", -2);
    return true;
}

void CRDXDataManager::Terminate()
{
    std::unique_ptr<CMessageListener> listener;
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        m_PollingTimer.Cancel();
        listener = std::move(m_pListener);
    }
    // The listener ends first, outside the lock its handlers take, so that none of them runs once
    // the adaptor is gone.
    if (listener)
        listener->End();
    listener.reset();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_PollingTimer.Cancel(); // a handler may have re-armed it meanwhile
    if (m_pAdaptor != nullptr) {
        m_pAdaptor->Terminate();
        m_pAdaptor = nullptr;
        if (Cfg() != nullptr)
            Cfg()->SetParameter(Config::eConfigurationServerInUse, L"0.0.0.0");
    }
}

IProfileServerAdaptor* CRDXDataManager::GetAdaptor()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_pAdaptor;
}

int CRDXDataManager::GetListenerQueueId()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_pListener ? m_pListener->GetQueueId() : -1;
}

Utils::CStringW CRDXDataManager::GetLastUser()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_sLastUser;
}

Utils::CStringW CRDXDataManager::ModelCode(const Utils::CStringW& model)
{
    if (model.IsNumeric() && model.GetLength() > 2)
        return model.Left(2) + L"xx";
    return model;
}

Utils::CAccount CRDXDataManager::MakeAccount()
{
    Utils::CAccount account;
    if (Cfg() == nullptr)
        return account;
    account.m_strUserName = Cfg()->GetCurrentUserName();
    Utils::CStringW sipUri = Cfg()->GetCurrentUserSIPURI();
    account.m_strPassword = CfgText(Config::eSipUserPassword);
    const Utils::CStringW proxyHost = HostOf(Cfg()->GetCurrentServerAddress());
    if (CfgText(Config::eSipDomain).IsEmpty() && Utils::CURI(sipUri).GetDomain() == proxyHost)
        sipUri = Utils::CURI(sipUri).GetHandle();
    account.m_strLoginName = sipUri;
    return account;
}

bool CRDXDataManager::StartRDXDataDownload(const Utils::CStringW& address, int port, bool withHomeServer, int scheme)
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    const int secureMode = CfgInt(Config::eConfigurationServerSecureMode, 0);
    m_nScheme = scheme;
    if (address.IsEmpty() || address == L"0.0.0.0") {
        Log().Error(kLogCategory, L"StartRDXDataDownload failed. No known address.\n");
        return false;
    }
    Utils::CStringW hostInUse;
    int portInUse = -1;
    SplitHostPort(CfgText(Config::eConfigurationServerInUse, L"0.0.0.0"), hostInUse, portInUse);
    Utils::CAccount account = MakeAccount();
    // The last user is kept in the reduced form the account carries, and compared in that form.
    const bool sameServer = hostInUse == address && portInUse == port && account.m_strLoginName == m_sLastUser;
    if (!sameServer) {
        if (m_pAdaptor == nullptr)
            return false;
        const Utils::CStringW model = ModelCode(CfgText(Config::ePhoneModelIdentifierShortCode));
        bool https = false;
        if (scheme >= 0)
            https = scheme == 1;
        else if (secureMode == 2)
            https = Cfg() != nullptr && Cfg()->GetPersistentIntParameter(Config::eSipSignalTransportType, 1) == kTransportTls;
        else
            https = secureMode == 1;
        const eReturnCode result = m_pAdaptor->Initialize(
            account, address, port, https, CfgInt(Config::eRDSInitialRetryAttempts, 15),
            CfgInt(Config::eRDSInitialRetryTime, 2), CfgInt(Config::eRDSMaxRetryTime, 600),
            Cfg() != nullptr ? Cfg()->GetLogDirectory() : Utils::CStringW(),
            Config::CConfigurationManager::GetApplicationTitleAndVersion(),
            Config::CConfigurationManager::GetApplicationTitle(), model, CfgInt(Config::eGroupAllocation, 0));
        if (result != eRC_SUCCESS) {
            Log().Error(kLogCategory, L"RDX adaptor failed to initialize\n");
            return false;
        }
        Utils::CStringW inUse;
        inUse.Format(L"%ls:%d", static_cast<const wchar_t*>(address), port);
        if (Cfg() != nullptr)
            Cfg()->SetParameter(Config::eConfigurationServerInUse, inUse);
        m_sLastUser = account.m_strLoginName;
    }
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetContactCacheLoadRequired(true);
    Msg::CRemoteDataDownloadRequest request;
    request.sourceQueueId = m_nReplyQueue;
    if (withHomeServer)
        request.type.Add(L"HomeServer");
    for (const wchar_t* type : {L"ServerCapabilities", L"AccessControlList", L"EndpointInfo"})
        request.type.Add(type);
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&request, 0);
    return true;
}

void CRDXDataManager::InitializeOnStandby()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (Cfg() == nullptr || !Cfg()->GetBoolParameter(Config::eDiscoverKelvaneEnvironment, false) || m_pAdaptor == nullptr)
        return;
    m_pAdaptor->InitializeOnStandby(MakeAccount());
}

void CRDXDataManager::OnConfigurationEvent(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (message->messageType == kTypeHomeServerUpdated)
        OnHomeServerEvent(dynamic_cast<Msg::CHomeServerUpdatedEvent*>(message));
    else if (message->messageType == kTypeRemoteDataDownloadEnded)
        OnRemoteDataDownloadEndedEvent(dynamic_cast<Msg::CRemoteDataDownloadEndedEvent*>(message));
}

void CRDXDataManager::OnHomeServerEvent(Msg::CHomeServerUpdatedEvent* event)
{
    if (event == nullptr)
        return;
    if (event->statusCode != 0) {
        Log().Error(kLogCategory, L"OnHomeServerEvent(): Remote endpoint configuration info (HOME_SERVER) can't be "
                                  L"downloaded. Unable to proceed with registration.\n");
        return;
    }
    if (event->rdxServerAddress.IsEmpty())
        return;
    Utils::CStringW hostInUse;
    int portInUse = -1;
    SplitHostPort(CfgText(Config::eConfigurationServerInUse, L"0.0.0.0"), hostInUse, portInUse);
    if (event->rdxServerAddress != hostInUse || portInUse != kDefaultPort)
        StartRDXDataDownload(event->rdxServerAddress, kDefaultPort, false, m_nScheme);
}

void CRDXDataManager::OnRemoteDataDownloadEndedEvent(Msg::CRemoteDataDownloadEndedEvent* event)
{
    if (event != nullptr && event->type == L"EndpointInfo" && event->statusCode == 0 && m_pAdaptor != nullptr)
        m_pAdaptor->BeginSetTerminalInfo();
}

void CRDXDataManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (message->messageCategory == Msg::ctTIMER) {
        if (message->messageType == kPollingTimerId) {
            Msg::CRefreshContactsEvent refresh;
            if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
                bus->PutMessage(&refresh, 0);
        }
        return;
    }
    switch (message->messageType) {
    case kTypeSignalingServiceStatus:
        if (auto* status = dynamic_cast<Msg::CSignalingServiceStatusEvent*>(message); status != nullptr && m_pAdaptor) {
            m_pAdaptor->SetPrimary(status->primary);
            if (status->status == Msg::eSERVICE_AVAILABILITY_STATUS_AVAILABLE)
                m_pAdaptor->SetServiceAvailabilityStatus(true);
            else if (status->status != Msg::eSERVICE_AVAILABILITY_STATUS_PROBATION)
                m_pAdaptor->SetServiceAvailabilityStatus(false);
        }
        break;
    case kTypeRemoteDataDownloadRequest:
        ProcessRemoteDataDownloadRequest(dynamic_cast<Msg::CRemoteDataDownloadRequest*>(message));
        break;
    case kTypeVolumeUpdated: ProcessVolumeUpdatedEvent(dynamic_cast<Msg::CVolumeUpdatedEvent*>(message)); break;
    case kTypeClearPhoneHistory:
        if (auto* clear = dynamic_cast<Msg::CClearPhoneHistoryRequest*>(message); clear != nullptr && m_pAdaptor)
            m_pAdaptor->SetPushClearAllContacts(clear->contactsHistory);
        break;
    case kTypeContactCacheFull:
        m_PollingTimer.Post();
        if (m_pAdaptor != nullptr)
            m_pAdaptor->OnRDXTimerRunning(true);
        break;
    case kTypeRDXCacheTimer:
        if (auto* timer = dynamic_cast<Msg::CRDXCacheTimerEvent*>(message)) {
            const bool stopped = timer->timerState == Msg::eTIMER_STATE_STOPPED;
            if (stopped)
                m_PollingTimer.Cancel();
            else
                m_PollingTimer.Post(); // restarts the period from now
            if (m_pAdaptor != nullptr)
                m_pAdaptor->OnRDXTimerRunning(!stopped);
        }
        break;
    case kTypeSignalNetworkError:
    case kTypeSignalFastResponse: CloseExistingHTTPConnection(); break;
    default: break;
    }
}

void CRDXDataManager::ProcessRemoteDataDownloadRequest(Msg::CRemoteDataDownloadRequest* request)
{
    if (request == nullptr)
        return;
    bool answered = false;
    for (unsigned int i = 0; i < request->type.GetSize(); ++i) {
        const Utils::CStringW& type = request->type[i];
        IProfileServerAdaptor* adaptor = m_pAdaptor;
        if (type == L"HomeServer") {
            if (adaptor != nullptr)
                adaptor->BeginGetHomeServer();
            answered = true;
        } else if (type == L"EndpointInfo") {
            if (adaptor != nullptr)
                adaptor->BeginUpdateEndpointConfiguration();
            answered = true;
        } else if (type == L"ServerCapabilities") {
            if (adaptor != nullptr)
                adaptor->BeginUpdateServerInfo();
            answered = true;
        } else if (type == L"AccessControlList") {
            if (adaptor != nullptr)
                adaptor->BeginUpdateAccessControlList();
            answered = true;
        } else if (type == L"MaintenanceData") {
            if (adaptor != nullptr)
                adaptor->BeginGetMaintenanceData();
        } else if (type == L"ContactsList") {
            if (adaptor != nullptr)
                adaptor->OnContactListUpdated();
            answered = true;
        }
    }
    if (answered) {
        Msg::CRemoteDataDownloadResponse response;
        response.statusCode = 0;
        SendResponse(request, &response);
    }
}

void CRDXDataManager::ProcessVolumeUpdatedEvent(Msg::CVolumeUpdatedEvent* event)
{
    if (event == nullptr || m_pAdaptor == nullptr)
        return;
    const auto* base = dynamic_cast<const IBaseAdaptor*>(m_pAdaptor);
    if (base == nullptr || !base->IsAdaptorInitialized())
        return;
    if (event->deviceType == L"playback") {
        if (event->deviceName == L"handset")
            m_pAdaptor->SetReceiverVolumeSettings(event->volume);
        else if (event->deviceName == L"speaker")
            m_pAdaptor->SetSpeakerVolumeSettings(event->volume);
    } else if (event->deviceType == L"ringer") {
        m_pAdaptor->SetRingerVolumeSettings(event->volume);
    }
}

void CRDXDataManager::SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response)
{
    if (request == nullptr || response == nullptr)
        return;
    response->PrepareResponse(request);
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutResponse(response);
}

void CRDXDataManager::CloseExistingHTTPConnection()
{
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->CloseHttpConnection();
}

} // namespace Control
