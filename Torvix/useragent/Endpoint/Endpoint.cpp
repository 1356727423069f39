#include "Endpoint.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CertMgr.h"
#include "external/mediaengine_additions/SystemFilesManager.h"
#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "adaptor/http/httpcurl/CurlHTTPInterface.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UANetworkInterface.h"
#include "core/Address.h"
#include "core/Dir.h"
#include "core/Logger.h"
#include "core/Platform.h"
#include "core/TextConversion.h"
#include "core/Thread.h"
#include "core/net/AsyncConnector.h"
#include "core/net/TransportManager.h"
#include "manager/adaptor/AdaptorManager.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "manager/dial/DialingRulesMgr.h"
#include "manager/extapp/ExtAppManager.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/network/NetworkManager.h"
#include "manager/qos/QoSManager.h"
#include "config/resource/DeviceIdentity.h"
#include "config/resource/EmbeddedResourceAdaptor.h"
#include "config/resource/ResourceManager.h"
#include "manager/security/SecurityManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "useragent/SoundAdaptor/SoundHelper.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace {

constexpr int kUI = 57; // UI

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Configuration() { return Config::CConfigurationManager::Instance(); }

// What the main log's start-up reads, answered by the configuration.
class CConfigurationLogSettings : public Utils::ILogConfiguration {
public:
    Utils::CStringW GetLogDirectory() override { return Configuration()->GetLogDirectory(); }
    bool GetDebugEnabled() override { return Configuration()->GetBoolParameter(Config::eDebugEnabled, false); }
    int GetLocalLogLevel() override { return Configuration()->GetIntParameter(Config::eLocalLogLevel, -1); }
    Utils::CStringW GetLogCategoryList() override
    {
        return Configuration()->GetStringParameter(Config::eLogCategoryList, Utils::CStringW());
    }
};

// The log folder, ending with a separator.
Utils::CStringW LogFolder()
{
    Utils::CStringW folder = Configuration()->GetLogDirectory();
    if (folder.IsEmpty())
        folder = L"./";
    if (!folder.EndsWith(L"/"))
        folder += L"/";
    return folder;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Overwrites a secret's characters before the string lets its buffer go.
void Wipe(Utils::CStringW& secret)
{
    if (secret.GetBuffer() != nullptr && secret.GetLength() > 0)
        explicit_bzero(secret.GetBuffer(), static_cast<size_t>(secret.GetLength()) * sizeof(wchar_t));
    secret.Empty();
}

} // namespace

CEndpoint* CEndpoint::Instance()
{
    // Never destroyed at exit: the stop sequence frees what it holds while the bus still runs.
    static CEndpoint* endpoint = new CEndpoint();
    return endpoint;
}

Utils::CFileLogger& CEndpoint::LogAdaptor()
{
    // Kept to the end of the process: a thread still running at exit may write to it.
    static Utils::CFileLogger* adaptor = new Utils::CFileLogger();
    return *adaptor;
}

CEndpoint::CEndpoint() = default;

CEndpoint::~CEndpoint()
{
    m_Listener.End();
    DestroyMediaManager();
    Wipe(m_StartupInfo.m_Password);
}

// ---- the service's face ---------------------------------------------------------------------

void CEndpoint::ClearApplicationData()
{
    Configuration()->ClearAllLocalData();
    cleanup_all_certs();
}

void CEndpoint::SetStartupInfo(const CStartupInfo& info)
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    Wipe(m_StartupInfo.m_Password);
    m_StartupInfo = info;
    m_bStartupInfoSet = true;
}

void CEndpoint::SetInstallationPath(const Utils::CStringW& path) { Configuration()->SetInstallationPath(path); }

void CEndpoint::SetSoundFolder(const std::string& folder) { SoundHelper::setProgramSoundFolder(folder); }

template <std::size_t N>
bool CEndpoint::RunSteps(const wchar_t* phase, const SStep (&steps)[N])
{
    for (const SStep& step : steps) {
        Log().Debug(kUI, L"CEndpoint::%ls : %ls\n", phase, step.name);
        if ((this->*step.call)())
            continue;
        if (step.failure != nullptr)
            Log().Error(kUI, step.failure);
        return false;
    }
    return true;
}

template <std::size_t N>
void CEndpoint::RunStopSteps(const SStopStep (&steps)[N])
{
    for (const SStopStep& step : steps) {
        Log().Debug(kUI, step.before);
        (this->*step.call)();
        if (step.after != nullptr)
            Log().Debug(kUI, step.after);
    }
}

bool CEndpoint::Initialize()
{
    static constexpr SStep kSteps[] = {
        {L"Platform set-up", &CEndpoint::InitializePlatform, nullptr},
        {L"Own MessageListener", &CEndpoint::RunOwnListener, nullptr},
        {L"Installation and data paths", &CEndpoint::ApplyDataPath, nullptr},
        {L"HTTP client", &CEndpoint::InstallHttpClient, nullptr},
        {L"Adaptor Manager", &CEndpoint::InitializeAdaptorManager, L"CEndpoint::Initialize(): - Adaptor Manager not initialized.\n"},
        {L"Configuration Manager", &CEndpoint::InitializeConfiguration, L"CEndpoint::Initialize(): - Configuration Manager not initialized.\n"},
        {L"Media Manager instantiation", &CEndpoint::InitializeMediaLayer, L"CEndpoint::Initialize(): - Unable to instantiate Media Manager.\n"},
        {L"Log settings", &CEndpoint::ApplyLogSettings, nullptr},
        {L"Media engine folders", &CEndpoint::SetEngineFolders, nullptr},
        {L"Torvix Logger", &CEndpoint::StartMainLogIfEnabled, L"CEndpoint::Start(): - Torvix Logger not initialized.\n"},
        {L"QoS Manager", &CEndpoint::InitializeQoS, L"CEndpoint::Initialize(): - QoS Manager not initialized.\n"},
        {L"Configuration overrides", &CEndpoint::OverrideConfigurationManagerSettingsIfNeeded, nullptr},
        {L"Account", &CEndpoint::ConfigureAccountIfNeeded, nullptr},
    };
    Log().Debug(kUI, L"CEndpoint::Initialize() Called.\n");
    if (!RunSteps(L"Initialize()", kSteps))
        return false;
    Log().Debug(kUI, L"CEndpoint::Initialize() Completed.\n");
    return true;
}

bool CEndpoint::Start()
{
    static constexpr SStep kSteps[] = {
        {L"AdaptorManager AssignAdaptors", &CEndpoint::AssignAdaptors, nullptr},
        {L"Contact Manager", &CEndpoint::InitializeContacts, L"CEndpoint::Start(): - Contact Manager not initialized.\n"},
        {L"Network Manager", &CEndpoint::InitializeNetwork, L"CEndpoint::Start(): - Network Manager not initialized.\n"},
        {L"Media Manager", &CEndpoint::InitializeMediaManager, L"CEndpoint::Start(): - Media Manager not initialized.\n"},
        {L"Audio RTP port", &CEndpoint::OverrideAudioRTPPort, nullptr},
        {L"Security Manager", &CEndpoint::InitializeSecurity, L"CEndpoint::Start(): - Security Manager not initialized.\n"},
        {L"Network start-up", &CEndpoint::StartNetwork, nullptr},
    };
    Log().Debug(kUI, L"CEndpoint::Start() Invoked.\n");
    if (!RunSteps(L"Start()", kSteps))
        return false;
    Log().Debug(kUI, L"CEndpoint::Start() Completed.\n");
    Utils::CThread::LogActiveThreadCount();
    return true;
}

bool CEndpoint::CompleteInitialization()
{
    static constexpr SStep kSteps[] = {
        {L"Configuration completion", &CEndpoint::CompleteConfiguration, nullptr},
        {L"QoS media source", &CEndpoint::HandMediaToQoS, nullptr},
        {L"Transport Manager", &CEndpoint::StartTransport, nullptr},
        {L"Certificates", &CEndpoint::ProcessCertificates, L"CEndpoint::CompleteInitialization() : Certificates not processed.\n"},
        {L"Master Signaling Manager", &CEndpoint::StartSignaling, L"CEndpoint::CompleteInitialization() : Master Signaling Manager not initialized.\n"},
    };
    Log().Debug(kUI, L"CEndpoint::CompleteInitialization() : Invoked.\n");
    if (!RunSteps(L"CompleteInitialization()", kSteps))
        return false;
    SendStartupStatusEvent(L"started");
    Log().Debug(kUI, L"CEndpoint::CompleteInitialization() : Completed.\n");
    return true;
}

// ---- steps of Initialize --------------------------------------------------------------------

namespace {

// The PEM texts of the built-in trusted roots, as compiled into the program.
std::vector<std::string> BuiltInRootTexts()
{
    std::vector<std::string> texts;
    std::size_t count = 0;
    const Control::SEmbeddedFile* files = Control::GetEmbeddedFiles(count);
    constexpr std::string_view kScheme = "res://";
    for (const char* address : SecurityUtils::CSecurityUtils::BuiltInRootAddresses()) {
        const std::string_view url(address);
        if (url.substr(0, kScheme.size()) != kScheme)
            continue;
        const std::string_view path = url.substr(kScheme.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (path == files[i].path)
                texts.emplace_back(reinterpret_cast<const char*>(files[i].data), files[i].length);
        }
    }
    return texts;
}

} // namespace

bool CEndpoint::InitializePlatform()
{
    // After a stop in the same process the dialling rules were ended for good; this start has its own.
    Control::CDialingRulesMgr::Reopen();
    // The TLS library gets ready beside the steps up to the security manager, which needs it, and
    // decodes the certificates that the manager's first context takes, in the order it reads them:
    // the device's own, when stored by an earlier start (then its key is read, while the thread
    // goes on), and the built-in trusted roots.
    std::vector<std::string> certificates;
    std::string device;
    if (Control::CDeviceIdentity::ReadCertificate(device))
        certificates.push_back(std::move(device));
    for (std::string& root : BuiltInRootTexts())
        certificates.push_back(std::move(root));
    SecurityUtils::CSecureNetIf::PrepareLibrary(std::move(certificates));
    return CPlatform::Init();
}

bool CEndpoint::RunOwnListener()
{
    Utils::CArray<int> categories;
    categories.Add(Msg::ctCONFIG);
    categories.Add(Msg::ctNET);
    categories.Add(Msg::ctREG);
    m_Listener.SetMessageCategories(categories);
    m_Listener.SetObserver(this);
    m_Listener.SetName(L"tEndpoint");
    m_Listener.SetPriority(kListenerPriority);
    m_Listener.SetStackSize(Utils::CThread::kDefaultStackSize);
    // Its result is not a reason to stop: without it only the completion is missing.
    m_Listener.Run();
    return true;
}

bool CEndpoint::ApplyDataPath()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (m_bStartupInfoSet && !m_StartupInfo.m_DataPath.IsEmpty()) {
        Configuration()->SetInstallationPath(m_StartupInfo.m_DataPath);
        Configuration()->SetApplicationDataPath(m_StartupInfo.m_DataPath);
    }
    return true;
}

bool CEndpoint::InstallHttpClient()
{
    // The resource fetch and the certificate downloads take their client from here on.
    CHTTPInterface::Install();
    return true;
}

bool CEndpoint::InitializeAdaptorManager() { return Control::CAdaptorManager::Instance()->Initialize(); }

bool CEndpoint::InitializeConfiguration() { return Configuration()->Initialize(); }

bool CEndpoint::InitializeMediaLayer() { return InstantiateMediaManager(); }

bool CEndpoint::ApplyLogSettings()
{
    ApplyCurrentLogSettings();
    return true;
}

bool CEndpoint::SetEngineFolders()
{
    const Utils::CStringA data = Utils::UnicodeToUTF8(Configuration()->GetApplicationDataPath().GetBuffer());
    const Utils::CStringA logs = Utils::UnicodeToUTF8(LogFolder().GetBuffer());
    webrtc::SystemFilesManager::SetFolders(data.GetBuffer() != nullptr ? data.GetBuffer() : "",
                                           logs.GetBuffer() != nullptr ? logs.GetBuffer() : "");
    return true;
}

bool CEndpoint::StartMainLogIfEnabled() { return !DebugEnabled() || StartTorvixLogger(); }

bool CEndpoint::InitializeQoS() { return CQoSManager::Instance()->Initialize(); }

bool CEndpoint::OverrideConfigurationManagerSettingsIfNeeded()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (!m_bStartupInfoSet)
        return true;
    if (m_StartupInfo.m_nXMLListenPort != -1)
        Configuration()->SetOverridingXMLListenPort(m_StartupInfo.m_nXMLListenPort);
    if (m_StartupInfo.m_nUASListenPort != -1)
        Configuration()->SetOverridingUASListenPort(m_StartupInfo.m_nUASListenPort);
    if (m_StartupInfo.m_bDisableAutoLogin)
        Configuration()->SetOverridingAutoLogin(false);
    return true;
}

bool CEndpoint::ConfigureAccountIfNeeded()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (!m_bStartupInfoSet || m_StartupInfo.m_UserName.IsEmpty())
        return true;
    Utils::CAccount account;
    account.m_strUserName = m_StartupInfo.m_UserName;
    if (!m_StartupInfo.m_Password.IsEmpty())
        account.m_strPassword = m_StartupInfo.m_Password;
    Configuration()->SetOverridingCredentials(account);
    // The configuration holds the one copy from here on.
    Wipe(account.m_strPassword);
    Wipe(m_StartupInfo.m_Password);
    return true;
}

// ---- steps of Start -------------------------------------------------------------------------

bool CEndpoint::AssignAdaptors()
{
    if (Control::CAdaptorManager::Instance()->AssignAdaptors())
        return true;
    Log().Error(kUI, L"CEndpoint::Start(): - AdaptorManager AssignAdaptors failed.\n");
    Network::CNetworkManager::Instance()->Terminate();
    return false;
}

bool CEndpoint::InitializeContacts() { return Contacts::CContactManager::Instance()->Initialize(); }

bool CEndpoint::InitializeNetwork() { return Network::CNetworkManager::Instance()->Initialize(); }

bool CEndpoint::InitializeMediaManager()
{
    Media::CMediaManager* media = GetMediaManager();
    return media != nullptr && media->Initialize() == 0;
}

bool CEndpoint::OverrideAudioRTPPort()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (m_StartupInfo.m_nAudioRTPPort != -1)
        GetMediaManager()->SetOverridingRTPPort(m_StartupInfo.m_nAudioRTPPort, Utils::MEDIA_TYPE_AUDIO);
    return true;
}

bool CEndpoint::InitializeSecurity() { return SecurityUtils::CSecurityManager::Instance()->Initialize(); }

bool CEndpoint::StartNetwork()
{
    // Its start-up thread announces "ready", which completes the start on the listener thread.
    Network::CNetworkManager::Instance()->Start();
    return true;
}

// ---- the listener and the completion --------------------------------------------------------

void CEndpoint::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr || message->messageCategory == Msg::ctTIMER)
        return;
    if (dynamic_cast<Msg::CLoginStatusEvent*>(message) != nullptr) {
        Log().Debug(kUI, L"CEndpoint::OnMessageReceived: received eMSG_LOGIN_STATUS_EVENT, updated\n");
        return;
    }
    if (auto* status = dynamic_cast<Msg::CNetworkStatusEvent*>(message)) {
        if (status->type == L"ready") {
            Log().Debug(kUI, L"CEndpoint::OnMessageReceived: received eMSG_NETWORK_STATUS_EVENT, ready\n");
            // Every "ready" gives one "started", also when the completion failed.
            if (!CompleteInitialization())
                SendStartupStatusEvent(L"started");
            UpdateLoggingStatus();
        } else if (status->type == L"updated") {
            Log().Debug(kUI, L"CEndpoint::OnMessageReceived: received eMSG_NETWORK_STATUS_EVENT, updated\n");
        }
        return;
    }
    if (auto* updated = dynamic_cast<Msg::CConfigurationUpdatedEvent*>(message)) {
        if (updated->type == L"Log" && updated->param == Config::eDebugEnabled)
            UpdateLoggingStatus();
    }
}

void CEndpoint::SendStartupStatusEvent(const wchar_t* status)
{
    Msg::CStartupStatusEvent event;
    event.status = status;
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

bool CEndpoint::CompleteConfiguration()
{
    Configuration()->CompleteInitialization();
    Configuration()->ConfigDone();
    return true;
}

bool CEndpoint::HandMediaToQoS()
{
    CQoSManager::Instance()->SetMediaManager(GetMediaManager());
    return true;
}

bool CEndpoint::StartTransport()
{
    // The connector's outcomes reach the bus (and the signalling managers) through the poster.
    CSocketConnectionEventPoster::Install();
    Utils::CTransportManager::Instance()->Initialize();
    return true;
}

bool CEndpoint::ProcessCertificates() { return SecurityUtils::CSecurityManager::Instance()->ProcessCertificates(); }

bool CEndpoint::StartSignaling()
{
    CNQSIPAdaptor::Install();
    Control::CMasterSignalingManager* master = Control::CMasterSignalingManager::Instance();
    master->SetProfileServerAdaptor(ProfileServerAdaptor());
    master->SetMediaManager(GetMediaManager());
    return master->Initialize();
}

RDX::CRDXDataAdaptor* CEndpoint::ProfileServerAdaptor()
{
    return dynamic_cast<RDX::CRDXDataAdaptor*>(Control::CAdaptorManager::Instance()->GetAdaptorByName(L"rdx"));
}

// ---- the debug logs -------------------------------------------------------------------------

bool CEndpoint::DebugEnabled() { return Configuration()->GetBoolParameter(Config::eDebugEnabled, false); }

CEndpoint::SLogState CEndpoint::GetLogState()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    return {m_bTorvixLoggerStarted, m_bWebRTCLoggerStarted, m_bRDXMessageLoggerStarted, m_bSIPMessageLoggerStarted};
}

void CEndpoint::ApplyCurrentLogSettings()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    Config::CConfigurationManager* config = Configuration();
    if (m_bStartupInfoSet && !m_StartupInfo.m_LogDirectory.IsEmpty())
        config->SetLogDirectory(m_StartupInfo.m_LogDirectory);
    Utils::CLogger& logger = Log();
    logger.SetDebugLogEnabled(config->GetBoolParameter(Config::eDebugEnabled, false));
    logger.SetLocalLogLevel(config->GetIntParameter(Config::eLocalLogLevel, -1));
    Utils::CStringW categories = config->GetStringParameter(Config::eLogCategoryList, Utils::CStringW());
    if (categories.IsEmpty())
        categories = L"ALL";
    logger.SetCategories(categories);
    logger.EnableTimestamping(true);
    // The sink takes the time settings and ignores them: its lines carry the local time.
    Utils::CFileLogger& sink = LogAdaptor();
    sink.SetMessagePrefix(config->GetStringParameter(Config::eOffsetToGmtTime, Utils::CStringW()));
    sink.SetNetOffset();
}

bool CEndpoint::StartTorvixLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (m_bTorvixLoggerStarted)
        return true;
    const Utils::CStringW folder = LogFolder();
    if (!Utils::CDir::Exists(folder) && !Utils::CDir::Create(folder, Utils::CFileLogger::kFolderMode))
        return false;
    CConfigurationLogSettings settings;
    m_bTorvixLoggerStarted = Utils::CFileLogger::StartEndpointLogging(LogAdaptor(), settings);
    if (m_bTorvixLoggerStarted)
        Log().Debug(kUI, L"CEndpoint::Start() Torvix Logging now enabled.\n");
    else {
        std::printf("ERROR: Logging cannot be started.\n");
        std::fflush(stdout);
    }
    return m_bTorvixLoggerStarted;
}

void CEndpoint::EndTorvixLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (!m_bTorvixLoggerStarted)
        return;
    Log().Debug(kUI, L"CEndpoint::EndTorvixLogger() : Called; Torvix logging will end.\n");
    Utils::CFileLogger::StopEndpointLogging();
    m_bTorvixLoggerStarted = false;
}

Media::CWebRTCVideoAdaptor* CEndpoint::EngineVideoAdaptor()
{
    Media::CMediaManager* media = GetMediaManager();
    if (media == nullptr || media->GetVideoManager() == nullptr)
        return nullptr;
    return dynamic_cast<Media::CWebRTCVideoAdaptor*>(media->GetVideoManager()->GetVideoAdaptor());
}

void CEndpoint::StartWebRTCLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (m_bWebRTCLoggerStarted)
        return;
    Media::CWebRTCVideoAdaptor* video = EngineVideoAdaptor();
    if (video == nullptr)
        return;
    const Utils::CStringW folder = LogFolder();
    {
        // Only to keep the previous run's trace in the backup folder.
        Utils::CFileLogger previous;
        previous.SetFileName(folder + kEngineTraceName, kLogSizeLimit);
        previous.Backup();
    }
    Utils::CArray<Utils::CStringW> categories;
    video->GetAvailableLoggingCategories(categories);
    video->SetLogPrefs(folder, Configuration()->GetIntParameter(Config::eLocalLogLevel, -1), categories);
    m_bWebRTCLoggerStarted = true;
}

void CEndpoint::EndWebRTCLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (!m_bWebRTCLoggerStarted)
        return;
    Media::CWebRTCVideoAdaptor* video = EngineVideoAdaptor();
    if (video == nullptr)
        return;
    video->SetLogPrefs(LogFolder(), Configuration()->GetIntParameter(Config::eLocalLogLevel, -1),
                       Utils::CArray<Utils::CStringW>());
    m_bWebRTCLoggerStarted = false;
}

void CEndpoint::StartRDXMessageLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (m_bRDXMessageLoggerStarted)
        return;
    RDX::CRDXDataAdaptor* rdx = ProfileServerAdaptor();
    if (rdx == nullptr)
        return;
    rdx->BackupRDXMessageLogs();
    rdx->StartRDXMessageLogging();
    m_bRDXMessageLoggerStarted = true;
}

void CEndpoint::EndRDXMessageLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (!m_bRDXMessageLoggerStarted)
        return;
    RDX::CRDXDataAdaptor* rdx = ProfileServerAdaptor();
    if (rdx == nullptr)
        return;
    rdx->StopRDXMessageLogging();
    m_bRDXMessageLoggerStarted = false;
}

void CEndpoint::StartSIPMessageLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    // Also when it runs already: the active line may have changed since.
    Control::CMasterSignalingManager* master = Control::CMasterSignalingManager::Instance();
    master->BackupSIPMessageLogs();
    master->StartSIPMessageLogging();
    m_bSIPMessageLoggerStarted = true;
}

void CEndpoint::EndSIPMessageLogger()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    if (!m_bSIPMessageLoggerStarted)
        return;
    Control::CMasterSignalingManager::Instance()->StopSIPMessageLogging();
    m_bSIPMessageLoggerStarted = false;
}

void CEndpoint::UpdateLoggingStatus()
{
    std::lock_guard<std::recursive_mutex> guard(m_LogLock);
    ApplyCurrentLogSettings();
    if (DebugEnabled()) {
        StartTorvixLogger();
        StartWebRTCLogger();
        StartRDXMessageLogger();
        StartSIPMessageLogger();
    } else {
        EndTorvixLogger();
        EndWebRTCLogger();
        EndRDXMessageLogger();
        EndSIPMessageLogger();
    }
}

// ---- the media layer ------------------------------------------------------------------------

bool CEndpoint::InstantiateMediaManager()
{
    if (GetMediaManager() != nullptr)
        return true;
    Media::IBaseAudioAdaptor* audio = nullptr;
    if (m_audioFactory) {
        audio = m_audioFactory();
    } else {
        auto* engine = m_engineSetup ? new CWebRTCAudioAdaptor(m_engineSetup) : new CWebRTCAudioAdaptor();
        engine->SetUserDefaults(m_userDefaults);
        audio = engine;
    }
    if (audio == nullptr || audio->Initialize() != 0) {
        Log().Error(kUI, L"CEndpoint::%ls: - Audio Adaptor initialized failed.\n", L"InstantiateMediaManager");
        // No manager took it over: it is ours to free.
        delete audio;
        return false;
    }
    // The video adaptor runs on the audio adaptor's voice engine.
    auto* video = new Media::CWebRTCVideoAdaptor();
    if (video->Initialize(audio) != 0) {
        Log().Error(kUI, L"CEndpoint::%ls: - Video Adaptor initialized failed.\n", L"InstantiateMediaManager");
        // Neither adaptor has an owner yet; the video one goes first, as it is bound to the other.
        delete video;
        delete audio;
        return false;
    }
    m_pMediaManager.store(new Media::CMediaManager(audio, video));
    return true;
}

void CEndpoint::DestroyMediaManager()
{
    // Its users have stopped: the listener first of all.
    Media::CMediaManager* media = m_pMediaManager.exchange(nullptr);
    if (media == nullptr)
        return;
    media->Terminate();
    delete media;
    Log().Debug(kUI, L"CEndpoint::DestroyMediaManager() : MediaManager destroyed.\n");
}

// ---- the stop sequence ----------------------------------------------------------------------

void CEndpoint::Terminate()
{
    const auto started = std::chrono::steady_clock::now();
    Log().Debug(kUI, L"CEndpoint::Terminate() : ---------- Started ----------\n");
    Shutdown();
    Destroy();
    Utils::CThread::LogActiveThreadCount();
    Log().Debug(kUI, L"CEndpoint::Terminate() : ---------- Completed (in %g seconds) ----------\n",
                SecondsSince(started));
    EndTorvixLogger();
}

void CEndpoint::Shutdown()
{
    // Each manager stops before what it uses: the lines before the security context their TLS
    // connections hold, and everything that reads the configuration while stopping before it.
    static constexpr SStopStep kSteps[] = {
        {&CEndpoint::EndOwnListener, L"CEndpoint::Shutdown() : Ending owned MessageListener...\n",
         L"CEndpoint::Shutdown() : Owned MessageListener ended.\n"},
        {&CEndpoint::TerminateSharedControl, L"CEndpoint::Shutdown() : Terminating Shared Control Manager...\n",
         L"CEndpoint::Shutdown() : Shared Control Manager was terminated.\n"},
        {&CEndpoint::TerminateMasterSignaling, L"CEndpoint::Shutdown() : Terminating Master Signaling Manager...\n",
         L"CEndpoint::Shutdown() : Master Signaling Manager was terminated.\n"},
        {&CEndpoint::TerminateSipTransport, L"CEndpoint::Shutdown() : Terminating SIP Network Interface...\n",
         L"CEndpoint::Shutdown() : SIP Network Interface was terminated.\n"},
        {&CEndpoint::TerminateContacts, L"CEndpoint::Shutdown() : Terminating Contact Manager...\n",
         L"CEndpoint::Shutdown() : Contact Manager was terminated.\n"},
        {&CEndpoint::TerminateQoS, L"CEndpoint::Shutdown() : Terminating QoS Manager...\n",
         L"CEndpoint::Shutdown() : QoS Manager was terminated.\n"},
        {&CEndpoint::TerminateMediaManager, L"CEndpoint::Shutdown() : Terminating Media Manager...\n",
         L"CEndpoint::Shutdown() : Media Manager was terminated.\n"},
        {&CEndpoint::TerminateDialingRulesManager, L"CEndpoint::Shutdown() : Terminating Dialing Rules Manager...\n",
         L"CEndpoint::Shutdown() : Dialing Rules Manager was terminated.\n"},
        {&CEndpoint::TerminateSecurity, L"CEndpoint::Shutdown() : Terminating Security Manager...\n",
         L"CEndpoint::Shutdown() : Security Manager was terminated.\n"},
        {&CEndpoint::TerminateNetwork, L"CEndpoint::Shutdown() : Terminating Network Manager...\n",
         L"CEndpoint::Shutdown() : Network Manager was terminated.\n"},
        {&CEndpoint::TerminateTransport, L"CEndpoint::Shutdown() : Terminating Transport Manager...\n",
         L"CEndpoint::Shutdown() : Transport Manager was terminated.\n"},
        {&CEndpoint::TerminateConfiguration, L"CEndpoint::Shutdown() : Terminating Configuration Manager...\n",
         L"CEndpoint::Shutdown() : Configuration Manager was terminated.\n"},
        {&CEndpoint::TerminateAdaptorManager, L"CEndpoint::Shutdown() : Terminating Adaptor Manager...\n",
         L"CEndpoint::Shutdown() : Adaptor Manager was terminated.\n"},
        {&CEndpoint::TerminateResources, L"CEndpoint::Shutdown() : Terminating Resource Manager...\n",
         L"CEndpoint::Shutdown() : Resource Manager was terminated.\n"},
        {&CEndpoint::TerminateHttpClient, L"CEndpoint::Shutdown() : Releasing the HTTP library...\n",
         L"CEndpoint::Shutdown() : HTTP library was released.\n"},
        {&CEndpoint::CleanupPlatform, L"CEndpoint::Shutdown() : Cleaning up the platform...\n",
         L"CEndpoint::Shutdown() : Platform was cleaned up.\n"},
    };
    const auto started = std::chrono::steady_clock::now();
    Log().Debug(kUI, L"CEndpoint::Shutdown() : ---------------- Invoked ----------------\n");
    {
        std::lock_guard<std::recursive_mutex> guard(m_LogLock);
        m_bStartupInfoSet = false;
    }
    RunStopSteps(kSteps);
    Log().Debug(kUI, L"CEndpoint::Shutdown() : ---------- Completed (in %g seconds) ----------\n",
                SecondsSince(started));
}

void CEndpoint::Destroy()
{
    static constexpr SStopStep kSteps[] = {
        // It logs its own end.
        {&CEndpoint::DestroyMediaManager, L"CEndpoint::Destroy() : Destroying MediaManager....\n", nullptr},
        {&CEndpoint::WaitForListenerThreads, L"CEndpoint::Destroy() : Waiting for listener threads....\n",
         L"CEndpoint::Destroy() : Listener threads ended.\n"},
        {&CEndpoint::DestroyExtApp, L"CEndpoint::Destroy() : Destroying ExtAppManager....\n",
         L"CEndpoint::Destroy() : ExtAppManager destroyed.\n"},
        {&CEndpoint::DestroyDialingRulesManager, L"CEndpoint::Destroy() : Destroying DialingRulesManager....\n",
         L"CEndpoint::Destroy() : DialingRulesManager destroyed.\n"},
        {&CEndpoint::DestroyContacts, L"CEndpoint::Destroy() : Destroying ContactManager....\n",
         L"CEndpoint::Destroy() : ContactManager destroyed.\n"},
        {&CEndpoint::DestroySecurity, L"CEndpoint::Destroy() : Destroying SecurityManager....\n",
         L"CEndpoint::Destroy() : SecurityManager destroyed.\n"},
        {&CEndpoint::DestroyQoS, L"CEndpoint::Destroy() : Destroying QoSManager....\n",
         L"CEndpoint::Destroy() : QoSManager destroyed.\n"},
        {&CEndpoint::DestroyResources, L"CEndpoint::Destroy() : Destroying ResourceManager....\n",
         L"CEndpoint::Destroy() : ResourceManager destroyed.\n"},
        {&CEndpoint::DestroyConfiguration, L"CEndpoint::Destroy() : Destroying ConfigurationManager....\n",
         L"CEndpoint::Destroy() : ConfigurationManager destroyed.\n"},
        {&CEndpoint::DestroyAdaptorManager, L"CEndpoint::Destroy() : Destroying AdaptorManager....\n",
         L"CEndpoint::Destroy() : AdaptorManager destroyed.\n"},
        {&CEndpoint::DestroyBus, L"CEndpoint::Destroy() : Destroying CoreMsgManager....\n",
         L"CEndpoint::Destroy() : CoreMsgManager destroyed.\n"},
    };
    const auto started = std::chrono::steady_clock::now();
    Log().Debug(kUI, L"CEndpoint::Destroy() : ---------- Invoked ----------\n");
    RunStopSteps(kSteps);
    Log().Debug(kUI, L"CEndpoint::Destroy() : ---------- Completed (in %g seconds) ----------\n",
                SecondsSince(started));
}

void CEndpoint::EndOwnListener() { m_Listener.End(); }

void CEndpoint::TerminateSharedControl()
{
    if (Control::ISharedControlManager* shared = Control::CMasterSignalingManager::Instance()->GetSharedControlManager())
        shared->Terminate(true);
}

void CEndpoint::TerminateMasterSignaling() { Control::CMasterSignalingManager::Instance()->Terminate(); }

void CEndpoint::TerminateSipTransport() { CUANetworkInterface::Instance()->Terminate(); }

void CEndpoint::TerminateContacts()
{
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    contacts->Terminate();
    // It lets go of the data adaptors before the adaptor manager deletes them.
    contacts->SetDataSource(nullptr, Utils::CStringW());
    contacts->RemoveAllDirectoryDataSources();
}

void CEndpoint::TerminateQoS() { CQoSManager::Instance()->Terminate(); }

void CEndpoint::TerminateMediaManager()
{
    if (Media::CMediaManager* media = GetMediaManager())
        media->Terminate();
}

void CEndpoint::TerminateDialingRulesManager()
{
    if (Control::CDialingRulesMgr::InstanceIfExists() == nullptr) {
        Log().Debug(kUI, L"CEndpoint::TerminateDialingRulesManager(): No Dialing Rules Manager.\n");
        return;
    }
    Control::CDialingRulesMgr::Terminate();
}

void CEndpoint::TerminateSecurity()
{
    SecurityUtils::CSecurityManager::Instance()->Terminate();
    // A start that failed before the security manager leaves the library's set-up to be joined.
    SecurityUtils::CSecureNetIf::AwaitLibrary();
}

void CEndpoint::TerminateNetwork() { Network::CNetworkManager::Instance()->Terminate(); }

void CEndpoint::TerminateTransport()
{
    // The connector's thread ends with the manager; nothing posts its outcomes afterwards.
    Utils::CTransportManager::Destroy();
    Utils::CAsyncConnector::SetEventSink(nullptr);
}

void CEndpoint::TerminateConfiguration() { Configuration()->Terminate(); }

void CEndpoint::TerminateAdaptorManager() { Control::CAdaptorManager::Instance()->Terminate(); }

void CEndpoint::TerminateResources() { Control::CResourceManager::Instance()->Terminate(); }

void CEndpoint::TerminateHttpClient() { CHTTPInterface::Terminate(); }

void CEndpoint::CleanupPlatform() { CPlatform::Cleanup(); }

void CEndpoint::WaitForListenerThreads() { CCoreMsgManager::WaitListenerThreadsExit(); }

void CEndpoint::DestroyExtApp() { CExtAppManager::Destroy(); }

void CEndpoint::DestroyDialingRulesManager()
{
    if (Control::CDialingRulesMgr::InstanceIfExists() != nullptr)
        Control::CDialingRulesMgr::Destroy();
}

void CEndpoint::DestroyContacts() { Contacts::CContactManager::Destroy(); }

void CEndpoint::DestroySecurity() { SecurityUtils::CSecurityManager::Destroy(); }

void CEndpoint::DestroyQoS() { CQoSManager::Destroy(); }

void CEndpoint::DestroyResources() { Control::CResourceManager::Destroy(); }

void CEndpoint::DestroyConfiguration() { Config::CConfigurationManager::Destroy(); }

void CEndpoint::DestroyAdaptorManager() { Control::CAdaptorManager::Destroy(); }

void CEndpoint::DestroyBus() { CCoreMsgManager::Destroy(); }
