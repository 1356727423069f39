// Set-up and lifecycle of the profile-server adaptor: construction, Initialize and its standby
// form, Terminate, the SOAP trace log, the report to base-data observers and the small setters.

#include "adaptor/data/rdx/RDXDataAdaptor.h"


#include <chrono>
#include <thread>

#include "core/Dir.h"
#include "core/File.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationManager.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
constexpr int kThreadPriority = 210;
constexpr int kThreadStackSize = 50000;
constexpr int kThreadEndWaitMs = 5000;
} // namespace

CRDXDataAdaptor::CRDXDataAdaptor() : IConfigDataAdaptor(L"rdx", eRDX, false, false, false)
{
    m_pSOAPInterface = new CSOAPInterface();
    m_bOwnsSOAPInterface = true;
    Construct();
}

CRDXDataAdaptor::CRDXDataAdaptor(IBaseSOAPInterface* soap) : IConfigDataAdaptor(L"rdx", eRDX, false, false, false)
{
    m_pSOAPInterface = soap;
    m_bOwnsSOAPInterface = false;
    Construct();
}

void CRDXDataAdaptor::Construct()
{
    m_bAuthenticationRequired = true;
    categoryMask = 16;
    acceptAnySource = true;
    m_pUpdateThread = new Utils::CThread();
}

CRDXDataAdaptor::~CRDXDataAdaptor()
{
    Terminate();
    // The thread may have outlived Terminate's bounded wait; it uses this object until it returns.
    JoinUpdateThread();
    if (m_bOwnsSOAPInterface)
        delete m_pSOAPInterface;
    m_pSOAPInterface = nullptr;
    m_pUpdateThread->Release();
    m_pUpdateThread = nullptr;
}

void CRDXDataAdaptor::JoinUpdateThread()
{
    while (m_pUpdateThread->IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

Utils::CStringW CRDXDataAdaptor::SafePathComponent(Utils::CStringW const& name)
{
    if (name.IsEmpty())
        return L"%00";
    // "." and ".." would name this folder or its parent; the escapes below keep the mapping
    // one-to-one, so two user names never share a folder.
    if (name == L".")
        return L"%2E";
    if (name == L"..")
        return L"%2E%2E";
    Utils::CStringW out;
    for (int i = 0; i < name.GetLength(); ++i) {
        const wchar_t c = name.GetBuffer()[i];
        if (c == L'/')
            out += L"%2F";
        else if (c == L'%')
            out += L"%25";
        else if (c == L'\0')
            out += L"%00";
        else
            out += c;
    }
    return out;
}

Utils::CStringW CRDXDataAdaptor::GetUserCacheFolder() const
{
    Utils::CSyncAutoLock guard(m_stateLock);
    Utils::CStringW path = m_strCachePath;
    if (!path.IsEmpty() && !path.EndsWith(L"/"))
        path += L"/";
    return path + SafePathComponent(m_account.m_strUserName);
}

namespace {
// Creates the user's cache folder, and the data folder above it when missing, readable by the
// owner only (parents included).
void MakeCacheFolder(Utils::CStringW const& folder)
{
    const Utils::CStringA bytes = Utils::UnicodeToUTF8(folder.GetBuffer());
    if (!Config::EnsurePrivateFolder(bytes.GetBuffer(), true))
        Log().Error(kLogCategory, L"Unable to create the cache folder %ls.\n", folder.GetBuffer());
}
} // namespace

eReturnCode CRDXDataAdaptor::Initialize(Utils::CAccount const& account, Utils::CStringW const& server, int port,
                                        bool https, int retryAttempts, int initialRetryTime, int maxRetryTime,
                                        Utils::CStringW, Utils::CStringW userAgent, Utils::CStringW applicationTitle,
                                        Utils::CStringW phoneModel, int group)
{
    m_bAdaptorInitialized = false;
    m_bStandby = false;
    Utils::CSyncAutoLock guard(m_lock);

    const int first = initialRetryTime < 0 ? 1 : initialRetryTime;
    const int longest = maxRetryTime < 0 ? 1 : maxRetryTime;
    m_nRetryAttempts = retryAttempts < 0 ? 1 : retryAttempts;
    m_nInitialRetryTime = first;
    m_nMaxRetryTime = longest < first ? first : longest;

    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    InitializeRDXMessageLogger();
    if (config->GetBoolParameter(Config::eDebugEnabled, false))
        StartRDXMessageLogging();

    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_nRingerVolume = m_nReceiverVolume = m_nSpeakerVolume = m_nRingerCadence = -1;
    }
    m_nNextContactId = 1;
    m_contactMap.RemoveAll();
    m_contactCache.contactrequest.RemoveAll();
    m_bContactCacheFileMerged = false;
    m_oneTouchButtonMap.RemoveAll();
    m_bDeviceDataLoaded = false;
    m_bVolumeSettingsKnown = false;

    Log().DebugH(kLogCategory, L"Initialize(server= %ls, username= %ls).\n", server.GetBuffer(),
                 account.m_strUserName.GetBuffer());
    const Utils::CStringW url = GetServiceURL(server, port);
    const Utils::CStringW ns = GetRDXNamespace();
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_strCachePath = config->GetApplicationDataPath();
        m_strServer = server;
        m_account = account;
        m_strApplicationTitle = applicationTitle;
        m_strPhoneModel = phoneModel;
        m_nGroup = group;
        m_strApplicationTitle.Replace(L"Kelvane", L"");
        m_strApplicationTitle.Trim();
    }
    Log().Debug(kLogCategory, L"Initialize(cache path= %ls\n", m_strCachePath.GetBuffer());
    MakeCacheFolder(GetUserCacheFolder());
    RemoveStaleTemporaries(GetUserCacheFolder());
    Log().Debug(kLogCategory,
                L"Initialize:\n\tservice URL= %ls,\n\tservice name= %ls,\n\tservice port= %ls,\n\tnamespace= %ls.\n",
                url.GetBuffer(), GetServiceName().GetBuffer(), GetServicePort().GetBuffer(), ns.GetBuffer());

    if (m_pSOAPInterface == nullptr) {
        SendInitStatus(kRC_NoInterface);
        return kRC_NoInterface;
    }
    m_pSOAPInterface->SetUserAgent(userAgent);
    m_pSOAPInterface->SetUseHTTPS(https);
    if (auto* own = dynamic_cast<CSOAPInterface*>(m_pSOAPInterface)) {
        own->SetExecuteTimeouts(m_nConnectTimeout, m_nTransferTimeout);
        // A cancel left by the last Terminate must not stop the first exchange of this run.
        if (own->GetHTTPInterface() != nullptr)
            own->GetHTTPInterface()->CancelRequest(false);
    }
    if (m_pSOAPInterface->Init(ns, url, account.m_strLoginName, account.m_strPassword) != eSOAP_OK) {
        Log().Error(kLogCategory, L"SOAP interface failed to initialize\n");
        SendInitStatus(kRC_NoInterface);
        return kRC_NoInterface;
    }
    auto status = std::make_shared<CSOAPInterface>();
    status->SetUserAgent(userAgent);
    status->SetUseHTTPS(https);
    status->SetExecuteTimeouts(m_nStatusReportTimeout, m_nStatusReportTimeout);
    status->SetLogger(&m_messageLogger);
    if (status->Init(ns, url, account.m_strLoginName, account.m_strPassword) != eSOAP_OK)
        status.reset();
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_pStatusSOAPInterface = status;
    }

    includedParameters.RemoveAll();
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_strServerVersion = L"4.0";
    }
    m_bDeviceDataSupported = true;
    m_bAdaptorWritable = true;
    m_bTerminalInfoSupported = false;

    if (!m_pUpdateThread->IsRunning()) {
        m_bStopUpdateThread = false;
        if (m_pUpdateThread->Start(L"tRDXUpdate", &CRDXDataAdaptor::UpdateThread, this, kThreadPriority,
                                   kThreadStackSize) != 0) {
            SendInitStatus(eRC_FAILED);
            return eRC_FAILED;
        }
    }
    Log().DebugH(kLogCategory, L"m_bAdaptorInitialized= true.\n");
    m_bAdaptorInitialized = true;

    if (m_bRemoveCachedResponsesPending) {
        Log().Debug(kLogCategory, L"Processing pending RemoveCachedResponses(%ls)\n",
                    m_strRemoveCachedResponsesUser.GetBuffer());
        RemoveCachedResponses(m_strRemoveCachedResponsesUser);
        m_bRemoveCachedResponsesPending = false;
        m_strRemoveCachedResponsesUser.Empty();
    }
    SendInitStatus(eRC_SUCCESS);
    return eRC_SUCCESS;
}

eReturnCode CRDXDataAdaptor::InitializeOnStandby(Utils::CAccount const& account)
{
    m_bStandby = true;
    m_bAdaptorInitialized = true;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_account = account;
        m_strCachePath = Config::CConfigurationManager::Instance()->GetApplicationDataPath();
    }
    const Utils::CStringW folder = GetUserCacheFolder();
    Log().DebugH(kLogCategory, L"InitializeOnStandby(): cache directory= %ls.\n", folder.GetBuffer());
    MakeCacheFolder(folder);
    return eRC_SUCCESS;
}

eReturnCode CRDXDataAdaptor::Terminate()
{
    Log().DebugH(kLogCategory, L"Terminate().\n");
    // Cleared first: a retry wait sees it within a tenth of a second, and a request about to
    // start sees it before it goes out (SendWith checks it after raising the in-progress flag).
    m_bAdaptorInitialized = false;
    m_bStopUpdateThread = true;
    CloseHttpConnection();
    if (m_pUpdateThread->IsRunning() && !m_pUpdateThread->IsCurrentThread()) {
        m_pUpdateThread->End(kThreadEndWaitMs);
        JoinUpdateThread();
    }
    StopRDXMessageLogging();
    ResetVolumeSettings();
    Utils::CSyncAutoLock state(m_stateLock);
    m_strServerVersion.Empty();
    return eRC_SUCCESS;
}

void CRDXDataAdaptor::AddBaseDataObserver(IBaseDataObserver* observer)
{
    if (observer == nullptr)
        return;
    Utils::CSyncAutoLock guard(m_baseDataObservers.Lock());
    for (unsigned int i = 0; i < m_baseDataObservers.GetSize(); ++i)
        if (m_baseDataObservers[i] == observer)
            return;
    m_baseDataObservers.Add(observer);
}

void CRDXDataAdaptor::RemoveBaseDataObserver(IBaseDataObserver* observer)
{
    Utils::CSyncAutoLock guard(m_baseDataObservers.Lock());
    for (unsigned int i = 0; i < m_baseDataObservers.GetSize(); ++i)
        if (m_baseDataObservers[i] == observer) {
            m_baseDataObservers.RemoveAt(i);
            return;
        }
}

void CRDXDataAdaptor::SendInitStatus(eReturnCode code)
{
    Utils::CSyncAutoLock guard(m_baseDataObservers.Lock());
    for (unsigned int i = 0; i < m_baseDataObservers.GetSize(); ++i)
        m_baseDataObservers[i]->OnDataAdaptorInitialized(code, CAdaptorInfo(this));
}

bool CRDXDataAdaptor::InitializeRDXMessageLogger()
{
    Utils::CStringW folder = Config::CConfigurationManager::Instance()->GetLogDirectory();
    if (!folder.IsEmpty() && !folder.EndsWith(L"/"))
        folder += L"/";
    // Normally the endpoint's log start has made the folder; the adaptor does not rely on it.
    if (!folder.IsEmpty())
        Config::EnsurePrivateFolder(Utils::UnicodeToUTF8(folder.GetBuffer()).GetBuffer());
    m_messageLogger.SetFileName(folder + L"RDXMessages.txt", kMessageLogLimit);
    m_messageLogger.LoadSecretNames();
    const bool saved = m_messageLogger.Backup();
    m_pSOAPInterface != nullptr ? m_pSOAPInterface->SetLogger(&m_messageLogger) : void();
    return saved;
}

bool CRDXDataAdaptor::StartRDXMessageLogging() { return m_messageLogger.Start(); }
bool CRDXDataAdaptor::BackupRDXMessageLogs() { return m_messageLogger.Backup(); }
bool CRDXDataAdaptor::StopRDXMessageLogging() { return m_messageLogger.End(); }

void CRDXDataAdaptor::RemoveCachedResponses(Utils::CStringW const& user)
{
    if (IsAdaptorInitialized()) {
        Utils::CStringW path;
        {
            Utils::CSyncAutoLock state(m_stateLock);
            path = m_strCachePath;
        }
        if (!path.IsEmpty() && !path.EndsWith(L"/"))
            path += L"/";
        Log().Debug(kLogCategory, L"RemoveCachedResponses(cache path= %ls  user= %ls\n", path.GetBuffer(),
                    user.GetBuffer());
        // The same safe component as the folder: a user name cannot name anything outside it.
        const Utils::CStringW entry = path + SafePathComponent(user);
        if (Utils::CDir::Exists(entry))
            Utils::CDir::Remove(entry);
        else
            Utils::CFile::Remove(entry);
        return;
    }
    m_bRemoveCachedResponsesPending = true;
    m_strRemoveCachedResponsesUser = user;
    Log().Debug(kLogCategory, L"RemoveCachedResponses - RDX Adaptor not initialized\n");
}

void CRDXDataAdaptor::SetPrimary(bool primary)
{
    m_bPrimary = primary;
    m_updateEvent.Set();
}

void CRDXDataAdaptor::ResetVolumeSettings()
{
    Utils::CSyncAutoLock state(m_stateLock);
    m_nRingerVolume = m_nReceiverVolume = m_nSpeakerVolume = -1;
}

Utils::CStringW CRDXDataAdaptor::GetServiceURL(Utils::CStringW const& server, int port)
{
    Utils::CStringW url;
    if (port == 80)
        url.Format(L"http://%ls/axis/services/RDX", server.GetBuffer());
    else
        url.Format(L"http://%ls:%d/axis/services/RDX", server.GetBuffer(), port);
    return url;
}

Utils::CStringW CRDXDataAdaptor::GetRDXNamespace()
{
    return Utils::CStringW(L"http://") + m_strNamespaceHost + L"/service/ProfileManagement/112004";
}

void CRDXDataAdaptor::SetRequestTimeouts(int connectSeconds, int transferSeconds)
{
    m_nConnectTimeout = connectSeconds;
    m_nTransferTimeout = transferSeconds;
    if (auto* own = dynamic_cast<CSOAPInterface*>(m_pSOAPInterface))
        own->SetExecuteTimeouts(connectSeconds, transferSeconds);
}

std::shared_ptr<CSOAPInterface> CRDXDataAdaptor::StatusClient()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_pStatusSOAPInterface;
}

Utils::CStringW CRDXDataAdaptor::UserName() const
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_account.m_strUserName;
}

Utils::CStringW CRDXDataAdaptor::GetServerVersion()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_strServerVersion;
}

Utils::CStringW CRDXDataAdaptor::GetApplicationTitle()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_strApplicationTitle;
}

void CRDXDataAdaptor::GetVolumes(int& ringer, int& speaker, int& receiver, int& cadence)
{
    Utils::CSyncAutoLock state(m_stateLock);
    ringer = m_nRingerVolume;
    speaker = m_nSpeakerVolume;
    receiver = m_nReceiverVolume;
    cadence = m_nRingerCadence;
}

SetVolumeSettingsRequest CRDXDataAdaptor::GetPendingVolumeRequest()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_pendingVolumeRequest;
}

Utils::CArray<CRDXDataAdaptor::ProxyServerInfo> CRDXDataAdaptor::GetProxyServers()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_proxyServers;
}

Utils::CArray<Msg::CZTFFNUFeature> CRDXDataAdaptor::GetFNUFeatures()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_fnuFeatures;
}

} // namespace RDX
