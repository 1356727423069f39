#pragma once
// The core's bootstrap object. Initialize and Start, on the main thread, create and start the
// core's managers in a fixed order; once the network manager reports the network ready, the
// endpoint's own listener thread "tEndpoint" completes the start and broadcasts the start-up status
// "started". It switches the four debug logs (the main log, the engine trace, the profile-server
// and the SIP message logs) with DebugEnabled, and Terminate stops every manager, then destroys
// them, so that no thread of the core is left.
//
// Each start and stop step is one row of a table: its name, its call, the text logged when it fails
// and, for the stop, the lines logged around it.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/FileLogger.h"
#include "core/StringW.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"
#include "useragent/EndpointControl.h"
#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace Media {
class CMediaManager;
class CWebRTCVideoAdaptor;
} // namespace Media
namespace RDX {
class CRDXDataAdaptor;
}

class CEndpoint : public IEndpointControl, public IMessageListenerObserver {
public:
    using EngineSetup = CWebRTCAudioAdaptor::EngineSetup;
    using UserDefaultLookup = CWebRTCAudioAdaptor::UserDefaultLookup;
    using AudioAdaptorFactory = std::function<Media::IBaseAudioAdaptor*()>;

    static constexpr int kListenerPriority = 175;
    static constexpr long kLogSizeLimit = 50000000;
    static constexpr const wchar_t* kEngineTraceName = L"WebRTCAdaptorTrace.txt";

    // The process's endpoint, made on the first call (from the main thread, before any other).
    static CEndpoint* Instance();
    // The file sink of the main log, for the whole process.
    static Utils::CFileLogger& LogAdaptor();

    CEndpoint();
    ~CEndpoint() override;
    CEndpoint(const CEndpoint&) = delete;
    CEndpoint& operator=(const CEndpoint&) = delete;

    // ---- the service's face ----
    void ClearApplicationData() override;
    void SetStartupInfo(const CStartupInfo& info) override;
    bool Initialize() override;
    bool Start() override;
    void Terminate() override;

    void SetInstallationPath(const Utils::CStringW& path);
    // The folder of the program's own sounds (the ring, the tones), searched before the user's; the
    // application hands it in before the media layer is built.
    void SetSoundFolder(const std::string& folder);
    // Where the audio adaptor reads the user's own settings (the ring tone); the application hands
    // it in before the media layer is built. The lookup is called on the media threads.
    void SetUserDefaults(UserDefaultLookup lookup) { m_userDefaults = std::move(lookup); }
    // Runs between the voice engine's creation and its start: tests choose the audio device here.
    void SetEngineSetup(EngineSetup setup) { m_engineSetup = std::move(setup); }
    // Makes the audio adaptor in place of the engine one (tests: one of their own, or one that
    // does not initialise); the media manager owns what it makes.
    void SetAudioAdaptorFactory(AudioAdaptorFactory factory) { m_audioFactory = std::move(factory); }

    // ---- on the listener thread ----
    void OnMessageReceived(Msg::CBaseMessage* message) override;
    bool CompleteInitialization();
    // Broadcasts a Msg::CStartupStatusEvent with the status text.
    void SendStartupStatusEvent(const wchar_t* status);

    // ---- the debug logs ----
    void UpdateLoggingStatus();
    void ApplyCurrentLogSettings();
    bool StartTorvixLogger();
    void EndTorvixLogger();
    void StartWebRTCLogger();
    void EndWebRTCLogger();
    void StartRDXMessageLogger();
    void EndRDXMessageLogger();
    void StartSIPMessageLogger();
    void EndSIPMessageLogger();

    // The four logs' states, read under the logging lock.
    struct SLogState {
        bool torvix = false;
        bool webrtc = false;
        bool rdx = false;
        bool sip = false;
    };
    SLogState GetLogState();

    // ---- the media layer ----
    // The engine audio adaptor, initialised, with the user's defaults, and the engine video adaptor
    // on its voice engine, under a new media manager. False (and no media manager) when either
    // adaptor does not initialise.
    bool InstantiateMediaManager();
    // Terminates the media manager (which deletes its adaptors) and deletes it.
    void DestroyMediaManager();
    Media::CMediaManager* GetMediaManager() const { return m_pMediaManager.load(); }

private:
    // One start step: its name (logged before it runs), the call, and the text logged at the
    // error level when it fails (null: the step logs its own failure).
    struct SStep {
        const wchar_t* name;
        bool (CEndpoint::*call)();
        const wchar_t* failure;
    };
    // One stop step: the call between the two progress lines it is logged with.
    struct SStopStep {
        void (CEndpoint::*call)();
        const wchar_t* before;
        const wchar_t* after;
    };
    template <std::size_t N>
    bool RunSteps(const wchar_t* phase, const SStep (&steps)[N]);
    template <std::size_t N>
    void RunStopSteps(const SStopStep (&steps)[N]);

    // Steps of Initialize.
    bool InitializePlatform();
    bool RunOwnListener();
    bool ApplyDataPath();
    bool InstallHttpClient();
    bool InitializeAdaptorManager();
    bool InitializeConfiguration();
    bool InitializeMediaLayer();
    bool ApplyLogSettings();
    bool SetEngineFolders();
    bool StartMainLogIfEnabled();
    bool InitializeQoS();
    bool OverrideConfigurationManagerSettingsIfNeeded();
    bool ConfigureAccountIfNeeded();
    // Steps of Start.
    bool AssignAdaptors();
    bool InitializeContacts();
    bool InitializeNetwork();
    bool InitializeMediaManager();
    bool OverrideAudioRTPPort();
    bool InitializeSecurity();
    bool StartNetwork();
    // Steps of CompleteInitialization.
    bool CompleteConfiguration();
    bool HandMediaToQoS();
    bool StartTransport();
    bool ProcessCertificates();
    bool StartSignaling();

    // The stop sequence: Shutdown terminates, Destroy deletes.
    void Shutdown();
    void Destroy();
    void EndOwnListener();
    void TerminateSharedControl();
    void TerminateMasterSignaling();
    void TerminateSipTransport();
    void TerminateContacts();
    void TerminateQoS();
    void TerminateMediaManager();
    void TerminateDialingRulesManager();
    void TerminateSecurity();
    void TerminateNetwork();
    void TerminateTransport();
    void TerminateConfiguration();
    void TerminateAdaptorManager();
    void TerminateResources();
    void TerminateHttpClient();
    void CleanupPlatform();
    void WaitForListenerThreads();
    void DestroyExtApp();
    void DestroyDialingRulesManager();
    void DestroyContacts();
    void DestroySecurity();
    void DestroyQoS();
    void DestroyResources();
    void DestroyConfiguration();
    void DestroyAdaptorManager();
    void DestroyBus();

    // The engine video adaptor of the media manager, or null.
    Media::CWebRTCVideoAdaptor* EngineVideoAdaptor();
    RDX::CRDXDataAdaptor* ProfileServerAdaptor();
    bool DebugEnabled();

    CMessageListener m_Listener;
    // Made on the main thread while the listener thread may already switch the engine's trace.
    std::atomic<Media::CMediaManager*> m_pMediaManager{nullptr};
    UserDefaultLookup m_userDefaults;
    EngineSetup m_engineSetup;
    AudioAdaptorFactory m_audioFactory;

    // Guards the start-up record and the four log switches: the main thread applies them during
    // Initialize while the listener thread may already handle a "Log" update.
    std::recursive_mutex m_LogLock;
    CStartupInfo m_StartupInfo;
    bool m_bStartupInfoSet = false;
    bool m_bTorvixLoggerStarted = false;
    bool m_bWebRTCLoggerStarted = false;
    bool m_bRDXMessageLoggerStarted = false;
    bool m_bSIPMessageLoggerStarted = false;
};
