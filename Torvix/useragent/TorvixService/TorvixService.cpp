#include "useragent/TorvixService/TorvixService.h"

#include <pthread.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/Address.h"
#include "core/File.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationCache.h"
#include "config/ConfigurationManager.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/MessageMapper/WJMessages.h"
#include "useragent/ServerSelectionManager.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"
#include "useragent/WJSIPServerConfigurationInteractor.h"

namespace {

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

std::string ToUtf8(const Utils::CStringW& text) { return CString::stringWithSCString(text); }

Utils::CStringW ToWide(const std::string& text) { return CString::CStringWithNSString(text).value_or(Utils::CStringW()); }

// One application write of a fixed value: booleans as "1" and "0", integers in decimal.
struct FixedWrite {
    int id;
    enum class Kind { Text, Int, Bool } kind;
    const wchar_t* text;
    int number;
};

void Apply(const FixedWrite& write)
{
    Config::CConfigurationManager& configuration = Configuration();
    switch (write.kind) {
    case FixedWrite::Kind::Text:
        configuration.SetParameter(write.id, Utils::CStringW(write.text));
        break;
    case FixedWrite::Kind::Int:
        configuration.SetParameter(write.id, write.number);
        break;
    case FixedWrite::Kind::Bool:
        configuration.SetParameter(write.id, write.number != 0);
        break;
    }
}

template <size_t N>
void ApplyAll(const FixedWrite (&writes)[N])
{
    for (const FixedWrite& write : writes)
        Apply(write);
}

using K = FixedWrite::Kind;

constexpr FixedWrite kAudioOptions[] = {
    {Config::eAudioCallEchoControlMode, K::Int, nullptr, 3},
    {Config::eAudioCallNoiseSuppMode, K::Int, nullptr, 4},
    {Config::eAudioAGCMode, K::Int, nullptr, 3},
};
constexpr FixedWrite kVideoOptions[] = {
    {Config::eEnableVideo, K::Bool, nullptr, 1},        {Config::eUserEnableVideo, K::Bool, nullptr, 1},
    {Config::eVideoAutoStart, K::Bool, nullptr, 1},     {Config::eVideoH264ProfileIOP, K::Int, nullptr, 64},
    {Config::eEnableH261, K::Bool, nullptr, 0},
};
constexpr FixedWrite kAudioCodecDefaults[] = {
    {Config::eEnableG729, K::Int, nullptr, 2},
};
constexpr FixedWrite kSignallingTimers[] = {
    {Config::eWaitForUnregistrationTimer, K::Int, nullptr, 4},
    {Config::eWaitForRegistrationTimer, K::Int, nullptr, 16},
    {Config::eControllerSearchInterval, K::Int, nullptr, 20},
};
// Written by setAccount after the server: the fixed ones (the voice-mail number is the account's).
// The profile server's scheme is left to its configured address (ConfigurationServerList) and to
// ConfigurationServerSecureMode: a forced secure mode refused every plain-HTTP profile server.
constexpr FixedWrite kAccountFixedWrites[] = {
    {Config::eFastResponseTimeout, K::Int, nullptr, 16},
    {Config::eEnableRdxSipProxy, K::Int, nullptr, 1},
};

// The account's own fields, in the order setAccount writes them. The password goes to its secure
// parameter through the account, never through a text of ours.
struct AccountWrite {
    int id;
    enum class Kind { Text, Int, Bool, Password } kind;
    std::string (*text)(const WJAccount&);
    int (*number)(const WJAccount&);
};

using AK = AccountWrite::Kind;

const AccountWrite kAccountWrites[] = {
    {Config::eSipUserAccount, AK::Text, [](const WJAccount& a) { return a.extension(); }, nullptr},
    {Config::eSipUserPassword, AK::Password, nullptr, nullptr},
    {Config::eSipDomain, AK::Text, [](const WJAccount& a) { return a.sipDomain(); }, nullptr},
    {Config::eSipMode, AK::Int, nullptr, [](const WJAccount& a) { return a.sipMode(); }},
    {Config::eSipRegProxyPolicy, AK::Text, [](const WJAccount&) { return std::string("alternate"); }, nullptr},
    {Config::eSipSignalTransportType, AK::Int, nullptr, [](const WJAccount& a) { return a.sipTransport(); }},
    {Config::eDiscoverKelvaneEnvironment, AK::Bool, nullptr, [](const WJAccount&) { return 1; }},
};

void Apply(const AccountWrite& write, const WJAccount& account)
{
    Config::CConfigurationManager& configuration = Configuration();
    switch (write.kind) {
    case AK::Text:
        configuration.SetParameter(write.id, ToWide(write.text(account)));
        break;
    case AK::Int:
        configuration.SetParameter(write.id, write.number(account));
        break;
    case AK::Bool:
        configuration.SetParameter(write.id, write.number(account) != 0);
        break;
    case AK::Password:
        account.storePassword(configuration);
        break;
    }
}

// Makes each missing folder of the path, private to the user.
void MakeFolders(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

UserAgentDelegate& NoDelegate()
{
    static UserAgentDelegate none;
    return none;
}

} // namespace

TorvixService::TorvixService(IEndpointControl& endpoint, IMainThread& mainThread)
    : m_Endpoint(endpoint),
      m_MainThread(mainThread),
      m_pInteractor(std::make_shared<WJSIPServerConfigurationInteractor>()),
      m_pServerSelector(std::make_shared<ServerSelectionManager>(m_pInteractor))
{
}

TorvixService::~TorvixService()
{
    // A stop under way ends first; a start never stopped is waited for before the listener goes.
    if (m_CoreStop.joinable())
        m_CoreStop.join();
    if (m_CoreStart.joinable())
        m_CoreStart.join();
    for (PerformId id : m_ScheduledRetries)
        m_MainThread.cancelPerform(id);
    if (m_pEventListener)
        m_pEventListener->End();
}

UserAgentDelegate& TorvixService::Report() { return m_pDelegate != nullptr ? *m_pDelegate : NoDelegate(); }

int TorvixService::SendRequest(Msg::CBaseRequest& request) { return m_Sender.sendRequest(&request); }

void TorvixService::ScheduleRetry(MainThreadTask task)
{
    // The id is known only once the perform exists, so the task finds its own entry through a
    // shared slot filled right after.
    auto slot = std::make_shared<PerformId>(0);
    const PerformId id = m_MainThread.performAfterDelay(
        kRetryDelaySeconds, [this, slot, task = std::move(task)]() mutable {
            m_ScheduledRetries.erase(*slot);
            task();
        });
    *slot = id;
    m_ScheduledRetries.insert(id);
}

std::string TorvixService::networkText(const Utils::CStringW& text)
{
    std::string utf8 = ToUtf8(text);
    if (utf8.size() <= kMaxNetworkTextBytes)
        return utf8;
    size_t cut = kMaxNetworkTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.resize(cut);
    return utf8;
}

// ---- Start and stop ----

void TorvixService::SetupTorvixFolders()
{
    MakeFolders(ToUtf8(Configuration().GetApplicationDataPath()) + "logs/backup");
}

void TorvixService::initialize()
{
    Report().userAgentWillInitialize(this);
    if (!m_bCoreOffMainThread) {
        m_Endpoint.ClearApplicationData();
        SetupTorvixFolders();
        m_Endpoint.SetStartupInfo(StartupInfo());
        m_Endpoint.Initialize();
        // On the bus before the core starts: its threads may broadcast "started" before Start returns
        // here (a busy machine), and a start not heard would leave the service uninitialised for good.
        m_pEventListener = MakeListener();
        m_Sender.setListener(m_pEventListener.get());
        m_Endpoint.Start();
        return;
    }
    // The same steps where they hold no window. The listener is handed to the main thread before
    // the core starts, so that it hears "started" as above, and what it posts comes after.
    m_CoreStart = std::thread([this] {
        pthread_setname_np(pthread_self(), "tCoreStart");
        m_Endpoint.ClearApplicationData();
        SetupTorvixFolders();
        m_Endpoint.SetStartupInfo(StartupInfo());
        m_Endpoint.Initialize();
        m_MainThread.post([this, listener = MakeListener()]() mutable {
            m_pEventListener = std::move(listener);
            m_Sender.setListener(m_pEventListener.get());
            m_bStartHandedOver = true;
            Report().userAgentDidLoadConfiguration(this);
            if (m_PendingStop)
                BeginStop(std::move(m_PendingStop));
        });
        m_Endpoint.Start();
    });
}

CStartupInfo TorvixService::StartupInfo()
{
    const Utils::CStringW product = Configuration().GetApplicationDataPath();
    CStartupInfo info;
    info.m_LogDirectory = product + L"logs/";
    info.m_DataPath = product;
    info.m_bDisableAutoLogin = false;
    return info;
}

std::unique_ptr<WJEventListener> TorvixService::MakeListener()
{
    auto listener = std::make_unique<WJEventListener>(this, m_MainThread, &TorvixService::takesBroadcast);
    listener->Initialize();
    listener->Start();
    return listener;
}

void TorvixService::terminate()
{
    constexpr const char* kTag = "-[TorvixService terminate]";
    WJCoreLogger::logTraceInMethod(kTag, "%s", "Invoked.\n");
    Report().userAgentWillTerminate(this);
    // The core answers an outstanding acquire mode request before it stops, unless it hangs.
    m_Video.waitForCameraAcquireModeResponse(m_MainThread, kTag);
    if (m_pEventListener) {
        m_pEventListener->End();
        m_Sender.setListener(nullptr);
        m_pEventListener.reset();
        WJCoreLogger::logTraceInMethod(kTag, "%s", "Event listener ended.\n");
    }
    m_Endpoint.Terminate();
    WJCoreLogger::logTraceInMethod(kTag, "%s", "Completed.\n");
    Utils::CLogger::Instance().End();
}

void TorvixService::terminateThen(MainThreadTask done)
{
    if (!m_bCoreOffMainThread || !m_CoreStart.joinable()) {
        terminate();
        done();
        return;
    }
    if (m_CoreStop.joinable() || m_PendingStop)
        return; // already stopping: the first request's task runs
    constexpr const char* kTag = "-[TorvixService terminate]";
    WJCoreLogger::logTraceInMethod(kTag, "%s", "Invoked.\n");
    Report().userAgentWillTerminate(this);
    m_Video.waitForCameraAcquireModeResponse(m_MainThread, kTag);
    if (!m_bStartHandedOver) {
        // The listener is still on its way here: the stop begins once it has arrived.
        m_PendingStop = std::move(done);
        return;
    }
    BeginStop(std::move(done));
}

void TorvixService::BeginStop(MainThreadTask done)
{
    // Nothing is sent from here on; the listener ends on the stop's thread, after the start.
    m_Sender.setListener(nullptr);
    std::unique_ptr<WJEventListener> listener = std::move(m_pEventListener);
    m_CoreStop = std::thread([this, listener = std::move(listener), done = std::move(done)]() mutable {
        pthread_setname_np(pthread_self(), "tCoreStop");
        constexpr const char* kTag = "-[TorvixService terminate]";
        m_CoreStart.join();
        if (listener) {
            listener->End();
            listener.reset();
            WJCoreLogger::logTraceInMethod(kTag, "%s", "Event listener ended.\n");
        }
        m_Endpoint.Terminate();
        WJCoreLogger::logTraceInMethod(kTag, "%s", "Completed.\n");
        Utils::CLogger::Instance().End();
        m_MainThread.post(std::move(done));
    });
}

std::vector<std::string> TorvixService::takeSettingsSetAside() { return Utils::TakeFilesSetAside(); }

bool TorvixService::isApplicationLoggingEnabled() { return Configuration().GetBoolParameter(Config::eDebugEnabled, false); }

void TorvixService::clearConfigCache()
{
    // Where the configuration keeps its cache, whatever folder that is.
    const std::string file = ToUtf8(Configuration().GetConfigurationCache()->GetFileName());
    if (!file.empty())
        ::unlink(file.c_str());
}

// ---- Account ----

int TorvixService::DefaultServerPort(int transport)
{
    const int port = transport == WJTransport::kTls
                         ? Configuration().GetIntParameter(Config::eDefaultSipPortSecure, -1)
                         : Configuration().GetIntParameter(Config::eDefaultSipPort, -1);
    if (port > 0)
        return port;
    return transport == WJTransport::kTls ? WJSIPProxyServer::kDefaultTlsPort : WJSIPProxyServer::kDefaultPort;
}

WJSIPProxyServerRef TorvixService::ServerOfAccount(const WJAccount& account)
{
    // A port typed with the address is the server's; without one the configured port applies.
    const WJServerAddress address = ParseServerAddress(account.sipProxy());
    if (!address.problem.empty())
        WJCoreLogger::logErrorInMethod("-[TorvixService setAccount:]", "Server address [%s] taken as it is: %s\n",
                                       account.sipProxy().c_str(), address.problem.c_str());
    const std::string host = address.problem.empty() ? address.host : account.sipProxy();
    const int port = address.port > 0 ? address.port : DefaultServerPort(account.sipTransport());
    return std::make_shared<WJSIPProxyServer>(host, port, account.sipTransport());
}

WJSIPProxyServerRef TorvixService::ConfiguredServer()
{
    if (WJSIPProxyServerRef first = m_pInteractor->firstSIPController())
        return first;
    Utils::CArray<Utils::CStringW> entries;
    Config::CConfigurationManager::GetArrayFromString(
        Configuration().GetStringParameter(Config::eSipProxyServerList, Utils::CStringW()), entries);
    for (unsigned i = 0; i < entries.GetSize(); ++i)
        if (WJSIPProxyServerRef server = WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(ToUtf8(entries[i])))
            return server;
    return nullptr;
}

bool TorvixService::loadAccount()
{
    m_StoredAccount = {};
    Config::CConfigurationManager& configuration = Configuration();
    Utils::CStringW extension = configuration.GetStringParameter(Config::eSipUserAccount, Utils::CStringW());
    if (extension.IsEmpty())
        extension = configuration.GetStringParameter(Config::ePrevSipUserAccount, Utils::CStringW());
    const Utils::CStringW domain = configuration.GetStringParameter(Config::eSipDomain, Utils::CStringW());
    const Utils::CURI uri(extension);
    if (!extension.IsEmpty() && uri.GetDomain() == domain)
        extension = uri.GetHandle();
    const WJSIPProxyServerRef preferred = m_pInteractor->userPreferredSIPServer();
    // Without a preferred server yet (a site's or the demo's settings), the set-up still shows the
    // server the settings name, with its transport: the controller list's first, else the proxy list's.
    const WJSIPProxyServerRef server = preferred ? preferred : ConfiguredServer();
    auto account = std::make_shared<WJAccount>();
    if (server) {
        // The port shows in the address only where it is not the one the address alone would get, so
        // that the account set up again from it names the same server.
        const bool ownPort = server->port() != DefaultServerPort(server->transport());
        account->setSipProxy(ownPort ? server->server() + ":" + std::to_string(server->port()) : server->server());
        account->setSipPort(server->port());
        account->setSipTransport(server->transport());
    }
    account->setExtension(ToUtf8(extension));
    Utils::CStringW password = configuration.GetStringParameter(Config::eSipUserPassword, Utils::CStringW());
    account->setPassword(ToUtf8(password));
    password.Empty();
    account->setSipDomain(ToUtf8(domain));
    account->setSipMode(configuration.GetIntParameter(Config::eSipMode, -1));
    account->setVoiceMailExtension(
        ToUtf8(configuration.GetStringParameter(Config::eMessagingAppPhoneNumber, Utils::CStringW())));
    if (!extension.IsEmpty() && preferred && account->isValid()) {
        setAccount(account);
        return true;
    }
    // Not whole: what was read starts the set-up, which says why the password is not there.
    if (!extension.IsEmpty() || server || !domain.IsEmpty()) {
        m_StoredAccount.account = account;
        int problem = 0;
        if (account->password().empty() && configuration.GetSecureValueRefusal(Config::eSipUserPassword, problem)) {
            using P = WJStoredAccount::Password;
            switch (problem) {
            case Config::eSECURE_KEY_MISSING: m_StoredAccount.password = P::KeyMissing; break;
            case Config::eSECURE_KEY_NOT_PRIVATE: m_StoredAccount.password = P::KeyNotPrivate; break;
            case Config::eSECURE_KEY_UNUSABLE: m_StoredAccount.password = P::KeyUnusable; break;
            default: m_StoredAccount.password = P::OtherKey; break;
            }
            m_StoredAccount.keyFile = Config::SecureValueKeyFile();
        }
        WJCoreLogger::logErrorInMethod("-[TorvixService loadAccount]",
                                       "The stored account is not whole (server %s, extension %s, domain %s, password %s).\n",
                                       server ? "read" : "missing", extension.IsEmpty() ? "missing" : "read",
                                       domain.IsEmpty() ? "missing" : "read",
                                       !account->password().empty() ? "read"
                                       : m_StoredAccount.password == WJStoredAccount::Password::Read ? "missing"
                                                                                                     : "refused");
    }
    return false;
}

void TorvixService::setAccount(const WJAccountRef& account)
{
    m_pAccount = account;
    if (!account)
        return;
    Config::CConfigurationManager& configuration = Configuration();
    const std::string currentUser = ToUtf8(configuration.GetCurrentUserName());
    for (const AccountWrite& write : kAccountWrites)
        Apply(write, *account);
    bool changed = currentUser != account->extension();
    const WJSIPProxyServerRef server = ServerOfAccount(*account);
    const WJSIPProxyServerRef preferred = m_pInteractor->userPreferredSIPServer();
    if (server->isEqualToSipProxyServer(preferred.get())) {
        if (m_pInteractor->sipControllerAggregateList().empty())
            m_pInteractor->resetSIPControllerListToServer(server);
    } else {
        m_pInteractor->setUserPrefferedSIPServer(server);
        m_pInteractor->resetSIPControllerListToServer(server);
        changed = true;
    }
    ApplyAll(kAccountFixedWrites);
    configuration.SetParameter(Config::eMessagingAppPhoneNumber, ToWide(account->voiceMailExtension()));
    EnableVideoOptions();
    SetAudioCodecDefaults();
    SetSignallingTimers();
    if (changed)
        clearConfigCache();
    if (currentUser.empty())
        Report().accountDidSetup(this, account);
    else
        Report().accountDetailsChanged(this, account);
}

void TorvixService::EnableAudioOptions() { ApplyAll(kAudioOptions); }
void TorvixService::EnableVideoOptions() { ApplyAll(kVideoOptions); }
void TorvixService::SetAudioCodecDefaults() { ApplyAll(kAudioCodecDefaults); }
void TorvixService::SetSignallingTimers() { ApplyAll(kSignallingTimers); }

// ---- Login and log-off ----

void TorvixService::connect()
{
    EnableAudioOptions();
    EnableVideoOptions();
    SetAudioCodecDefaults();
    // The core's signalling starts only with a usable network; a login request before then would
    // find no one to take it and the sign-in would wait for an answer that never comes.
    if (!m_bUserAgentInitialized) {
        WJCoreLogger::logTraceInMethod("-[TorvixService connect]", "The login waits for the core to start.\n");
        m_bConnectPending = true;
        return;
    }
    DoConnect();
}

void TorvixService::DoConnect()
{
    Msg::CLoginRequest request;
    if (m_pAccount) {
        request.username = ToWide(m_pAccount->extension());
        request.password = ToWide(m_pAccount->password());
    }
    request.targetId = -2;
    WJCoreLogger::logTraceInMethod("-[TorvixService _doConnect]", "Login requested for extension %s.\n",
                                   m_pAccount ? m_pAccount->extension().c_str() : "");
    SendRequest(request);
    request.password.Empty();
}

void TorvixService::SendLogoff(bool userLogoff)
{
    // The log-off's own end of the registration is no loss.
    m_bSignedIn = false;
    m_bConnectPending = false;
    m_CallCache.endAllCalls();
    Msg::CLogoffRequest request;
    request.forceLogoff = true;
    request.userLogoff = userLogoff;
    request.targetId = -2;
    SendRequest(request);
}

void TorvixService::userDisconnect()
{
    if (m_pServerSelector)
        m_pServerSelector->userLoggedOff();
    SendLogoff(true);
}

void TorvixService::systemDisconnect() { SendLogoff(false); }

// ---- Server selection ----

bool TorvixService::selectNextSIPServer() { return m_pServerSelector && m_pServerSelector->selectNextServer() != nullptr; }

void TorvixService::restartSIPServerSelection()
{
    if (m_pServerSelector)
        m_pServerSelector->restartSelection();
}

void TorvixService::selectUserPreferredServer()
{
    if (m_pServerSelector)
        m_pServerSelector->selectUserPreferredServer();
}

std::string TorvixService::currentServer()
{
    const WJSIPProxyServerRef server = m_pServerSelector ? m_pServerSelector->currentServer() : nullptr;
    return server ? server->server() : std::string();
}

// ---- Location modes, video and dialling rules ----

bool TorvixService::isInTelecommuterMode() { return Configuration().GetIntParameter(Config::eLoginMode, -1) == 3; }

std::string TorvixService::telecommuterModeNumber()
{
    return ToUtf8(Configuration().GetStringParameter(Config::eTelecommuteNumber, Utils::CStringW()));
}

void TorvixService::setTelecommuterModeNumber(const std::string& number)
{
    Configuration().SetParameter(Config::eLoginMode, 3);
    Configuration().SetParameter(Config::eTelecommuteNumber, ToWide(number));
    // The phone carries the audio from now on: a video call falls back to audio first.
    const WJCallRef active = m_CallCache.activeCall();
    if (active && active->hasVideo())
        active->deEscalateCalltoAudio();
    Report().loginLocationChanged();
    Report().videoSupportChanged(this, isVideoAllowed());
}

void TorvixService::setRoadWarriorMode()
{
    // The telecommute number stays for the next switch back; it is read only in that mode.
    Configuration().SetParameter(Config::eLoginMode, 1);
    Report().loginLocationChanged();
    Report().videoSupportChanged(this, isVideoAllowed());
}

bool TorvixService::isVideoAllowed() { return m_Video.videoCaptureDeviceExists() && !isInTelecommuterMode(); }

bool TorvixService::shouldDialingRulesBeApplied()
{
    return Configuration().GetIntParameter(Config::eEnhancedLocalDialingEnabled, 2) > 0;
}

// ---- Call preservation ----

void TorvixService::executeCallPreservation()
{
    WJCallList others;
    for (const WJCallRef& call : m_CallCache.allCalls()) {
        if (call->isStateOnCall())
            call->setStateCall(WJCall::kStatePreserved);
        else
            others.push_back(call);
    }
    for (const WJCallRef& call : others) {
        call->endCall();
        call->setStateCall(WJCall::kStateEnded);
        m_CallCache.removeCall(call);
        if (!call->bridged() || call->isAnswered())
            Report().callEnded(call);
        else
            Report().joinCallFailed(this, call, makeNSError(1));
    }
}

// ---- Audio volumes ----

void TorvixService::SendVolumeRequest(int deviceType, std::optional<int> volume)
{
    const auto device = static_cast<Msg::etAUDIO_DEVICE_TYPE>(deviceType);
    if (!volume) {
        Msg::CGetVolumeRequest request;
        request.deviceType = device;
        SendRequest(request);
        return;
    }
    Msg::CSetVolumeRequest request;
    request.deviceType = device;
    request.volume = *volume;
    SendRequest(request);
}

void TorvixService::requestSpeakerVolume() { SendVolumeRequest(Msg::eAUDIO_DEVICE_TYPE_PLAYBACK, std::nullopt); }
void TorvixService::requestMicrophoneVolume() { SendVolumeRequest(Msg::eAUDIO_DEVICE_TYPE_MICROPHONE, std::nullopt); }
void TorvixService::setSpeakerVolume(int volume) { SendVolumeRequest(Msg::eAUDIO_DEVICE_TYPE_PLAYBACK, volume); }
void TorvixService::setMicrophoneVolume(int volume) { SendVolumeRequest(Msg::eAUDIO_DEVICE_TYPE_MICROPHONE, volume); }
void TorvixService::setRingerVolume(int volume) { SendVolumeRequest(Msg::eAUDIO_DEVICE_TYPE_RINGER, volume); }

// ---- Errors ----

WJError TorvixService::makeNSError(int code) const
{
    return makeNSErrorWithMessage(WJMessages::errorMessageWithCode(code), code);
}

WJError TorvixService::makeNSErrorWithMessage(const std::string& message, int code) const
{
    return WJError{kErrorDomain, code, message};
}
