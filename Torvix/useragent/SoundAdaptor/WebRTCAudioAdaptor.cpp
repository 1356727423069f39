/*
 * Runs the audio of IP calls on one WebRTC voice engine, with a table of calls, m_sessions, that
 * owns its CIPCall objects and is searched by media resource id. Initialize settles the port
 * range, CreateSession then binds ports and adds a call, StartSession prepares that call, applies
 * SRTP and starts it, and EndSession stops it and either keeps the reservation or deletes the
 * call. Audio settings travel from the configuration through kSettingRows into m_audioSettings,
 * from where they go to the engine as a whole and to each call as it is prepared. Device changes
 * come back from the engine through DeviceObserver to the listener.
 */
#include "WebRTCAudioAdaptor.h"

#include <cstring>
#include <string>

#include "core/Logger.h"
#include "external/mediaengine/AudioDeviceModule.h"
#include "external/mediaengine/VoiceEngine.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

constexpr int kMedia = 29; // MEDIA

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

// Cuts each wide character down to one byte, so it suits ASCII text only. A null pointer gives an
// empty string.
std::string Ascii(const Utils::CStringW& text)
{
    std::string out;
    for (const wchar_t* p = static_cast<const wchar_t*>(text); p != nullptr && *p != 0; ++p)
        out += static_cast<char>(*p);
    return out;
}

// The formats offered: payload type, codec type, sample rate. iSAC has no implementation in the
// engine and is not offered; G.722 carries the 8000 clock rate that SDP uses for it.
struct BuiltInFormat {
    int payloadType;
    Utils::etCodecType codec;
    int sampleRate;
};
// Both G.729 variants share the static payload type 18, so the payload type alone does not tell
// them apart; the codec value does.
constexpr BuiltInFormat kBuiltInFormats[] = {
    {9, Utils::CODEC_G722_64, 8000}, {8, Utils::CODEC_G711A_64, 8000}, {0, Utils::CODEC_G711U_64, 8000},
    {18, Utils::CODEC_G729A, 8000},  {18, Utils::CODEC_G729B, 8000},
};

// The configuration's audio-processing parameters and the settings they fill, in reading order.
struct SettingRow {
    Config::etConfigParameter parameter;
    // Used only in the log line written when the row cannot be read.
    const wchar_t* item;
    // Returns false when the parameter could not be read, and then leaves the setting as it was.
    bool (*read)(Config::etConfigParameter, Media::CAudioSettings&);
};

// The field is a template argument, so every instance has the same plain signature and fits
// SettingRow::read. The value goes through a local and is stored only after a successful read,
// which keeps the earlier setting on failure.
template <auto Member>
bool ReadBool(Config::etConfigParameter id, Media::CAudioSettings& settings)
{
    bool value = false;
    if (Cfg()->GetParameter(id, value, true) != 0)
        return false;
    settings.*Member = value;
    return true;
}

// Works as ReadBool does, for whole numbers. Mode values are stored unchecked here and become
// engine enumerators by a cast in processAudioConfigurationChanges.
template <auto Member>
bool ReadInt(Config::etConfigParameter id, Media::CAudioSettings& settings)
{
    int value = 0;
    if (Cfg()->GetParameter(id, value, true) != 0)
        return false;
    settings.*Member = value;
    return true;
}

// A gain-control field of 16 bits; the parameter ranges keep the value inside it.
template <auto Config_, auto Field>
bool ReadAgc(Config::etConfigParameter id, Media::CAudioSettings& settings)
{
    int value = 0;
    if (Cfg()->GetParameter(id, value, true) != 0)
        return false;
    (settings.*Config_).*Field = static_cast<uint16_t>(value);
    return true;
}

// Two member pointers deep like ReadAgc, but only the config is a parameter because the limiter is
// the one boolean in it. The same template serves the send and the receive gain control.
template <auto Config_>
bool ReadLimiter(Config::etConfigParameter id, Media::CAudioSettings& settings)
{
    bool value = false;
    if (Cfg()->GetParameter(id, value, true) != 0)
        return false;
    (settings.*Config_).limiterEnable = value;
    return true;
}

using S = Media::CAudioSettings;
using A = Media::CAgcConfig;
// A new setting needs only a row here to be loaded. Loading does not put it into effect:
// processAudioConfigurationChanges hands the engine just the call echo, call noise and send gain
// settings, while the whole object is given to each call in Prepare.
const SettingRow kSettingRows[] = {
    {Config::eAudioEnableAGC, L"AGC enable", ReadBool<&S::m_bAGCEnabled>},
    {Config::eAudioAGCMode, L"AGC mode", ReadInt<&S::m_nAGCMode>},
    {Config::eAudioAGCTargetLeveldBOv, L"AGC target level", ReadAgc<&S::m_AGCConfig, &A::targetLeveldBOv>},
    {Config::eAudioAGCDigitalCompGainDB, L"AGC compression gain", ReadAgc<&S::m_AGCConfig, &A::digitalCompressionGaindB>},
    {Config::eAudioAGCEnableLimiter, L"AGC limiter", ReadLimiter<&S::m_AGCConfig>},
    {Config::eAudioPlayoutMode, L"playout mode", ReadInt<&S::m_nPlayoutMode>},
    {Config::eAudioBackgroundNoiseMode, L"background noise mode", ReadInt<&S::m_nBackgroundNoiseMode>},
    {Config::eAudioEnableVAD, L"VAD enable", ReadBool<&S::m_bVADEnabled>},
    {Config::eAudioDisableSilenceSupp, L"silence suppression off", ReadBool<&S::m_bSilenceSuppressionDisabled>},
    {Config::eAudioVADMode, L"VAD mode", ReadInt<&S::m_nVADMode>},
    {Config::eAudioEnableCallNoiseSupp, L"call NS enable", ReadBool<&S::m_bCallNSEnabled>},
    {Config::eAudioCallNoiseSuppMode, L"call NS mode", ReadInt<&S::m_nCallNSMode>},
    {Config::eAudioEnableConfNoiseSupp, L"conference NS enable", ReadBool<&S::m_bConfNSEnabled>},
    {Config::eAudioConfNoiseSuppMode, L"conference NS mode", ReadInt<&S::m_nConfNSMode>},
    {Config::eAudioEnableBWE, L"BWE enable", ReadBool<&S::m_bBWEEnabled>},
    {Config::eAudioEnableCallEchoControl, L"call EC enable", ReadBool<&S::m_bCallECEnabled>},
    {Config::eAudioCallEchoControlMode, L"call EC mode", ReadInt<&S::m_nCallECMode>},
    {Config::eAudioEnableConfEchoControl, L"conference EC enable", ReadBool<&S::m_bConfECEnabled>},
    {Config::eAudioConfEchoControlMode, L"conference EC mode", ReadInt<&S::m_nConfECMode>},
    {Config::eAudioEnableRxNoiseSupp, L"receive NS enable", ReadBool<&S::m_bRxNSEnabled>},
    {Config::eAudioRxNoiseSuppMode, L"receive NS mode", ReadInt<&S::m_nRxNSMode>},
    {Config::eAudioEnableRxAGC, L"receive AGC enable", ReadBool<&S::m_bRxAGCEnabled>},
    {Config::eAudioRxAGCMode, L"receive AGC mode", ReadInt<&S::m_nRxAGCMode>},
    {Config::eAudioRxAGCTargetLeveldBOv, L"receive AGC target level", ReadAgc<&S::m_RxAGCConfig, &A::targetLeveldBOv>},
    {Config::eAudioRxAGCDigitalCompGainDB, L"receive AGC compression gain",
     ReadAgc<&S::m_RxAGCConfig, &A::digitalCompressionGaindB>},
    {Config::eAudioRxAGCEnableLimiter, L"receive AGC limiter", ReadLimiter<&S::m_RxAGCConfig>},
};

// Copies field by field between two unrelated types, so a field added to Media::CAgcConfig reaches
// the engine only once it is copied here too.
webrtc::AgcConfig EngineAgc(const Media::CAgcConfig& config)
{
    webrtc::AgcConfig out;
    out.targetLeveldBOv = config.targetLeveldBOv;
    out.digitalCompressionGaindB = config.digitalCompressionGaindB;
    out.limiterEnable = config.limiterEnable;
    return out;
}

} // namespace

// The engine's device changes, passed on to the adaptor's listener as the three kinds it knows;
// a sound server that comes back may have other devices.
class CWebRTCAudioAdaptor::DeviceObserver final : public webrtc::AudioDeviceObserver {
public:
    // The listener is borrowed and is called without a null check. SetDeviceListener makes an
    // observer only for a listener that is not null, and the listener has to outlive its
    // registration.
    explicit DeviceObserver(Media::IAudioDeviceListener* listener) : m_pListener(listener) {}
    void OnAudioDeviceChange(webrtc::AudioDeviceChange change) override
    {
        switch (change) {
        case webrtc::AudioDeviceChange::kDevicesChanged:
        case webrtc::AudioDeviceChange::kServerBack:
            m_pListener->OnAudioDeviceChange(Media::etAudioDeviceChange::eDEVICES_CHANGED);
            break;
        case webrtc::AudioDeviceChange::kDefaultInputChanged:
            m_pListener->OnAudioDeviceChange(Media::etAudioDeviceChange::eDEFAULT_INPUT_CHANGED);
            break;
        case webrtc::AudioDeviceChange::kDefaultOutputChanged:
            m_pListener->OnAudioDeviceChange(Media::etAudioDeviceChange::eDEFAULT_OUTPUT_CHANGED);
            break;
        // Nothing is passed on while the server is away; the listener hears of it as a device
        // change when the server is back.
        case webrtc::AudioDeviceChange::kServerLost:
            break;
        }
    }

private:
    Media::IAudioDeviceListener* m_pListener;
};

// Replaces the listener, or removes it when null is given. The engine holds only a raw pointer to
// the observer, and m_pDeviceObserver keeps that object alive for as long as it is registered.
void CWebRTCAudioAdaptor::SetDeviceListener(Media::IAudioDeviceListener* listener)
{
    webrtc::VoEHardware* hardware = webrtc::VoEHardware::GetInterface(m_pVoiceEngine);
    if (hardware == nullptr) {
        m_pDeviceObserver.reset();
        return;
    }
    // The engine lets go of the old observer before it is destroyed.
    std::unique_ptr<DeviceObserver> observer = listener != nullptr ? std::make_unique<DeviceObserver>(listener) : nullptr;
    hardware->RegisterDeviceObserver(observer.get());
    hardware->Release();
    // The old observer is destroyed by this assignment, so it has to stay after
    // RegisterDeviceObserver.
    m_pDeviceObserver = std::move(observer);
}

// An empty setup function is allowed; CreateEngine tests it before calling it.
CWebRTCAudioAdaptor::CWebRTCAudioAdaptor() : CWebRTCAudioAdaptor(EngineSetup()) {}

CWebRTCAudioAdaptor::CWebRTCAudioAdaptor(const EngineSetup& beforeInit) { CreateEngine(beforeInit, nullptr); }

CWebRTCAudioAdaptor::CWebRTCAudioAdaptor(const EngineSetup& beforeInit, webrtc::AudioDeviceModule* device)
{
    CreateEngine(beforeInit, device);
}

// Shared by the constructors. A failure is logged and not thrown, so an adaptor object can exist
// without a working engine. The formats are filled in first and are therefore there even when the
// engine could not be made.
void CWebRTCAudioAdaptor::CreateEngine(const EngineSetup& beforeInit, webrtc::AudioDeviceModule* device)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor()\n");
    m_MediaCapabilities.RemoveAllFormats();
    for (const BuiltInFormat& f : kBuiltInFormats)
        m_MediaCapabilities.AddFormat(Utils::CAudioFormat(f.payloadType, f.codec, f.sampleRate, 1, 160, 1));
    m_pVoiceEngine = webrtc::VoiceEngine::Create();
    if (m_pVoiceEngine == nullptr) {
        Log().Error(kMedia, L"ERROR: VoiceEngine::Create[FAILED]\n");
        return;
    }
    m_pVoEBase = webrtc::VoEBase::GetInterface(m_pVoiceEngine);
    if (m_pVoEBase == nullptr) {
        Log().Error(kMedia, L"ERROR: VoEBase::GetInterface[FAILED]\n");
        return;
    }
    // The setup runs once the engine exists but before Init, which is the only moment for settings
    // that Init itself must already see.
    if (beforeInit)
        beforeInit(m_pVoiceEngine);
    if (m_pVoEBase->Init(device) != 0)
        Log().Error(kMedia, L"ERROR: Init[ FAILED ] [%d]\n", m_pVoEBase->LastError());
}

CWebRTCAudioAdaptor::~CWebRTCAudioAdaptor()
{
    // No device change may reach a listener after this; calls still in the table hold channels of
    // the engine: they go first, then the interface, then the engine itself, whatever state the
    // adaptor is in.
    SetDeviceListener(nullptr);
    // Unlike Terminate, this drops a call even when its End fails, so the loop always finishes and
    // no call outlives the engine. The entry leaves the table before the object is deleted.
    while (m_sessions.GetSize() > 0) {
        CIPCall* call = m_sessions[0];
        call->End(*call, false);
        m_sessions.RemoveAt(0);
        delete call;
    }
    if (m_pVoEBase != nullptr) {
        Log().Debug(kMedia, L"Destructor, deinitialize rtpStack\n");
        m_pVoEBase->Terminate();
        m_pVoEBase->Release();
        m_pVoEBase = nullptr;
    }
    webrtc::VoiceEngine::Delete(m_pVoiceEngine);
}

// Makes the port range usable before calls are created. A second call returns 0 and leaves the
// range alone.
int CWebRTCAudioAdaptor::Initialize()
{
    if (m_bInitialized) {
        Log().Debug(kMedia, L"CWebRTCAudioAdaptor::%ls - Audio Adaptor already initialized.\n", L"Initialize");
        return 0;
    }
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::%ls Enter\n", L"Initialize");
    // Full-width arithmetic, capped at the last port: a range near the top must not wrap.
    const int low = m_PortRange.GetLowPort();
    const int high = m_PortRange.GetHighPort();
    // A reversed or single-port range counts as span 0 and so is widened from its low port like
    // one that is too small.
    const int span = low < high ? high - low : 0;
    if (span < kMinimumPortSpan) {
        Log().Debug(kMedia, L"port range[%d,%d] is smaller than %d. Expanding the range to %d ports.\n", low, high,
                    kMinimumPortSpan, kMinimumPortSpan);
        int newLow = low;
        int newHigh = low + kMinimumPortSpan;
        // At the top of the port space the window moves down instead of growing past the end. If
        // the minimum span were 100, a low port of 65500 would give 65600, and the range would
        // become 65435 to 65535.
        if (newHigh > 65535) {
            newHigh = 65535;
            newLow = 65535 - kMinimumPortSpan;
        }
        m_PortRange = Utils::CPortRange(static_cast<unsigned short>(newLow), static_cast<unsigned short>(newHigh));
    }
    // Only this exact range is changed, raising its start to 5000; 1024 to 60000, for instance,
    // stays as it is. The test comes after the widening, so it sees the final range.
    if (m_PortRange.GetLowPort() == 1024 && m_PortRange.GetHighPort() == 65535)
        m_PortRange = Utils::CPortRange(5000, 65535);
    m_bInitialized = true;
    return 0;
}

// Ends the calls and drops their reservations, but keeps the engine, which only the destructor
// deletes. The result is 0 even when some call could not be ended.
int CWebRTCAudioAdaptor::Terminate()
{
    if (!m_bInitialized) {
        Log().Error(kMedia, L"CWebRTCAudioAdaptor::Terminate() Failed as not initialized.\n");
        return 1;
    }
    Log().Debug(kMedia, L"Terminating()\n");
    // A call whose end fails stays in the table; the walk goes on past it.
    unsigned int index = 0;
    while (index < m_sessions.GetSize()) {
        CIPCall* call = m_sessions[index];
        // On success the call has been removed and the next one has moved into this index, so the
        // index must not advance. With calls A, B and C where B fails: A goes at 0, B stays at 0,
        // C goes at 1, and the walk ends with B left.
        if (EndSession(*call, false) != 0)
            ++index;
    }
    m_bInitialized = false;
    return 0;
}

// Only the first argument is used. StartSession sends it as the RTCP CNAME, so it has to be set
// before the call starts to count for that call.
void CWebRTCAudioAdaptor::SetSDESParamValues(Utils::CStringW uri, Utils::CStringW, Utils::CStringW)
{
    m_sRtcpCName = uri;
}

// Overwrites the adaptor's two flags with those passed in; the formats are not touched.
void CWebRTCAudioAdaptor::AddSRTPCapabilities(Utils::CMediaCapabilities& capabilities)
{
    m_MediaCapabilities.SetSRTPEnabled(capabilities.IsSRTPEnabled());
    m_MediaCapabilities.SetCapNegEnabled(capabilities.IsCapNegEnabled());
}

// An id without a call is ignored. StartSession applies SRTP again by itself, and it is that
// result which decides whether audio starts.
void CWebRTCAudioAdaptor::InitializeSRTP(const Utils::CMediaSession& session)
{
    if (CIPCall* call = GetVoIPSession(session.GetMediaResourceId()))
        call->ApplySRTP(session);
}

void CWebRTCAudioAdaptor::DeleteSRTP(const Utils::CMediaSession& session)
{
    CIPCall* call = GetVoIPSession(session.GetMediaResourceId());
    if (call == nullptr)
        return;
    // Taking the keys from a running call would put its audio in clear: it is stopped first.
    if (call->IsInProgress()) {
        Log().Warning(kMedia, L"DeleteSRTP: VoIP[%d] is running; stopped before its keys go.\n",
                      session.GetMediaResourceId());
        // Ended with its reservation kept, so the call stays in the table, the pointer remains
        // valid for RemoveSRTP, and the session can be started again.
        call->End(*call, true);
    }
    call->RemoveSRTP();
}

// A row that fails is logged and the rest are still read, so after a partial failure the settings
// mix new values with earlier ones.
void CWebRTCAudioAdaptor::LoadConfigParameters()
{
    for (const SettingRow& row : kSettingRows)
        if (!row.read(row.parameter, m_audioSettings))
            Log().Debug(kMedia, L"CWebRTCAudioAdaptor::LoadConfigParameters(): %ls not read.\n", row.item);
}

// Reloads the settings and then applies them engine-wide. Each group is set independently: a
// refusal is logged and the next group is still tried.
void CWebRTCAudioAdaptor::processAudioConfigurationChanges()
{
    LoadConfigParameters();
    webrtc::VoEAudioProcessing* processing = webrtc::VoEAudioProcessing::GetInterface(m_pVoiceEngine);
    if (processing == nullptr) {
        Log().Error(kMedia, L"CWebRTCAudioAdaptor::LoadConfigParameters() ERROR: VoEAudioProcessing::GetInterface[FAILED]\n");
        return;
    }
    const Media::CAudioSettings& s = m_audioSettings;
    if (processing->SetEcStatus(s.m_bCallECEnabled, static_cast<webrtc::EcModes>(s.m_nCallECMode)) != 0)
        Log().Error(kMedia, L"ERROR: SetEcStatus[ FAILED ] [%d]\n", m_pVoEBase->LastError());
    if (processing->SetNsStatus(s.m_bCallNSEnabled, static_cast<webrtc::NsModes>(s.m_nCallNSMode)) != 0)
        Log().Error(kMedia, L"ERROR: SetNsStatus[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
    if (processing->SetAgcStatus(s.m_bAGCEnabled, static_cast<webrtc::AgcModes>(s.m_nAGCMode)) != 0)
        Log().Error(kMedia, L"ERROR: SetAgcStatus[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
    if (processing->SetAgcConfig(EngineAgc(s.m_AGCConfig)) != 0)
        Log().Error(kMedia, L"ERROR: SetAgcConfig[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
    processing->Release();
}

// Reserves local ports for the session and writes the bound address back into it; no audio runs
// until StartSession. Returns 0 on success and 1 on failure, in which case nothing is added to the
// table.
int CWebRTCAudioAdaptor::CreateSession(Utils::CMediaSession& session)
{
    Log().Debug(kMedia, L"CreateSession().\n");
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (audio == nullptr) {
        Log().Error(kMedia, L"CreateSession: Invalid audio capabilities are passed in.\n");
        return 1;
    }
    auto* call = new CIPCall(m_pVoiceEngine, m_pVoEBase, session.GetMediaResourceId(), session.GetCallId());
    // Full-width arithmetic: the candidate after the last port used may lie past 65535.
    int last = 0;
    if (Cfg()->GetParameter(Config::eLastUsedAudioRtpPort, last, true) != 0)
        last = 0;
    // Keeps the search on even ports, the usual RTP convention with RTCP on the odd port above. A
    // stored 5101 becomes 5102, and the first candidate is then 5104.
    if (last % 2 != 0)
        ++last;
    const int low = m_PortRange.GetLowPort();
    const int high = m_PortRange.GetHighPort();
    int candidate = last + 2;
    // The candidate and the port after it must both fit in the range, otherwise the search starts
    // again at the low end. With a high port of 65535, a last port of 65534 gives 65536 and wraps
    // to low. The check also makes the narrowing casts below harmless.
    if (candidate < low || candidate + 1 > high)
        candidate = low;
    const Utils::CIPAddress local(m_strLocalIPAddress);
    int result = call->AllocateLocalResources(
        local, Utils::CPortRange(static_cast<unsigned short>(candidate), static_cast<unsigned short>(high)));
    // Second pass over the part the first one skipped. For a range of 5000 to 5250 and a last port
    // of 5100, the first pass tries 5102 to 5250 and this one 5000 to 5101. It is not needed when
    // the first pass began at low.
    if (result != 0 && candidate > low) {
        const int below = candidate - 1 < low ? low + 1 : candidate - 1;
        result = call->AllocateLocalResources(
            local, Utils::CPortRange(static_cast<unsigned short>(low), static_cast<unsigned short>(below)));
    }
    const Utils::CAudioConnection* bound = call->GetAudioConnection();
    if (result != 0 || bound == nullptr) {
        // The call is not in the table yet, so it is ended and deleted here and not through
        // EndSession, which would not find it.
        call->End(*call, false);
        delete call;
        LoadConfigParameters();
        return 1;
    }
    audio->SetLocalAddress(bound->GetLocalAddress());
    // From here the table owns the call, until RemoveCall or the destructor deletes it.
    m_sessions.Add(call);
    // Stores the port really bound, not the candidate, so the next call starts its search just
    // beyond it.
    Cfg()->SetParameter(Config::eLastUsedAudioRtpPort, static_cast<int>(bound->GetLocalAddress().GetPort()));
    return 0;
}

// Returns the first match, or null. The pointer is borrowed and becomes invalid when the session
// is ended without keeping its reservation.
CIPCall* CWebRTCAudioAdaptor::GetVoIPSession(int sessionId)
{
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i)
        if (m_sessions[i]->GetMediaResourceId() == sessionId)
            return m_sessions[i];
    return nullptr;
}

// Needs a reservation made by CreateSession. It may also be called for a running call: a changed
// address, codec or DTMF setting ends the old audio first, while an unchanged session goes
// straight on to Prepare. Returns 0 on success, 1 otherwise.
int CWebRTCAudioAdaptor::StartSession(const Utils::CMediaSession& session)
{
    Log().Debug(kMedia, L"StartSession()\n");
    const Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (audio == nullptr) {
        Log().Error(kMedia, L"StartSession: Input VoIP session information is not valid.\n");
        return 1;
    }
    Log().Debug(kMedia, L"StartSession(VoIP Session Id= %d, remote address= %ls).\n", session.GetMediaResourceId(),
                static_cast<const wchar_t*>(Utils::CStringW(audio->GetRemoteAddress())));
    CIPCall* call = GetVoIPSession(session.GetMediaResourceId());
    if (call == nullptr) {
        Log().Error(kMedia, L"StartSession: Cannot locate the VoIP session reservation.\n");
        return 1;
    }
    if (call->IsInProgress()) {
        const Utils::CAudioConnection* current = call->GetAudioConnection();
        const Utils::CStringW remote = current != nullptr ? Utils::CStringW(current->GetRemoteAddress()) : Utils::CStringW();
        const wchar_t* text = static_cast<const wchar_t*>(remote);
        bool differs = true;
        if (!call->HasSameVoIPAddress(session))
            Log().Debug(kMedia, L"StartSession: IP Call instance already has a VoIP session with a different address (%ls).\n", text);
        else if (!call->HasSameVoIPCodec(session))
            Log().Debug(kMedia, L"StartSession: IP Call instance already has a VoIP session with the same address (%ls) but a different codec.\n", text);
        else if (!call->HasSameDTMFSettings(session))
            Log().Debug(kMedia, L"StartSession: IP Call instance already has a VoIP session with the same address (%ls) but a different DTMF payload type.\n", text);
        else
            differs = false;
        if (differs) {
            Log().Debug(kMedia, L"StartSession: Ending existing VoIP session first...\n");
            // EndSession takes a session it may change, and this one is const, so a copy is
            // passed.
            Utils::CMediaSession copy(session);
            // The reservation must be kept: without it EndSession would delete the object that
            // call points to, which is used right below.
            EndSession(copy, true);
            call->Reserve(session.GetCallId());
        }
    }
    Log().Debug(kMedia, L"StartSession: Preparing pCall object with Session Information.\n");
    if (call->Prepare(session, m_audioSettings) != 0) {
        Log().Error(kMedia, L"StartSession: Cannot locate the VoIP session reservation.\n");
        return 1;
    }
    Log().Debug(kMedia, L"StartSession: pCall is prepared with Session Infromation.\n");
    // Encryption before the first packet: an RTP/SAVP call never sends or plays one in clear.
    if (call->ApplySRTP(session) != 0) {
        if (call->IsInProgress())
            call->End(session, true);
        Log().Error(kMedia, L"StartSession: SRTP could not be applied, audio not started.\n");
        return 1;
    }
    if (webrtc::VoERTP_RTCP* rtcp = webrtc::VoERTP_RTCP::GetInterface(m_pVoiceEngine)) {
        char name[256] = {};
        // At most 255 bytes are copied into a zeroed buffer of 256, so the name always ends in a
        // zero; a longer one is cut.
        std::strncpy(name, Ascii(m_sRtcpCName).c_str(), sizeof(name) - 1);
        if (rtcp->SetRTCP_CNAME(call->GetChannel(), name) != 0)
            Log().Error(kMedia, L"StartSession: SetRTCP_CNAME [ FAILED ] [%d]\n", m_pVoEBase->LastError());
        rtcp->Release();
    } else {
        Log().Error(kMedia, L"ERROR: VoERTP_RTCP::GetInterface failed.\n");
        return 1;
    }
    Log().Debug(kMedia, L"StartSession: calling start on pCall\n");
    if (call->Start(session) != 0) {
        Log().Error(kMedia, L"StartSession: Cannot locate the VoIP session reservation.\n");
        return 1;
    }
    Log().Debug(kMedia, L"StartSession: Start on pCall Complete.\n");
    // Has to follow Start, because ScalePlaybackVolume skips calls that are not in progress. It
    // sets this call's scale on the other running calls as well.
    ScalePlaybackVolume(call->GetVolumeScale());
    return 0;
}

void CWebRTCAudioAdaptor::RemoveCall(CIPCall* call)
{
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i)
        if (m_sessions[i] == call) {
            m_sessions.RemoveAt(i);
            break;
        }
    delete call;
}

// With retain the call stays in the table and can be started again on its reservation; without it
// the call is removed and deleted. When End fails the call stays in the table either way.
int CWebRTCAudioAdaptor::EndSession(Utils::CMediaSession& session, bool retain)
{
    Log().Debug(kMedia, L"EndSession(call id= %d, retain reservation= %d).\n", session.GetMediaResourceId(), retain);
    CIPCall* call = GetVoIPSession(session.GetMediaResourceId());
    if (call == nullptr) {
        Log().Error(kMedia, L"EndSession: Cannot locate the VoIP session reservation.\n");
        return 1;
    }
    if (call->End(session, retain) != 0) {
        Log().Error(kMedia, L"EndSession: Cannot end session ID %d\n", session.GetMediaResourceId());
        return 1;
    }
    if (!retain)
        RemoveCall(call); // session may be the call itself: not used below
    return 0;
}

// Mutes or unmutes the calls in the table one by one, going on after a failure. m_bMuted follows
// only when none failed: if one of two calls refuses, the other has changed but the flag keeps its
// old value. With an empty table only the flag changes.
bool CWebRTCAudioAdaptor::SetMute(bool mute)
{
    bool all = true;
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i) {
        webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
        if (volume == nullptr)
            continue;
        if (volume->SetInputMute(m_sessions[i]->GetChannel(), mute) != 0) {
            Log().Error(kMedia, mute ? L"CWebRTCAudioAdaptor::Mute1: SetInputMute FAILED.\n"
                                     : L"CWebRTCAudioAdaptor::Unmute1: SetInputMute FAILED.\n");
            all = false;
        }
        volume->Release();
    }
    if (all)
        m_bMuted = mute;
    return all;
}

// Acts on one call and leaves the adaptor-wide m_bMuted alone. An id without a call counts as
// success.
bool CWebRTCAudioAdaptor::SetMute(int sessionId, bool mute)
{
    CIPCall* call = GetVoIPSession(sessionId);
    if (call == nullptr)
        return true;
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    if (volume == nullptr)
        return true;
    const bool ok = volume->SetInputMute(call->GetChannel(), mute) == 0;
    volume->Release();
    return ok;
}

bool CWebRTCAudioAdaptor::Mute() { return SetMute(true); }
bool CWebRTCAudioAdaptor::Unmute() { return SetMute(false); }
bool CWebRTCAudioAdaptor::Mute(int sessionId) { return SetMute(sessionId, true); }
bool CWebRTCAudioAdaptor::Unmute(int sessionId) { return SetMute(sessionId, false); }

// Turns the boolean result into the 0 for success, 1 for failure form of the session methods.
int CWebRTCAudioAdaptor::MuteSession(const Utils::CMediaSession& session)
{
    return Mute(session.GetMediaResourceId()) ? 0 : 1;
}

int CWebRTCAudioAdaptor::UnMuteSession(const Utils::CMediaSession& session)
{
    return Unmute(session.GetMediaResourceId()) ? 0 : 1;
}

// A connection is muted when either the adaptor or the connection itself is. Without a connection
// only the adaptor's flag can answer.
bool CWebRTCAudioAdaptor::IsMuted(const Utils::CAudioConnection* connection) const
{
    if (connection == nullptr) {
        Log().Warning(kMedia, L"CWebRTCAudioAdaptor::IsMuted(): Invalid Connection - Adaptor Only IsMuted=%d\n", m_bMuted);
        return m_bMuted;
    }
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::IsMuted(): Connection IsMuted=%d\n", connection->IsMuted());
    return m_bMuted || connection->IsMuted();
}

bool CWebRTCAudioAdaptor::IsMuted(const Utils::CMediaSession& session) { return IsMuted(session.GetAudioConnection()); }

// Sets one scale on all running calls. It stops at the first failure, leaving earlier calls with
// the new scale and later ones with their old one.
bool CWebRTCAudioAdaptor::ScalePlaybackVolume(float scale)
{
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    if (volume == nullptr) {
        Log().Error(kMedia, L"ERROR: VoEVolumeControl::GetInterface[FAILED]\n");
        return false;
    }
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i) {
        CIPCall* call = m_sessions[i];
        if (!call->IsInProgress())
            continue;
        if (volume->SetChannelOutputVolumeScaling(call->GetChannel(), scale) != 0) {
            Log().Error(kMedia, L"ERROR: SetSpeakerVolume[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
            volume->Release();
            return false;
        }
        // Stored only after the engine has accepted it, so the call's scale matches what its
        // channel plays; StartSession reads it back.
        call->SetVolumeScale(scale);
        Log().Debug(kMedia, L"Scaling the volume = %d to channel = %d\n", static_cast<int>(scale), call->GetChannel());
    }
    volume->Release();
    return true;
}

// Counts running calls other than sessionId; a negative id leaves none out. Calls with the aux
// flag count only with widen. With calls 1, 2 and 3 running and 2 flagged, (1, false) gives 1, (1,
// true) gives 2 and (-1, true) gives 3.
int CWebRTCAudioAdaptor::GetActiveVoIPSessions(int sessionId, bool widen)
{
    int count = 0;
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i) {
        const CIPCall* call = m_sessions[i];
        if (!call->IsInProgress() || (call->GetAuxFlag() && !widen))
            continue;
        if (sessionId >= 0 && call->GetMediaResourceId() == sessionId)
            continue;
        ++count;
    }
    return count;
}

void CWebRTCAudioAdaptor::ProcessTimerMessage() { Log().Error(kMedia, L"ERROR: CWebRTCAudioAdaptor::ProcessTimerMessage[FAILED]\n"); }

// Gives the first line of the engine's version text, or an empty string when there is no engine
// interface or the query fails.
Utils::CStringW CWebRTCAudioAdaptor::GetAudioVersion()
{
    if (m_pVoEBase == nullptr)
        return {};
    char version[1024] = {};
    if (m_pVoEBase->GetVersion(version) != 0) {
        Log().Error(kMedia, L"GetVersion failed. Error code %d\n", m_pVoEBase->LastError());
        return {};
    }
    std::wstring text;
    for (const char* p = version; *p != 0; ++p) {
        // Ends at the first newline that follows some text, so a text of "A", newline, "B" gives
        // "A". A newline at the very start does not end it.
        if (*p == '\n' && !text.empty())
            break;
        // Going through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9 and
        // is not sign-extended where char is signed.
        text += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
    Log().Debug(kMedia, L"GetVersion = > Version: %ls\n", text.c_str());
    return Utils::CStringW(text.c_str());
}
