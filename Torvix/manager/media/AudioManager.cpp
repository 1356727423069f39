/*
 * Drives one audio adaptor for the call code and turns call media requests into adaptor calls,
 * configuration reads and bus messages. For a call, GetMediaCapabilities builds the local codec
 * list and SRTP keys, ProcessMediaCapabilities matches them with the far end's list, and
 * StartSession then runs the audio; UpdateMediaSession compares two states of a call and starts
 * the audio again where needed. m_Lock guards the adaptor pointer and is taken again by nested
 * calls, for example EndSession into Unmute, so it has to be a recursive lock. Bus messages enter
 * through OnMessageReceived. After Terminate the adaptor pointer is null, and methods test for
 * that.
 */
#include "manager/media/AudioManager.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/Logger.h"
#include "core/security/SecureNetIf.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "message/APIMessageTypes.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"

namespace Media {

namespace {

constexpr int kMedia = 29; // MEDIA

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Config() { return Config::CConfigurationManager::Instance(); }

// The SRTP choices of the configuration: suite and session parameters; 9 allows plain media.
struct SrtpChoice {
    // Number as it stands in the configured list of choices; FindChoice searches by it.
    int value;
    Utils::etCryptoSuite suite;
    // Treated as a set of bits by FindOwnCrypto, which checks that no bit is asked for beyond
    // those offered here.
    int32_t sessionParams;
};
// Rows come in pairs that share session parameters: the odd value takes the _80 suite, the even
// one the _32 suite. Value 4, for example, gives the _32 suite with parameters 6. There is no row
// for 9, so that value never produces a key.
constexpr SrtpChoice kSrtpChoices[] = {
    {1, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 2}, {2, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 2},
    {3, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 6}, {4, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 6},
    {5, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 3}, {6, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 3},
    {7, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 7}, {8, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 7},
};

// Returns a pointer into the constant table, or null for a value without a row, such as 9.
// AddSRTPCapabilities skips such values.
const SrtpChoice* FindChoice(int value)
{
    for (const SrtpChoice& c : kSrtpChoices)
        if (c.value == value)
            return &c;
    return nullptr;
}

// Codec switches of the configuration, in the order they are applied.
constexpr struct {
    int parameter;
    Utils::etCodecType codec;
} kCodecSwitches[] = {
    {Config::eEnableISAC, Utils::CODEC_ISAC},
    {Config::eEnableG722, Utils::CODEC_G722_64},
    {Config::eEnableG711Alaw, Utils::CODEC_G711A_64},
    {Config::eEnableG711mulaw, Utils::CODEC_G711U_64},
};

// A switch that is not configured counts as off, so its codec is taken out of the list.
bool IsCodecEnabled(int parameter) { return Config()->GetBoolParameter(parameter, false); }

// A failed read counts as "no capability negotiation". Both callers run this before they take
// m_Lock.
bool ReadSdpCapNeg()
{
    bool value = false;
    if (Config()->GetParameter(Config::eSdpCapNeg, value, true) != 0) {
        Log().Error(kMedia, L"CAudioManager::ProcessMediaCapabilities:  Unable to get SDPCAPNEG!\n");
        return false;
    }
    return value;
}

// Both variants count as one codec when the two ends' lists are matched.
bool IsG729(Utils::etCodecType codec) { return codec == Utils::CODEC_G729A || codec == Utils::CODEC_G729B; }

// The first crypto attribute of the first SRTP configuration; empty when there is none.
Utils::CCryptoParam FirstCrypto(const Utils::CMediaCapabilities& list)
{
    // The result is a copy, so it stays usable after the list changes. Callers recognise the empty
    // case by its suite or its missing key, not by a separate flag.
    const auto& configs = list.GetSRTPCapCfgs();
    if (configs.GetSize() == 0 || configs[0].GetCryptoParams().GetSize() == 0)
        return Utils::CCryptoParam();
    return configs[0].GetCryptoParams()[0];
}

// Looks at the first attribute of the first configuration only, which is where
// ProcessSRTPCapabilities puts the pair it picked. StartSession asks this for both lists before it
// starts an RTP/SAVP call.
bool HasKeys(const Utils::CMediaCapabilities& list)
{
    const Utils::CCryptoParam crypto = FirstCrypto(list);
    return crypto.GetCryptoSuite() != Utils::CRYPTO_SUITE_NONE && crypto.GetKeyParams().GetSize() > 0;
}

// This side's attribute for a far end's: the same suite and session parameters; failing that, the
// same suite where the far end asks for no weakening that this side did not offer (a far end
// without session parameters keeps SRTCP encrypted and authenticated).
Utils::CCryptoParam FindOwnCrypto(const Utils::CMediaCapabilities& own, Utils::etMediaProtocol protocol,
                                  const Utils::CCryptoParam& offered)
{
    // The exact match is tried first, so a looser one is used only when this side has no attribute
    // with the same parameters and a key.
    Utils::CCryptoParam exact = own.FindCryptoParam(protocol, offered.GetCryptoSuite(), offered.GetSessionParams());
    if (exact.GetCryptoSuite() != Utils::CRYPTO_SUITE_NONE && exact.GetKeyParams().GetSize() > 0)
        return exact;
    // Second pass: the bit test passes when the far end's parameters are a subset of this side's.
    // Offered 2 against own 6 gives 2 & ~6 = 0 and is taken; offered 6 against own 2 gives 6 & ~2
    // = 4 and is refused. Offered 0 passes against any own value.
    const auto& configs = own.GetSRTPCapCfgs();
    for (unsigned int i = 0; i < configs.GetSize(); ++i) {
        if (configs[i].GetMediaProtocol() != protocol)
            continue;
        const auto& cryptos = configs[i].GetCryptoParams();
        for (unsigned int j = 0; j < cryptos.GetSize(); ++j)
            if (cryptos[j].GetCryptoSuite() == offered.GetCryptoSuite() && cryptos[j].GetKeyParams().GetSize() > 0 &&
                (offered.GetSessionParams() & ~cryptos[j].GetSessionParams()) == 0)
                return cryptos[j];
    }
    // No match: the caller tests suite and key of the result before it uses it.
    return Utils::CCryptoParam();
}

} // namespace

// Takes ownership of the adaptor, which Terminate deletes, so it must come from new and not be
// deleted elsewhere. Device notices can arrive as soon as the listener is set. A null adaptor is
// accepted, and Initialize then reports failure.
CAudioManager::CAudioManager(IBaseAudioAdaptor* adaptor) : m_pAdaptor(adaptor)
{
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetDeviceListener(this);
}

// If Terminate has already run, m_pAdaptor is null and this second pass deletes nothing.
CAudioManager::~CAudioManager() { Terminate(); }

// Does not initialise the adaptor, which has to be ready when it is handed in; only the device
// list is loaded here. Returns 1 without an adaptor, otherwise 0.
int CAudioManager::Initialize()
{
    if (m_pAdaptor == nullptr)
        return 1;
    Log().Debug(kMedia, L"CAudioManager::Initialize(): Audio adaptor is already initialized.\n");
    LoadMediaDevices();
    return 0;
}

// Shuts down in a fixed order: listener off, timer cancelled, adaptor terminated and deleted.
// Returns the adaptor's own result, or 0 when there was none.
int CAudioManager::Terminate()
{
    IBaseAudioAdaptor* adaptor = nullptr;
    {
        // Held just long enough to copy the pointer, because the next call must run without
        // m_Lock.
        Utils::CSyncAutoLock guard(m_Lock);
        adaptor = m_pAdaptor;
    }
    // Outside the lock: a device change under way may be waiting for it, and the adaptor returns
    // only once no change reaches this manager any more.
    if (adaptor != nullptr)
        adaptor->SetDeviceListener(nullptr);
    {
        // Follows the removal of the listener, so no device change arriving through it can come
        // after the cancel. The timer has its own mutex, and m_Lock is not held while waiting for
        // it.
        std::lock_guard<std::mutex> timer(m_TimerMutex);
        m_UpdateDevicesTimer.Cancel();
    }
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 0;
    // The member is read again under the lock, not the earlier copy, as the lock was released in
    // between.
    if (m_pAdaptor != nullptr) {
        result = m_pAdaptor->Terminate();
        delete m_pAdaptor;
    }
    // The null pointer is what other methods test to see that the audio is gone; without it they
    // would call a deleted object.
    m_pAdaptor = nullptr;
    return result;
}

bool CAudioManager::IsAvailable()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr && m_pAdaptor->IsAudioAvailable();
}

bool CAudioManager::IsEnabled() { return IsAvailable(); }

// Returns true even without an adaptor; the address is then dropped, not kept for later. The four
// setters that follow behave the same way.
bool CAudioManager::SetLocalIPAddress(Utils::CStringW address)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetLocalIPAddress(address);
    return true;
}

bool CAudioManager::SetMediaPortRange(Utils::CPortRange range)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetMediaPortRange(range);
    return true;
}

bool CAudioManager::SetRTCP(bool enabled)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetRTCP(enabled);
    return true;
}

bool CAudioManager::SetOverridingRTPPort(int port)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetOverridingRTPPort(port);
    return true;
}

bool CAudioManager::SetQoS(int vlanId, int priority, int dscp)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->SetQoS(vlanId, priority, dscp);
    return true;
}

void CAudioManager::SetTimerInfo(int queueId, int timerId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor != nullptr)
        m_pAdaptor->TimerInfo(queueId, timerId);
}

// Reads the three values first and hands them over in one SetQoS call, which takes m_Lock itself.
void CAudioManager::ProcessNetworkConfigurationUpdates()
{
    // The row order is the argument order of SetQoS: VLAN id, priority, DSCP. Reordering the rows
    // would swap the values without any compiler error.
    static const struct {
        int parameter;
        const wchar_t* failure;
    } kValues[] = {
        {Config::eVlanId, L"CAudioManager::ProcessConfigurationUpdatedEvent():  Unable to get VLANID!\n"},
        {Config::eLayer2PriorityForAudio, L"CAudioManager::ProcessConfigurationUpdatedEvent():  Unable to get L2QAUD!\n"},
        {Config::eDscpForAudio, L"CAudioManager::ProcessConfigurationUpdatedEvent():  Unable to get DSCPAUD!\n"},
    };
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // Nonzero means the read failed. The value is then set back to 0, whatever the call left
        // in it, and the others still go out: with VLAN 5, priority 6 and an unreadable DSCP the
        // adaptor gets (5, 6, 0).
        if (Config()->GetParameter(kValues[i].parameter, values[i], true) != 0) {
            values[i] = 0;
            Log().Error(kMedia, kValues[i].failure);
        }
    }
    SetQoS(values[0], values[1], values[2]);
}

// Pushes the whole audio configuration to the adaptor under one lock, so no session call made
// through this class sees it half applied. Runs when startup reports "started" and on each
// configuration update of type "Audio".
void CAudioManager::ProcessAudioConfigurationUpdates()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr) {
        Log().Error(kMedia, L"CAudioManager::ProcessMediaConfigurationUpdates():  m_pAdaptor NULL!\n");
        return;
    }
    // Configuration to adaptor: gain control per path, then the audio environment.
    static const struct {
        int parameter;
        const wchar_t* path;
        const wchar_t* failure;
    } kAgc[] = {
        {Config::eAgcForHandset, L"handset", L"CAudioManager::ProcessMediaConfigurationUpdates():  Unable to get AGC_FOR_HANDSET!\n"},
        {Config::eAgcForHeadset, L"headset", L"CAudioManager::ProcessMediaConfigurationUpdates():  Unable to get AGC_FOR_HEADSET!\n"},
        {Config::eAgcForSpeaker, L"speaker", L"CAudioManager::ProcessMediaConfigurationUpdates():  Unable to get AGC_FOR_SPEAKER!\n"},
    };
    // A failed read skips the path, so the adaptor keeps its earlier gain setting. The environment
    // values below behave differently and fall back to 0.
    for (const auto& row : kAgc) {
        int value = 0;
        if (Config()->GetParameter(row.parameter, value, true) == 0)
            m_pAdaptor->SetDeviceAGC(row.path, value != 0);
        else
            Log().Error(kMedia, row.failure);
    }
    // The row order is the argument order of UpdateAudioEnvSettings: environment, handset
    // sidetone, headset sidetone.
    static const struct {
        int parameter;
        const wchar_t* failure;
    } kEnvironment[] = {
        {Config::eAudioEnvironmentSelectionIndex, L"CAudioInterface::ProcessConfigurationUpdatedEvent():  Unable to get Audio Env Index!\n"},
        {Config::eSidetoneSettingsHandset, L"CAudioInterface::ProcessConfigurationUpdatedEvent():  Unable to get Audio Sidetone Handset Index!\n"},
        {Config::eSidetoneSettingsHeadset, L"CAudioInterface::ProcessConfigurationUpdatedEvent():  Unable to get Audio Sidetone Headset Index!\n"},
    };
    int environment[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (Config()->GetParameter(kEnvironment[i].parameter, environment[i], true) != 0) {
            environment[i] = 0;
            Log().Error(kMedia, kEnvironment[i].failure);
        }
    }
    m_pAdaptor->UpdateAudioEnvSettings(environment[0], environment[1], environment[2]);

    uint16_t base = 0, range = 0;
    // Invalid ports become base 0 and range 0, and that pair still reaches the adaptor through
    // both calls below.
    if (!Config()->GetAudioRTPPorts(base, range)) {
        base = range = 0;
        Log().Error(kMedia, L"CAudioManager::ProcessMediaConfigurationUpdates():  Audio Ports invalid!\n");
    }
    // An unset port comes back as -1, which the mask turns into 65535. WriteReportParameters
    // stores the near-end port of a started session in this same parameter, so the value read here
    // can stem from an earlier call.
    const unsigned int ownPort = static_cast<unsigned int>(Config()->GetIntParameter(Config::eOwnAudioPort, -1)) & 0xFFFFu;
    // The default of -1 becomes the largest unsigned value in the cast below, so the adaptor sees
    // that and not 0 when nothing is set.
    const int symmetric = Config()->GetIntParameter(Config::eSymmetricRTP, -1);
    const int dtmfLevel = Config()->GetIntParameter(Config::eIngressDtmfVolLevel, -1);
    m_pAdaptor->UpdateRtpAudioParameters(ownPort, base, range, static_cast<unsigned int>(symmetric), dtmfLevel);
    // The range is a length, while CPortRange is given a first and a last value: base 5004 with
    // range 40 becomes 5004 and 5044. The sum must stay within 65535, since the cast keeps 16
    // bits.
    m_pAdaptor->SetMediaPortRange(Utils::CPortRange(base, static_cast<uint16_t>(base + range)));
    // Only the value 1 switches RFC 2833 digits off; 2, a missing setting and any other number
    // leave them on. GetSupportedMediaCapabilities asks the adaptor about this support before it
    // lists the DTMF format.
    if (Config()->GetIntParameter(Config::eSendDtmfType, 2) == 1) {
        Log().Debug(kMedia, L"CAudioManager::ProcessConfigurationUpdatedEvent(): SEND_DTMF_TYPE=1\n");
        m_pAdaptor->SetRFC2833DTMFSupported(false);
    } else {
        Log().Debug(kMedia, L"CAudioManager::ProcessConfigurationUpdatedEvent(): SEND_DTMF_TYPE=2 (default)\n");
        m_pAdaptor->SetRFC2833DTMFSupported(true);
    }
    // Comes last, after every value above has been handed over.
    m_pAdaptor->processAudioConfigurationChanges();
}

// ---- Sessions ----

int CAudioManager::CreateSession(Utils::CMediaSession& session, bool)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // A count of -1 in the log line means there was no adaptor to ask.
    int count = -1;
    // Becomes 528 whatever nonzero code the adaptor gives. UpdateMediaSession passes it to its
    // caller and does not start the session.
    int result = 0;
    if (m_pAdaptor != nullptr) {
        // A reservation the adaptor refuses is reported: the call must not go on without audio.
        if (m_pAdaptor->CreateSession(session) != 0)
            result = 528;
        count = m_pAdaptor->GetSessionCount();
    }
    Log().Debug(kMedia, L"CAudioManager::CreateSession(): Number of active sessions= %d.\n", count);
    return result;
}

// Gives the adaptor the RTCP monitor, the SDES names and the SIP proxy before a session is started
// or modified. Uses m_pAdaptor unchecked, so the caller must hold m_Lock and have tested the
// pointer. The settings are read anew each time, so a change takes effect with the next start or
// modify.
void CAudioManager::HandOverCallContext()
{
    m_pAdaptor->SetRtcpMonitorParameters(
        Config()->GetStringParameter(Config::eRtcpMonitoringIpAddress, L""),
        static_cast<unsigned int>(Config()->GetIntParameter(Config::eRtcpMonitoringPortNumber, -1)),
        static_cast<unsigned int>(Config()->GetIntParameter(Config::eRtcpMonitoringPeriod, -1)));
    // Builds the SDES address from user and host: user 4711 on host H gives sip:4711@H. A missing
    // setting leaves its part empty.
    const Utils::CStringW user = Config()->GetStringParameter(Config::eSipUserId, L"");
    const Utils::CStringW host = Config()->GetStringParameter(Config::eOwnIPAddress, L"");
    Utils::CStringW uri = L"sip:";
    uri += user;
    uri += L"@";
    uri += host;
    m_pAdaptor->SetSDESParamValues(uri, user, Config::CConfigurationManager::GetApplicationTitleAndVersion());
    Utils::CIPAddress proxy(Config()->GetStringParameter(Config::eSipProxyServerInUse, L""));
    m_pAdaptor->SetZXEProxyAddress(proxy);
}

// Copies address, ports and codec names of the running session from the adaptor into the
// configuration. Called after a successful start or modify, with m_Lock held and the adaptor known
// to exist.
void CAudioManager::WriteReportParameters()
{
    Config()->SetParameter(Config::eFarEndAudioIpAddress, m_pAdaptor->GetFarEndAudioIpAddress());
    Config()->SetParameter(Config::eFarEndAudioPort, m_pAdaptor->GetFarEndAudioPortNumber());
    Config()->SetParameter(Config::eOwnAudioPort, m_pAdaptor->GetNearEndAudioPortNumber());
    // Filled crosswise, as the reports have always read them.
    Config()->SetParameter(Config::eCurrentAudioCodecReceive, m_pAdaptor->GetTransmitAudioCodecName());
    Config()->SetParameter(Config::eCurrentAudioCodecTransmit, m_pAdaptor->GetReceiveAudioCodecName());
}

// Checks the keys, hands over the call context, starts the audio and then publishes what is
// running. Adaptor codes are reduced to 0 for success and 1 for failure.
int CAudioManager::StartSession(const Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // Starts as failure, so a missing adaptor and a refused encrypted call both end as 1 without
    // further code.
    int result = 1;
    int count = -1;
    if (m_pAdaptor != nullptr) {
        // May be null: the key check and the started flag are then skipped, but the session still
        // goes to the adaptor.
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        // An encrypted line without its keys would start audio in clear or not at all: refused.
        if (audio != nullptr && audio->GetProtocol() == Utils::MEDIA_PROTOCOL_RTP_SAVP &&
            (!HasKeys(audio->GetLocalCapabilities()) || !HasKeys(audio->GetFarEndCapabilities()))) {
            Log().Error(kMedia, L"CAudioManager::StartSession(): RTP/SAVP without negotiated keys, not started.\n");
        } else {
            // Has to precede the start, so that the adaptor has the names and the monitor address
            // when the session begins.
            HandOverCallContext();
            result = m_pAdaptor->StartSession(session);
        }
        // Set on failure too, so a refused or failed start clears a flag left from an earlier one.
        if (audio != nullptr)
            audio->SetMediaStarted(result == 0);
        count = m_pAdaptor->GetSessionCount();
        // Reports, network filter and metrics depend on a running session, so a failed start
        // leaves all three alone.
        if (result == 0) {
            WriteReportParameters();
            CreateNetworkFilter(session);
            StartMetricSubscriptions();
        }
    }
    Log().Debug(kMedia, L"CAudioManager::StartSession(): Number of active sessions= %d.\n", count);
    return result == 0 ? 0 : 1;
}

// Applies a changed session to audio that is already running. The started flag and the metric
// subscription stay as StartSession left them; the report values and the network filter are
// renewed on success only.
int CAudioManager::ModifySession(const Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    int count = -1;
    if (m_pAdaptor != nullptr) {
        HandOverCallContext();
        result = m_pAdaptor->ModifySession(session);
        count = m_pAdaptor->GetSessionCount();
        if (result == 0) {
            WriteReportParameters();
            CreateNetworkFilter(session);
        }
    }
    Log().Debug(kMedia, L"CAudioManager::ModifySession(): Number of active sessions= %d.\n", count);
    return result == 0 ? 0 : 1;
}

// Does nothing and reports success; the audio is ended by EndSession.
int CAudioManager::StopSession(Utils::CMediaSession&, Utils::etStopDirection) { return 0; }

// Ends the session and, with the last one, resets what belongs to the adaptor as a whole. Returns
// 0 even when the adaptor fails or is missing, so callers cannot learn of a failure here.
int CAudioManager::EndSession(Utils::CMediaSession& session, bool retain)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    int count = -1;
    if (m_pAdaptor != nullptr) {
        // Goes first, so the filter code sees the session as it was started, before its far-end
        // capabilities are cleared.
        DeleteNetworkFilter(session);
        result = m_pAdaptor->EndSession(session, retain);
        if (Utils::CAudioConnection* audio = session.GetAudioConnection())
            audio->ClearFarEndCapabilities();
        count = m_pAdaptor->GetSessionCount();
        // Mute belongs to the adaptor and not to a call, so it would carry over into the next
        // call. It is lifted only when no session is left, and Unmute also sends the event for it.
        if (result == 0 && count == 0) {
            if (IsAdaptorMuted())
                Unmute(true);
            // Read after the end, so the report takes whatever the adaptor gives once no session
            // is left.
            Config()->SetParameter(Config::eFarEndAudioIpAddress, m_pAdaptor->GetFarEndAudioIpAddress());
            Config()->SetParameter(Config::eFarEndAudioPort, m_pAdaptor->GetFarEndAudioPortNumber());
        }
    }
    Log().Debug(kMedia, L"CAudioManager::EndSession(): Number of active sessions= %d.\n", count);
    // Outside the adaptor check, so it also runs when there is no adaptor or the end failed. It
    // sends nothing unless a subscription is marked as open.
    EndMetricSubscriptions();
    return 0;
}

// Asks the bus for audio quality metrics once, however many sessions start. The exchange sets the
// flag and reads its old value in one step, so of two threads arriving together only one sends the
// request; UpdateMediaSession calls this without m_Lock.
void CAudioManager::StartMetricSubscriptions()
{
    if (m_bMetricSubscription.exchange(true))
        return;
    Msg::CStartMetricMonitorRequest request;
    request.XPathQuery = L"audioQualityMetrics";
    request.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(3);
    CCoreMsgManager::Instance()->PutMessage(&request, 0);
}

// Counterpart of StartMetricSubscriptions: clears the flag and sends the end request only if it
// was set.
void CAudioManager::EndMetricSubscriptions()
{
    if (!m_bMetricSubscription.exchange(false))
        return;
    Msg::CEndMetricMonitorRequest request;
    // Query and frequency repeat those of the start request; change them in both places together.
    request.XPathQuery = L"audioQualityMetrics";
    request.eventFrequency = static_cast<Msg::etMETRIC_SUB_FREQUENCY>(3);
    CCoreMsgManager::Instance()->PutMessage(&request, 0);
}

// The event goes out only after the adaptor has muted the session, so listeners are not told of a
// mute that failed. A missing adaptor counts as failure and gives 1.
int CAudioManager::MuteSession(const Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr || m_pAdaptor->MuteSession(session) != 0)
        return 1;
    GenerateMutedEvent(session.GetCallId(), session.GetMediaResourceId());
    return 0;
}

int CAudioManager::UnMuteSession(const Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr || m_pAdaptor->UnMuteSession(session) != 0)
        return 1;
    GenerateUnmutedEvent(session.GetCallId(), session.GetMediaResourceId());
    return 0;
}

// The ids are a call id and a media resource id when one session is muted, and -1 for both when
// Mute acts on the whole adaptor.
void CAudioManager::GenerateMutedEvent(int connectionId, int sessionId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Msg::CMuteStateEvent event;
    event.connectionId = connectionId;
    event.sessionId = sessionId;
    event.audioMuted = true;
    // Marks audioMuted as filled in. The unmute event needs it as well, where the value itself is
    // false.
    event.hasAudioMuted = true;
    Log().Debug(kMedia, L"CAudioManager::GenerateMutedEvent(): Generating MutedEvent for Mute.\n");
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

// Sends the same event type as for muting; receivers tell the two apart by audioMuted alone.
void CAudioManager::GenerateUnmutedEvent(int connectionId, int sessionId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Msg::CMuteStateEvent event;
    event.connectionId = connectionId;
    event.sessionId = sessionId;
    event.audioMuted = false;
    event.hasAudioMuted = true;
    Log().Debug(kMedia, L"CAudioManager::GenerateUnmutedEvent(): Generating MutedEvent for Unmute.\n");
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

bool CAudioManager::IsMuted(const Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr && m_pAdaptor->IsMuted(session);
}

// Decides from the two states of a call whether its audio must be started again, and does so if
// needed. Returns 0 when nothing had to be done, 528 when the reservation was refused, or the
// result of StartSession. The last parameter is not written.
int CAudioManager::UpdateMediaSession(const Utils::CMediaSession& previous, Utils::CMediaSession& current, bool&)
{
    int result = 0;
    Utils::CAudioConnection* now = current.GetAudioConnection();
    Utils::CAudioConnection* before = previous.GetAudioConnection();
    // With audio missing on either side there is nothing to compare, so the update counts as done.
    if (now == nullptr || before == nullptr)
        return 0;
    const Utils::CAudioFormat* oldTx = before->GetTxAudioFormat();
    const Utils::CAudioFormat* newTx = now->GetTxAudioFormat();
    // Sending audio for the first time needs a start. The opposite case, a transmit format that
    // has gone, does not set this flag.
    bool restart = oldTx == nullptr && newTx != nullptr;
    if (oldTx != nullptr && newTx != nullptr) {
        // A new protocol needs new keying. A new local key matters only under RTP/SAVP; for other
        // protocols the attributes are not compared.
        const bool keying = before->GetProtocol() != now->GetProtocol() ||
                            (now->GetProtocol() == Utils::MEDIA_PROTOCOL_RTP_SAVP &&
                             FirstCrypto(before->GetLocalCapabilities()) != FirstCrypto(now->GetLocalCapabilities()));
        // One difference is enough, even with the same codec: if only the payload type moves from
        // 96 to 97, the audio is started again.
        restart = oldTx->GetCodec() != newTx->GetCodec() || oldTx->GetPayloadType() != newTx->GetPayloadType() ||
                  oldTx->GetMaxBitRate() != newTx->GetMaxBitRate() || before->GetMaxBitRate() != now->GetMaxBitRate() ||
                  before->GetRemoteAddress() != now->GetRemoteAddress() || keying;
        if (restart)
            Log().Debug(kMedia,
                        L"CALL[%d]: CAudioManager::UpdateMediaSession(). VoIP needs to be re-started. New codec= %ls, "
                        L"Old codec= %ls, new address= %ls, old address= %ls.\n",
                        current.GetCallId(), static_cast<const wchar_t*>(newTx->GetCodecString()),
                        static_cast<const wchar_t*>(oldTx->GetCodecString()),
                        static_cast<const wchar_t*>(static_cast<Utils::CStringW>(now->GetRemoteAddress())),
                        static_cast<const wchar_t*>(static_cast<Utils::CStringW>(before->GetRemoteAddress())));
    }
    const Utils::CAudioFormat* oldDtmf = before->GetTxDTMFFormat();
    const Utils::CAudioFormat* newDtmf = now->GetTxDTMFFormat();
    // Looked at only if nothing else has forced a restart. Both ends of the comparison must exist,
    // so a DTMF format that merely appears or disappears does not restart the audio.
    if (!restart && oldDtmf != nullptr && newDtmf != nullptr) {
        if (oldDtmf->GetPayloadType() != newDtmf->GetPayloadType()) {
            Log().Debug(kMedia,
                        L"CALL[%d]: CAudioManager::UpdateMediaSession(). VoIP needs to be re-started. New DTMF Payload "
                        L"is = %d, Old  DTMF Payload = %d \n",
                        current.GetCallId(), newDtmf->GetPayloadType(), oldDtmf->GetPayloadType());
            restart = true;
        } else {
            Log().Debug(kMedia, L"CALL[%d]: CAudioManager::UpdateMediaSession(). DTMF Payload has not changed\n",
                        current.GetCallId());
        }
    }
    if (restart) {
        // Takes the previous session because the filter was made for its details; StartSession
        // creates the one for the current session.
        DeleteNetworkFilter(previous);
        // An id of 0 or more means a resource is already held, so no second one is reserved.
        if (current.GetMediaResourceId() >= 0) {
            Log().Debug(kMedia, L"CALL[%d]: CAudioManager::UpdateMediaSession(): VoIP resource id= %d has been previously been reserved\n",
                        current.GetCallId(), current.GetMediaResourceId());
        } else {
            result = CreateSession(current, false);
            Log().Debug(kMedia, L"CALL[%d]: CAudioManager::UpdateMediaSession(): VoIP resource id= %d has been reserved.\n",
                        current.GetCallId(), current.GetMediaResourceId());
        }
        const Utils::CAudioFormat* txDtmf = now->GetTxDTMFFormat();
        const Utils::CAudioFormat* rxDtmf = now->GetRxDTMFFormat();
        // Only for the log line: both payload types are shown, or 0 for both if either format is
        // missing.
        const bool both = txDtmf != nullptr && rxDtmf != nullptr;
        Log().Debug(kMedia,
                    L"CALL[%d]: CAudioManager::UpdateMediaSession(): VoIP resource id= %d, codec= %ls, frame rate= %d, "
                    L"DTMF payload (transmit= %d, receive= %d).\n",
                    current.GetCallId(), current.GetMediaResourceId(),
                    newTx != nullptr ? static_cast<const wchar_t*>(newTx->GetCodecString()) : L"",
                    newTx != nullptr ? newTx->GetFrameRate() : 0, both ? txDtmf->GetPayloadType() : 0,
                    both ? rxDtmf->GetPayloadType() : 0);
        if (result == 0) {
            // Leaves with the resource reserved but no audio started, and before the metric
            // subscription below.
            if (Config()->GetIntParameter(Config::eLoginMode, 1) == 3)
                return 0; // the call's audio runs through the user's other phone
            result = StartSession(current);
        }
    }
    // Also runs when no restart was needed, so metrics begin once the call receives audio;
    // repeated calls send nothing while a subscription is open.
    if (now->GetMediaState().GetRxState() == Utils::MEDIA_STATE_ACTIVE)
        StartMetricSubscriptions();
    return result;
}

// Without an adaptor the result is false and metrics is left untouched.
bool CAudioManager::GetCurrentSessionAudioMetrics(CAudioMediaMetrics& metrics)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr) {
        Log().Debug(kMedia, L"CAudioManager::GetCurrentSessionAudioMetrics(): Failed to retrieve audio metrics from "
                            L"Adaptor. No Adaptor present\n");
        return false;
    }
    Log().Debug(kMedia, L"CAudioManager::GetCurrentSessionAudioMetrics(): Retrieving audio metrics from Adaptor.\n");
    return m_pAdaptor->GetCurrentSessionAudioMetrics(metrics);
}

bool CAudioManager::GetNetworkInfoData(CNtwkEventData& data, bool flag)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr && m_pAdaptor->GetNetworkInfoData(data, flag);
}

int CAudioManager::GetActiveVoIPSessions(int sessionId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr ? m_pAdaptor->GetActiveVoIPSessions(sessionId, false) : 0;
}

// ---- Codec lists and SRTP ----

Utils::CMediaCapabilities CAudioManager::GetSupportedMediaCapabilities()
{
    return GetSupportedMediaCapabilities(Utils::CPayloadTypeCodecMapping());
}

// Builds the codec list this side can offer: the adaptor's list, plus DTMF events, minus what the
// configuration switches off, with payload types adjusted at the end. Without an adaptor the list
// is empty.
Utils::CMediaCapabilities CAudioManager::GetSupportedMediaCapabilities(const Utils::CPayloadTypeCodecMapping& mapping)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CMediaCapabilities list;
    if (m_pAdaptor == nullptr)
        return list;
    list = m_pAdaptor->GetMediaCapabilities();
    const int dtmfPayload = Config()->GetIntParameter(Config::eDTMFPayloadType, 120);
    // A payload type of 0 or below keeps DTMF events out of the list, as does an adaptor without
    // RFC 2833 support.
    if (m_pAdaptor->IsRFC2833DTMFSupported() && dtmfPayload > 0) {
        Utils::CAudioFormat events(dtmfPayload & 0xFF, Utils::CODEC_DTMF, 8000, 1, 160, 1);
        list.AddFormat(events);
    }
    for (const auto& row : kCodecSwitches)
        if (!IsCodecEnabled(row.parameter))
            list.RemoveFormat(row.codec);
    // Only 0 removes G.729 here. For other settings both variants stay in the list, and
    // CheckG729Format later drops one of them.
    if (Config()->GetIntParameter(Config::eEnableG729, 2) == 0) {
        list.RemoveFormat(Utils::CODEC_G729A);
        list.RemoveFormat(Utils::CODEC_G729B);
    }
    const int g726Payload = Config()->GetIntParameter(Config::eG726PayloadType, 110);
    // Searched after the removals above, since an index found earlier could point to another
    // format by now.
    const int g726 = list.FindFormat(Utils::CODEC_G726_32, -1);
    // A payload type of 0 counts as switched off, just like the disabled switch; both lead to the
    // removal below.
    if (IsCodecEnabled(Config::eEnableG726) && g726Payload != 0) {
        // Negative when the adaptor does not offer the codec; there is then nothing to renumber.
        if (g726 >= 0) {
            Log().Debug(kMedia, L"CAudioManager::GetMediaCapabilities: Setting G726 Config Payload Type: %d\n", g726Payload);
            list.GetFormat(g726)->SetPayloadType(g726Payload);
        }
    } else {
        list.RemoveFormat(Utils::CODEC_G726_32);
    }
    // Applied last, so it works on the final list and can override payload types set from the
    // configuration.
    mapping.ApplyMapping(list);
    return list;
}

// Rebuilds the session's local list in place for an offer or an answer. Returns 1 without adaptor
// or audio, and also when SRTP was wanted but no key could be made, so the call does not quietly
// go on unencrypted.
int CAudioManager::GetMediaCapabilities(Utils::CMediaSession& session, bool answer)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (m_pAdaptor == nullptr || audio == nullptr)
        return 1;
    Utils::CMediaCapabilities& local = audio->GetLocalCapabilities();
    // Saved first, because the next assignment replaces the list and this flag with it.
    const bool srtpWanted = local.IsSRTPEnabled();
    local = GetSupportedMediaCapabilities(local.GetCodecPayloadTypeMappings());
    CheckG729Format(session, answer);
    // Removes SRTP entries that came with the rebuilt list, so that only those added below are
    // announced.
    local.RemoveAllSRTPCapCfgs();
    local.SetSRTPEnabled(false);
    local.SetCapNegEnabled(false);
    if (srtpWanted && AddSRTPCapabilities(local) == 1)
        return 1;
    // With capability negotiation the offer names plain RTP/AVP as its transport, and SRTP is
    // listed as an alternative configuration.
    if (local.IsCapNegEnabled())
        audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
    return 0;
}

// Leaves at most one G.729 variant in the local list. The setting gives the preference; in an
// answer the far end's list overrules it.
int CAudioManager::CheckG729Format(Utils::CMediaSession& session, bool answer)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (audio == nullptr)
        return 1;
    const int setting = Config()->GetIntParameter(Config::eEnableG729, 2);
    // Both variants were already removed when the list was built.
    if (setting == 0)
        return 0;
    Utils::CMediaCapabilities& local = audio->GetLocalCapabilities();
    const Utils::CMediaCapabilities& received = audio->GetReceivedFarEndCapabilities();
    // Setting 1 keeps the G729A entry; the default 2 and other nonzero values keep G729B.
    bool keepAnnexA = setting == 1;
    // With setting 2 and a far end that listed G729A, keepAnnexA turns true and G729B is removed.
    // G729A also wins if both were listed; if neither was, the setting stands.
    if (answer && received.GetSize() > 0) {
        if (received.FindFormat(Utils::CODEC_G729A, -1) >= 0)
            keepAnnexA = true;
        else if (received.FindFormat(Utils::CODEC_G729B, -1) >= 0)
            keepAnnexA = false;
    }
    local.RemoveFormat(keepAnnexA ? Utils::CODEC_G729B : Utils::CODEC_G729A);
    return 0;
}

// Fills the list with one SRTP configuration per usable choice, each with its own fresh key, and
// returns 1 if there is none. An adaptor must be present; GetMediaCapabilities checks that before
// it calls.
int CAudioManager::AddSRTPCapabilities(Utils::CMediaCapabilities& capabilities)
{
    const bool capNeg = ReadSdpCapNeg();
    Utils::CSyncAutoLock guard(m_Lock);
    capabilities.RemoveAllSRTPCapCfgs();
    capabilities.SetSRTPEnabled(false);
    capabilities.SetCapNegEnabled(false);
    Utils::CMediaCapabilities supported = GetSupportedMediaCapabilities(capabilities.GetCodecPayloadTypeMappings());
    // If the adaptor's list brings its own SRTP configurations, they are copied and no keys are
    // made here. Negotiation then needs both the setting and the adaptor's consent.
    if (supported.GetSRTPCapCfgs().GetSize() > 0) {
        for (unsigned int i = 0; i < supported.GetSRTPCapCfgs().GetSize(); ++i)
            capabilities.AddSRTPCapCfg(supported.GetSRTPCapCfgs()[i]);
        capabilities.SetSRTPEnabled(supported.IsSRTPEnabled());
        capabilities.SetCapNegEnabled(capNeg && supported.IsCapNegEnabled());
        return 0;
    }
    // Negotiating makes sense only if plain media is a permitted outcome, so the configured list
    // decides.
    if (capNeg)
        capabilities.SetCapNegEnabled(Config()->IsNoneSRTPInCfg());
    Utils::CArray<int> choices;
    Config()->GetSRTPCrypto(Config::eMediaEncryptionParameters, choices);
    // Counts from 1 and serves as configuration index, capability number and tag alike. It
    // advances only after a configuration was added, so the numbers have no gaps: choices 1, 9, 2
    // give index 1 to choice 1, nothing to 9 and index 2 to choice 2.
    int index = 1;
    for (unsigned int i = 0; i < choices.GetSize(); ++i) {
        const SrtpChoice* choice = FindChoice(choices[i]);
        if (choice == nullptr)
            continue;
        // Fresh for each choice, so no two offered configurations share a key. Both buffers are
        // wiped on the failure path and on the normal one; a new exit from the loop body has to do
        // the same.
        uint8_t key[Utils::CKeyParam::kMasterKeyLength];
        uint8_t salt[Utils::CKeyParam::kMasterSaltLength];
        SecurityUtils::CSecurityUtils* random = SecurityUtils::CSecurityUtils::Instance();
        // Without random bytes this choice is left out instead of being offered with a predictable
        // key; later choices are still tried.
        if (random->GenRandBytes(key, sizeof key) != 0 || random->GenRandBytes(salt, sizeof salt) != 0) {
            Log().Error(kMedia, L"CAudioManager::AddSRTPCapabilities(): no random bytes for a key.\n");
            ::explicit_bzero(key, sizeof key);
            ::explicit_bzero(salt, sizeof salt);
            continue;
        }
        Utils::CCapabilityCfg config;
        config.SetIndex(index);
        config.InsertCryptoParam(Utils::CCryptoParam(choice->suite, Utils::KEY_METHOD_INLINE, key, salt,
                                                     choice->sessionParams, 0, 0, 0, index, index));
        ::explicit_bzero(key, sizeof key);
        ::explicit_bzero(salt, sizeof salt);
        // Refers to a transport capability only under negotiation; 0 is used otherwise.
        config.SetTransportCapNumber(capabilities.IsCapNegEnabled() ? 1 : 0);
        config.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
        capabilities.AddSRTPCapCfg(config);
        ++index;
    }
    // Still 1 means that no choice led to a key, because the list was empty, held only unknown
    // values or random bytes failed.
    if (index == 1) {
        capabilities.SetSRTPEnabled(false);
        return 1;
    }
    capabilities.SetSRTPEnabled(true);
    // Comes after the loop, so the adaptor receives the complete list.
    m_pAdaptor->AddSRTPCapabilities(capabilities);
    return 0;
}

// Reduces the far end's list to the formats both sides know, reorders the local list to match, and
// then settles encryption. Returns 0 on success, or untouched if there is no adaptor; 1 means the
// media must be refused.
int CAudioManager::ProcessMediaCapabilities(Utils::CMediaSession& session, bool negotiateSRTP, etRemoteCapabilityContext)
{
    const bool capNeg = ReadSdpCapNeg();
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return 0;
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (audio == nullptr)
        return 1;
    Utils::CMediaCapabilities& farEnd = audio->GetFarEndCapabilities();
    Utils::CMediaCapabilities& local = audio->GetLocalCapabilities();
    // Matched formats are removed from this copy, so each is used once and what remains at the end
    // is what the far end did not name.
    Utils::CMediaCapabilities working = local;
    // Both results are built apart from the session's lists, since the loops below still read
    // those.
    Utils::CMediaCapabilities newFarEnd;
    Utils::CMediaCapabilities newLocal;
    newFarEnd.SetSRTPEnabled(farEnd.IsSRTPEnabled());
    // All three have to agree: the setting, a configuration that permits plain media, and the far
    // end.
    newFarEnd.SetCapNegEnabled(capNeg && Config()->IsNoneSRTPInCfg() && farEnd.IsCapNegEnabled());
    for (unsigned int i = 0; i < farEnd.GetSRTPCapCfgs().GetSize(); ++i)
        newFarEnd.AddSRTPCapCfg(farEnd.GetSRTPCapCfgs()[i]);
    // The local list keeps its own offer, where this side's keys are.
    newLocal.SetSRTPEnabled(local.IsSRTPEnabled());
    newLocal.SetCapNegEnabled(local.IsCapNegEnabled());
    for (unsigned int i = 0; i < local.GetSRTPCapCfgs().GetSize(); ++i)
        newLocal.AddSRTPCapCfg(local.GetSRTPCapCfgs()[i]);
    // The new list starts empty, so the payload type mappings have to be carried over by hand.
    newLocal.SetPayloadTypeCodecMappings(local.GetCodecPayloadTypeMappings());

    // Runs in the far end's order, which becomes the order of both lists. Far end G711A, G722
    // against local G722, G711U, G711A gives far end G711A, G722 and local G711A, G722, G711U.
    for (unsigned int i = 0; i < farEnd.GetSize(); ++i) {
        const Utils::CMediaFormat* remote = farEnd.GetFormat(static_cast<int>(i));
        if (remote == nullptr)
            continue;
        int match = -1;
        // Either local variant will do for either remote one, so ends that name different variants
        // still match.
        if (IsG729(remote->GetCodec())) {
            match = working.FindFormat(Utils::CODEC_G729A, -1);
            if (match < 0)
                match = working.FindFormat(Utils::CODEC_G729B, -1);
        } else {
            match = working.FindFormat(remote->GetCodec(), -1);
        }
        if (match < 0)
            continue;
        newFarEnd.AddFormat(remote);
        // DTMF events stay in the working list: they accompany a codec and are appended with the
        // leftovers, so they do not take a place among the leading codecs.
        if (remote->GetCodec() != Utils::CODEC_DTMF) {
            // For G.729 the far end's entry is used, so both lists name the same variant. For
            // other codecs the local entry keeps its own payload type.
            newLocal.AddFormat(IsG729(remote->GetCodec()) ? remote : working.GetFormat(match));
            working.RemoveFormat(match);
        }
    }
    // Formats the far end did not name stay in the local list, behind the common ones.
    for (unsigned int i = 0; i < working.GetSize(); ++i)
        newLocal.AddFormat(working.GetFormat(static_cast<int>(i)));
    // The session's lists are replaced before encryption is settled, so they stay changed even if
    // the steps below return 1.
    farEnd = newFarEnd;
    local = newLocal;

    if (negotiateSRTP) {
        if (ProcessSRTPCapabilities(farEnd, local) == 1)
            return 1;
        if (farEnd.GetSRTPCapCfgs().GetSize() > 0) {
            audio->SetActualTransport(farEnd.GetSRTPCapCfgs()[0].GetMediaProtocol());
            return 0;
        }
    }
    // Reached when no SRTP was negotiated. A connection that demands RTP/SAVP must fail here, not
    // fall through to plain media.
    if (audio->GetProtocol() == Utils::MEDIA_PROTOCOL_RTP_SAVP) {
        Log().Error(kMedia, L"CAudioManager::ProcessMediaCapabilities(): Received RTP/SAVP but phone is not SRTP capabable \n");
        return 1;
    }
    // Plain media: both lists lose their SRTP entries, so nothing later takes them for a
    // negotiated key.
    for (Utils::CMediaCapabilities* list : {&farEnd, &local}) {
        list->SetSRTPEnabled(false);
        list->SetCapNegEnabled(false);
        list->RemoveAllSRTPCapCfgs();
    }
    return 0;
}

// Picks the first far-end configuration this side can serve and writes the keys for both
// directions into the two lists. Returns 0 when one is picked or when plain media is permitted
// without one, and 1 when the call must be refused.
int CAudioManager::ProcessSRTPCapabilities(Utils::CMediaCapabilities& farEnd, Utils::CMediaCapabilities& local)
{
    const bool noneAllowed = Config()->IsNoneSRTPInCfg();
    // This side's attributes are those of the call's own offer or answer, where its fresh keys
    // are; the adaptor's list holds none.
    const Utils::CMediaCapabilities own = local;
    int chosen = -1;
    Utils::CCryptoParam remoteCrypto;
    Utils::CCryptoParam localCrypto;
    // A reference into farEnd, valid only until that list is changed further down.
    const auto& configs = farEnd.GetSRTPCapCfgs();
    // The far end's order decides; the search ends with the first usable configuration.
    for (unsigned int i = 0; i < configs.GetSize() && chosen < 0; ++i) {
        const Utils::CCapabilityCfg& config = configs[i];
        // A plain configuration is taken without looking at keys, but only if the configuration
        // permits it. Placed ahead of an SRTP one, it therefore wins.
        if (noneAllowed && config.GetMediaProtocol() == Utils::MEDIA_PROTOCOL_RTP_AVP) {
            chosen = static_cast<int>(i);
            break;
        }
        for (unsigned int j = 0; j < config.GetCryptoParams().GetSize(); ++j) {
            const Utils::CCryptoParam& offered = config.GetCryptoParams()[j];
            if (offered.GetKeyParams().GetSize() == 0)
                continue; // an attribute without a key cannot be used
            Utils::CCryptoParam mine = FindOwnCrypto(own, config.GetMediaProtocol(), offered);
            // The far end's attribute and this side's are kept as a pair, because each supplies
            // the key for one direction.
            if (mine.GetCryptoSuite() != Utils::CRYPTO_SUITE_NONE && mine.GetKeyParams().GetSize() > 0) {
                chosen = static_cast<int>(i);
                remoteCrypto = offered;
                localCrypto = mine;
                break;
            }
        }
    }
    if (chosen < 0) {
        // Nothing matched, but plain media is permitted: the lists stay as they are and the caller
        // goes on.
        if (noneAllowed)
            return 0;
        Log().Error(kMedia, L"CAudioManager::ProcessSRTPCapabilities(): Phone configured for SRTP only but no SRTP caps received.\n");
        return 1;
    }
    // A copy, because clearing farEnd's configurations below would pull the entry away from under
    // a reference.
    const Utils::CCapabilityCfg picked = configs[static_cast<unsigned int>(chosen)];
    Utils::CCapabilityCfg answer;
    // Index, protocol and transport number repeat the far end's, so it can tell which of its
    // configurations was accepted.
    answer.SetIndex(picked.GetIndex());
    answer.SetMediaProtocol(picked.GetMediaProtocol());
    answer.SetTransportCapNumber(picked.GetTransportCapNumber());
    local.RemoveAllSRTPCapCfgs();
    local.SetCapNegEnabled(farEnd.IsCapNegEnabled());
    if (picked.GetMediaProtocol() == Utils::MEDIA_PROTOCOL_RTP_AVP) {
        if (!noneAllowed) {
            Log().Error(kMedia, L"CAudioManager::ProcessSRTPCapabilities(): Phone configured for SRTP only but matched transport is RTP/AVP.\n");
            return 1;
        }
        // Plain media: both lists get the picked configuration without any crypto attribute, and
        // SRTP is switched off in both.
        local.AddSRTPCapCfg(answer);
        local.SetSRTPEnabled(false);
        farEnd.SetSRTPEnabled(false);
        farEnd.RemoveAllSRTPCapCfgs();
        farEnd.AddSRTPCapCfg(answer);
        return 0;
    }
    // Receiving: the far end's key. Sending and announcing: this side's own key.
    const Utils::CKeyParam& theirs = remoteCrypto.GetKeyParams()[0];
    // Suite, session parameters and tag are the far end's too. If FindOwnCrypto matched own 6 with
    // offered 2, the call thus runs with 2.
    Utils::CCryptoParam receive(remoteCrypto.GetCryptoSuite(), Utils::KEY_METHOD_INLINE, theirs.GetMasterKey(),
                                theirs.GetMasterSalt(), remoteCrypto.GetSessionParams(), 0, 0, 0,
                                remoteCrypto.GetCapabilityNumber(), remoteCrypto.GetTag());
    answer.AddCryptoParam(receive);
    local.AddSRTPCapCfg(answer);
    // Copied after the far end's attribute was added, so suite, parameters and tag are the same
    // for both directions and only the key is exchanged below.
    Utils::CCapabilityCfg send = answer;
    Utils::CCryptoParam& announced = send.GetCryptoParams()[0];
    // The far end's key must go before this side's is added; otherwise it would stay first in the
    // list and be used for sending.
    announced.GetKeyParams().RemoveAll();
    announced.AddKeyParams(localCrypto.GetKeyParams()[0]);
    farEnd.RemoveAllSRTPCapCfgs();
    farEnd.AddSRTPCapCfg(send);
    farEnd.SetSRTPEnabled(true);
    local.SetSRTPEnabled(true);
    return 0;
}

// Puts the audio back to sending and receiving. Works without an adaptor, as it changes only the
// session.
int CAudioManager::ResetMediaState(Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (audio == nullptr)
        return 1;
    audio->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    return 0;
}

// ---- Adaptor-wide mute, tones and digits ----

bool CAudioManager::Mute(bool)
{
    // The argument is ignored. Nothing is announced unless the adaptor accepts the mute.
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr || !m_pAdaptor->Mute())
        return false;
    // -1 for both ids tells listeners that this concerns no single session.
    GenerateMutedEvent(-1, -1);
    return true;
}

bool CAudioManager::Unmute(bool)
{
    // EndSession gets here with m_Lock already held, so this is one of the places where the lock
    // is taken twice by one thread.
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr || !m_pAdaptor->Unmute())
        return false;
    GenerateUnmutedEvent(-1, -1);
    return true;
}

bool CAudioManager::IsAdaptorMuted()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr && m_pAdaptor->IsAdaptorMuted();
}

// Returns what the adaptor gives, or 0 without one; the other play methods below do the same.
int CAudioManager::PlayTone(etTone tone, bool repeat)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr ? m_pAdaptor->PlayTone(tone, repeat) : 0;
}

int CAudioManager::PlayTone(const Utils::CStringW& name, bool repeat)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr ? m_pAdaptor->PlayTone(name, repeat) : 0;
}

int CAudioManager::PlayAlert(etAlert alert, bool continuous)
{
    // Index and page are fixed for callers who do not choose them. The lock is taken in the method
    // called.
    return PlayAlertAdvanced(alert, continuous, static_cast<etAlertIndex>(9), static_cast<etAlertPage>(4));
}

int CAudioManager::PlayAudio(const Utils::CStringW& file, bool repeat, bool playLocal, bool mixLocal, bool playRemote,
                             bool mixRemote)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr
               ? m_pAdaptor->PlayAudio(file, ePLAY_TONE, repeat, playLocal, mixLocal, playRemote, mixRemote)
               : 0;
}

int CAudioManager::PlayAlertAdvanced(etAlert alert, bool continuous, etAlertIndex index, etAlertPage page)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr ? m_pAdaptor->PlayAlertAdvanced(alert, continuous, index, page) : 0;
}

int CAudioManager::PlayFeedbackTone(etTone tone, int repeat)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr ? m_pAdaptor->PlayFeedbackTone(tone, false, repeat) : 0;
}

int CAudioManager::PlayDTMF(etDTMF digit, int durationMs)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr ? m_pAdaptor->PlayDTMF(digit, durationMs) : 0;
}

// Turns the adaptor's 0 for success into true; without an adaptor nothing was stopped and the
// result is false.
bool CAudioManager::StopPlay(unsigned int playId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pAdaptor != nullptr && m_pAdaptor->StopPlay(playId) == 0;
}

// The delivered event follows only after the adaptor has accepted the digit, so a false result
// means no event was sent.
bool CAudioManager::SendDTMF(etDTMF digit)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr || !m_pAdaptor->SendDTMF(digit))
        return false;
    Msg::CDTMFDigitDeliveredEvent event;
    event.digit = digit;
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
    return true;
}

// Sorts bus messages into timers, requests and events. m_Lock is held throughout, so the handlers
// take it a second time, and a slow one holds up other callers of this class.
void CAudioManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    Utils::CSyncAutoLock guard(m_Lock);
    // For timer messages the type field carries the timer's number: 1 belongs to the adaptor,
    // kUpdateDevicesTimerId to the device list. Others are dropped, and none goes on to the checks
    // below.
    if (message->messageCategory == Msg::ctTIMER) {
        if (message->messageType == 1 && m_pAdaptor != nullptr)
            m_pAdaptor->ProcessTimerMessage();
        else if (message->messageType == kUpdateDevicesTimerId)
            OnUpdateAudioDevicesTimeout();
        return;
    }
    // Requests are tested before the events and end the handling here.
    if (auto* request = dynamic_cast<Msg::CBaseRequest*>(message)) {
        HandleRequest(*request);
        return;
    }
    if (auto* status = dynamic_cast<Msg::CStartupStatusEvent*>(message)) {
        Log().Debug(kMedia, L"CAudioManager::OnStartupStatusEvent\n");
        // Other startup states are ignored; the configuration is applied only at "started".
        if (status->status == Utils::CStringW(L"started"))
            ProcessAudioConfigurationUpdates();
    } else if (auto* update = dynamic_cast<Msg::CConfigurationUpdatedEvent*>(message)) {
        // The type names the changed part of the configuration, and a type not listed here changes
        // nothing.
        if (update->type == Utils::CStringW(L"NetworkInfo"))
            ProcessNetworkConfigurationUpdates();
        if (update->type == Utils::CStringW(L"Audio"))
            ProcessAudioConfigurationUpdates();
        if (update->type == Utils::CStringW(L"Log")) {
            const int level = Config()->GetIntParameter(Config::eAudioLogLevel, -1);
            const Utils::CStringW categories = Config()->GetStringParameter(Config::eAudioCategoryList, L"");
            // The level and the category list are passed on together, with -1 and an empty list
            // standing in for missing settings.
            if (m_pAdaptor != nullptr)
                m_pAdaptor->UpdateLoggingSettings(level, categories);
        }
    }
}

} // namespace Media
