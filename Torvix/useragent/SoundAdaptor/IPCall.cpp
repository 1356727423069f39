/*
 * Drives one voice channel of the media engine through the life of a call. AllocateLocalResources
 * creates the channel and binds its port, Prepare takes over the negotiated session and sets the
 * codecs, ApplySRTP sets or removes the keys, and Start opens the directions the session needs.
 * Flags remember which directions run, so that Start, Pause, Resume and End touch only those. End
 * either keeps the channel for a later Start or deletes it. Methods returning int give 0 for
 * success and 1 for failure.
 */
#include "IPCall.h"

#include <cstring>

#include "core/Logger.h"
#include "core/StringA.h"
#include "core/media/CryptoParam.h"
#include "external/mediaengine/VoiceEngine.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

constexpr int kMedia = 29; // MEDIA

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Narrow text of an address for the engine (addresses are ASCII).
std::string Ascii(const Utils::CStringW& text)
{
    std::string out;
    // A null pointer gives an empty string. Each character is simply cut to one byte, so only
    // ASCII survives intact.
    for (const wchar_t* p = static_cast<const wchar_t*>(text); p != nullptr && *p != 0; ++p)
        out += static_cast<char>(*p);
    return out;
}

// The codecs a call sends: the payload type of the transmit format, the codec types it may carry,
// and the engine's record. G.723.1 and iSAC have no encoder in this engine and are refused.
struct CodecRow {
    int payloadType;
    Utils::etCodecType codecs[3];
    const char* name;
    int frequency;
    int packetSize;
    int rate;
    const wchar_t* mismatch;
};

// Packet sizes count samples and each row amounts to 20 ms: 160 at 8000 Hz, 320 at 16000 Hz. The
// payload types are the static RTP numbers, so a format with another number is not found.
constexpr CodecRow kCodecTable[] = {
    {0, {Utils::CODEC_G711U_64}, "PCMU", 8000, 160, 64000, L"ERROR:pAudioInfo Not Valid 711U\n"},
    {8, {Utils::CODEC_G711A_64}, "PCMA", 8000, 160, 64000, L"ERROR:pAudioInfo Not Valid 711A\n"},
    {9, {Utils::CODEC_G722_64}, "G722", 16000, 320, 64000,
     L"ERROR:pAudioInfo Not Valid for G722 - Only 64k supported.\n"},
    {18, {Utils::CODEC_G729A, Utils::CODEC_G729AB, Utils::CODEC_G729B}, "G729", 8000, 160, 8000,
     L"ERROR:pAudioInfo Unsupported G729 codec.\n"},
};

const CodecRow* FindCodec(int payloadType)
{
    for (const CodecRow& row : kCodecTable)
        if (row.payloadType == payloadType)
            return &row;
    return nullptr;
}

bool Carries(const CodecRow& row, Utils::etCodecType codec)
{
    // Rows with fewer than three codecs have unused slots. The test for CODEC_NONE keeps a format
    // without a codec from matching, whatever those slots hold.
    for (Utils::etCodecType c : row.codecs)
        if (c != Utils::CODEC_NONE && c == codec)
            return true;
    return false;
}

// The first keyed crypto attribute of a list's first SRTP configuration, or null.
const Utils::CCryptoParam* FirstKeyed(const Utils::CMediaCapabilities& list)
{
    // Each level is checked for being empty before its first element is read. The result points
    // into the list and must not outlive it.
    const auto& configs = list.GetSRTPCapCfgs();
    if (configs.GetSize() == 0 || configs[0].GetCryptoParams().GetSize() == 0)
        return nullptr;
    const Utils::CCryptoParam& crypto = configs[0].GetCryptoParams()[0];
    if (crypto.GetCryptoSuite() == Utils::CRYPTO_SUITE_NONE || crypto.GetKeyParams().GetSize() == 0)
        return nullptr;
    return &crypto;
}

// Key then salt, as the inline key carries them.
void KeyAndSalt(const Utils::CCryptoParam& crypto, unsigned char (&out)[30])
{
    // The crypto attribute must have at least one key parameter, which FirstKeyed has checked.
    // Together the two lengths must fit the 30 bytes of out.
    const Utils::CKeyParam& key = crypto.GetKeyParams()[0];
    std::memcpy(out, key.GetMasterKey(), Utils::CKeyParam::kMasterKeyLength);
    std::memcpy(out + Utils::CKeyParam::kMasterKeyLength, key.GetMasterSalt(), Utils::CKeyParam::kMasterSaltLength);
}

// Which directions the negotiated media needs; an unset state (no offer/answer yet) needs both.
bool NeedsSend(const Utils::CAudioConnection& audio) { return audio.GetMediaState().GetTxState() != Utils::MEDIA_STATE_MUTED; }
bool NeedsReceive(const Utils::CAudioConnection& audio) { return audio.GetMediaState().GetRxState() != Utils::MEDIA_STATE_MUTED; }

} // namespace

// No engine channel exists yet; AllocateLocalResources creates it.
CIPCall::CIPCall(webrtc::VoiceEngine* engine, webrtc::VoEBase* base, int sessionId, int connectionId)
    : Utils::CMediaSession(static_cast<Utils::etMediaType>(3)), m_pVoiceEngine(engine), m_pVoEBase(base)
{
    SetMediaResourceId(sessionId);
    SetCallId(connectionId);
}

// Destruction does not delete the engine's channel; that is done by End without a reservation.
CIPCall::~CIPCall() = default;

// The value is only used in log lines; -1 also stands for having no engine base.
int CIPCall::LastError() const { return m_pVoEBase != nullptr ? m_pVoEBase->LastError() : -1; }

// The channel number is forgotten even when the engine fails to delete it. End differs: it keeps
// the number on failure, so that a later End can try again.
void CIPCall::DeleteChannelQuietly()
{
    if (m_nChannel >= 0 && m_pVoEBase != nullptr && m_pVoEBase->DeleteChannel(m_nChannel) != 0)
        Log().Error(kMedia, L"ERROR: DeleteChannel[FAIL]\n");
    m_nChannel = -1;
}

int CIPCall::AllocateLocalResources(const Utils::CIPAddress& localAddress, const Utils::CPortRange& range)
{
    Utils::CAudioConnection* audio = GetAudioConnection();
    if (audio == nullptr || m_pVoEBase == nullptr)
        return 1;
    // An empty address would bind the media ports on every interface.
    const std::string address = Ascii(localAddress);
    if (address.empty()) {
        Log().Error(kMedia, L"ERROR: CIPCall::AllocateLocalResources - no local address to bind.\n");
        return 1;
    }
    m_nChannel = m_pVoEBase->CreateChannel();
    if (m_nChannel == -1) {
        Log().Error(kMedia, L"ERROR: CreateChannel[FAIL] Error code = %d\n", LastError());
        return 1;
    }
    // Full-width arithmetic: a range reaching 65535 must not wrap.
    int low = range.GetLowPort();
    const int high = range.GetHighPort();
    // RTP conventionally takes an even port and RTCP the odd one above it, so an odd lower bound
    // moves up by one.
    if (low % 2 != 0)
        ++low;
    // At least one pair must fit. A range of 5001 to 5002 becomes 5002 to 5002 here and is
    // refused.
    if (high <= low) {
        Log().Error(kMedia, L"ERROR: CIPCall::AllocateLocalResources[ FAIL ] - invalid UDP Range [%d,%d]\n", low, high);
        DeleteChannelQuietly();
        return 1;
    }
    int bound = 0;
    // The port and the one above it must both lie in the range. For 5001 to 5005 the tries are
    // 5002 and 5004; 5006 is past the end. The first port that binds sets bound and ends the loop.
    for (int port = low; port + 1 <= high && bound == 0; port += 2) {
        Log().Debug(kMedia, L"DEBUG: CIPCall::AllocateLocalResources - trying to allocate port [%d]\n", port);
        if (m_pVoEBase->SetLocalReceiver(m_nChannel, port, webrtc::kVoEDefault, address.c_str()) != 0) {
            Log().Debug(kMedia,
                        L"DEBUG: CIPCall::AllocateLocalResources - SetLocalReceiver [FAIL] [%d] while trying to "
                        L"allocate port [%d]\n",
                        LastError(), port);
            continue;
        }
        Log().Debug(kMedia, L"DEBUG: CIPCall::AllocateLocalResources - SetLocalReceiver success with port [%d]\n", port);
        bound = port;
        int tos = 46;
        Config::CConfigurationManager::Instance()->GetParameter(Config::eTosControl, tos, true);
        // The voice engine counts its interfaces, so each successful GetInterface needs its
        // Release. Failing to mark the packets is logged but does not cost the call its port.
        if (webrtc::VoENetwork* network = webrtc::VoENetwork::GetInterface(m_pVoiceEngine)) {
            if (network->SetSendTOS(m_nChannel, tos, webrtc::kVoEDefault, false) != 0)
                Log().Error(kMedia, L"ERROR: SetSendTOS[ FAIL ] [%d]\n", LastError());
            network->Release();
        }
        Log().Debug(kMedia, L"DEBUG: CIPCall::AllocateLocalResources - SetSendTOS with value = [%d] to channel = [%d]\n",
                    tos, m_nChannel);
    }
    if (bound != 0) {
        // The session learns the address and port only after the bind has succeeded, so a failed
        // allocation leaves its local address as it was.
        Utils::CTransportAddress local = audio->GetLocalAddress();
        local.GetAddress() = localAddress;
        local.SetPort(static_cast<unsigned short>(bound));
        audio->SetLocalAddress(local);
        return 0;
    }
    Log().Error(kMedia, L"ERROR: CIPCall:AllocalteLocalResources - no UDP ports available within range [%d,%d].\n", low,
                high);
    Log().Debug(kMedia, L"DEBUG: CIPCall::AllocateLocalResources - removing unused channel[%d].\n", m_nChannel);
    // Without a port the channel is of no use. Deleting it also resets the number, so End finds
    // nothing left to free.
    DeleteChannelQuietly();
    return 1;
}

// Fails when there is no transmit format, when the codec is not in the table or when the codec
// interface is missing. Past that point engine errors are logged and the result stays 0.
int CIPCall::Prepare(const Utils::CMediaSession& session, const Media::CAudioSettings& settings)
{
    // Replaces the session part of this object, which Start later reads for addresses and
    // directions. The channel and the running flags are not part of it and stay. The copy comes
    // before the checks, so a failed Prepare has already taken the new session.
    Utils::CMediaSession::operator=(session);
    Utils::CAudioConnection* audio = GetAudioConnection();
    const Utils::CAudioFormat* format = audio != nullptr ? audio->GetTxAudioFormat() : nullptr;
    if (format == nullptr) {
        Log().Error(kMedia, L"Prepare: Input VoIP session pAudioInfo information is not valid.\n");
        return 1;
    }
    const CodecRow* row = FindCodec(format->GetPayloadType());
    if (row == nullptr) {
        Log().Error(kMedia, L"ERROR:pAudioInfo Not Valid Codec\n");
        return 1;
    }
    // The payload type alone does not settle the codec. Type 18 with CODEC_G729AB passes, while
    // type 18 with CODEC_G711U_64 is refused with the row's own message.
    if (!Carries(*row, format->GetCodec())) {
        Log().Error(kMedia, row->mismatch);
        return 1;
    }
    webrtc::CodecInst codec;
    codec.pltype = row->payloadType;
    std::strncpy(codec.plname, row->name, sizeof(codec.plname) - 1);
    codec.plfreq = row->frequency;
    codec.pacsize = row->packetSize;
    codec.channels = 1;
    codec.rate = row->rate;
    Log().Debug(kMedia, L"CIPCall::Prepare: channel %d sends payload type %d.\n", m_nChannel, codec.pltype);

    webrtc::VoECodec* codecs = webrtc::VoECodec::GetInterface(m_pVoiceEngine);
    if (codecs == nullptr) {
        Log().Error(kMedia, L"ERROR: VoECodec::GetInterface  FAIL [%d]\n", LastError());
        return 1;
    }
    const auto vadMode = static_cast<webrtc::VadModes>(settings.m_nVADMode);
    // Comfort noise is looked up for the codec's own frequency. When it was negotiated, its
    // payload type is set for sending, voice activity detection is configured, and the type is
    // registered for receiving, so that incoming noise packets are recognised.
    if (const Utils::CMediaFormat* cn = audio->GetComfortNoiseInfo(row->frequency, true)) {
        if (codecs->SetSendCNPayloadType(m_nChannel, cn->GetPayloadType(),
                                         static_cast<webrtc::PayloadFrequencies>(row->frequency)) != 0)
            Log().Error(kMedia, L"ERROR: WEBRTC SetSendCNPayloadType[ FAIL ] [%d]\n", LastError());
        if (codecs->SetVADStatus(m_nChannel, settings.m_bVADEnabled, vadMode, settings.m_bSilenceSuppressionDisabled) != 0)
            Log().Error(kMedia, L"ERROR: WEBRTC SetVADStatus[ FAIL ] [%d]\n", LastError());
        webrtc::CodecInst cnCodec;
        cnCodec.pltype = cn->GetPayloadType();
        std::strncpy(cnCodec.plname, Ascii(cn->GetCodecString()).c_str(), sizeof(cnCodec.plname) - 1);
        // Rate and channel count exist only on an audio format; for another kind of format the
        // record keeps the values it started with.
        if (const auto* cnAudio = dynamic_cast<const Utils::CAudioFormat*>(cn)) {
            cnCodec.plfreq = cnAudio->GetSampleRate();
            cnCodec.channels = cnAudio->GetChannels();
        }
        if (codecs->SetRecPayloadType(m_nChannel, cnCodec) != 0)
            Log().Error(kMedia, L"ERROR: WEBRTC SetRecPayloadType[ FAIL ] [%d]\n", LastError());
    } else if (format->GetCodec() == Utils::CODEC_G729B || format->GetCodec() == Utils::CODEC_G729AB) {
        // G.729 Annex B brings its own silence frames, so voice activity detection is configured
        // here without a separate comfort noise payload type. Other codecs without comfort noise
        // leave the detection setting untouched.
        if (codecs->SetVADStatus(m_nChannel, settings.m_bVADEnabled, vadMode, settings.m_bSilenceSuppressionDisabled) != 0)
            Log().Error(kMedia, L"ERROR: WEBRTC SetVADStatus[ FAIL ] [%d]\n", LastError());
    } else {
        Log().Debug(kMedia, L"CIPCall::Prepare. Comfort Noise Payload not specified OR G.729 not selected.\n");
    }
    if (codecs->SetSendCodec(m_nChannel, codec) != 0)
        Log().Error(kMedia, L"ERROR: VoECodec::GetInterface [ FAIL ] [%d]\n", LastError());
    codecs->Release();

    // The background noise mode is set only if the playout mode was accepted; either failure ends
    // in the same log line.
    if (m_pVoEBase->SetNetEQPlayoutMode(m_nChannel, static_cast<webrtc::NetEqModes>(settings.m_nPlayoutMode)) != 0 ||
        m_pVoEBase->SetNetEQBGNMode(m_nChannel, static_cast<webrtc::NetEqBgnModes>(settings.m_nBackgroundNoiseMode)) != 0)
        Log().Error(kMedia, L"VoEBase::SetNetEQPlayoutMode failed Error code= %d\n", LastError());

    webrtc::VoEAudioProcessing* processing = webrtc::VoEAudioProcessing::GetInterface(m_pVoiceEngine);
    if (processing == nullptr) {
        Log().Error(kMedia, L"StartSession: VoEAudioProcessing::GetInterface [ FAILED ] [%d]\n", LastError());
        // The receive-side noise suppression and gain control are optional, so a call without them
        // still counts as prepared.
        return 0;
    }
    if (processing->SetRxNsStatus(m_nChannel, settings.m_bRxNSEnabled, static_cast<webrtc::NsModes>(settings.m_nRxNSMode)) != 0)
        Log().Error(kMedia, L"VoEAudioProcessing::SetRxNsStatus failed Error code= %d\n", LastError());
    if (processing->SetRxAgcStatus(m_nChannel, settings.m_bRxAGCEnabled, static_cast<webrtc::AgcModes>(settings.m_nRxAGCMode)) != 0)
        Log().Error(kMedia, L"VoEAudioProcessing::SetRxAgcStatus failed Error code= %d\n", LastError());
    // The gain parameters are handed over only when gain control is on; otherwise the channel
    // keeps those it has.
    if (settings.m_bRxAGCEnabled) {
        webrtc::AgcConfig config;
        config.targetLeveldBOv = settings.m_RxAGCConfig.targetLeveldBOv;
        config.digitalCompressionGaindB = settings.m_RxAGCConfig.digitalCompressionGaindB;
        config.limiterEnable = settings.m_RxAGCConfig.limiterEnable;
        if (processing->SetRxAgcConfig(m_nChannel, config) != 0)
            Log().Error(kMedia, L"VoEAudioProcessing::SetRxAgcStatus failed Error code= %d\n", LastError());
    }
    processing->Release();
    return 0;
}

// Reads the session passed in, not the copy Prepare stored. Any protocol other than RTP/SAVP
// removes keys applied earlier and succeeds. RTP/SAVP without a key for each direction fails, and
// keys already applied then stay as they are.
int CIPCall::ApplySRTP(const Utils::CMediaSession& session)
{
    const Utils::CAudioConnection* audio = session.GetAudioConnection();
    if (audio == nullptr || audio->GetProtocol() != Utils::MEDIA_PROTOCOL_RTP_SAVP) {
        RemoveSRTP();
        return 0;
    }
    // The local list holds the far end's attribute (what we receive), the far-end list ours.
    // New keys replace old ones in place, so a running call never has a moment in clear.
    const Utils::CCryptoParam* receive = FirstKeyed(audio->GetLocalCapabilities());
    const Utils::CCryptoParam* send = FirstKeyed(audio->GetFarEndCapabilities());
    webrtc::VoEEncryption* encryption = webrtc::VoEEncryption::GetInterface(m_pVoiceEngine);
    if (receive == nullptr || send == nullptr || encryption == nullptr) {
        Log().Error(kMedia, L"VoIP[%d]: ApplySRTP: RTP/SAVP without both keys or without encryption.\n",
                    GetMediaResourceId());
        if (encryption != nullptr)
            encryption->Release();
        return 1;
    }
    // Set before the engine is asked, so that if one direction is accepted and the other refused,
    // RemoveSRTP still clears the accepted one.
    m_bSrtpApplied = true;
    unsigned char key[30];
    KeyAndSalt(*receive, key);
    int result = encryption->EnableSRTPReceive(m_nChannel, receive->GetCryptoSuite(), receive->GetSessionParams(), key,
                                               sizeof(key));
    // The same buffer now takes the send key. If the receive key was refused, sending is not
    // enabled and result keeps that first failure.
    KeyAndSalt(*send, key);
    if (result == 0)
        result = encryption->EnableSRTPSend(m_nChannel, send->GetCryptoSuite(), send->GetSessionParams(), key, sizeof(key));
    std::memset(key, 0, sizeof(key));
    encryption->Release();
    if (result != 0) {
        Log().Error(kMedia, L"VoIP[%d]: ApplySRTP: the engine refused the keys [%d].\n", GetMediaResourceId(), LastError());
        return 1;
    }
    return 0;
}

void CIPCall::RemoveSRTP()
{
    // Lets callers invoke this without knowing whether keys were ever applied. It works on the
    // channel number, so End calls it before deleting the channel.
    if (!m_bSrtpApplied)
        return;
    if (webrtc::VoEEncryption* encryption = webrtc::VoEEncryption::GetInterface(m_pVoiceEngine)) {
        encryption->DisableSRTPSend(m_nChannel);
        encryption->DisableSRTPReceive(m_nChannel);
        encryption->Release();
    }
    m_bSrtpApplied = false;
}

int CIPCall::StartReceive(int)
{
    if (m_pVoEBase->StartReceive(m_nChannel) != 0) {
        Log().Error(kMedia, L"CIPCall::StartReceive() ERROR: StartListen[ FAIL ] [%d]\n", LastError());
        return 1;
    }
    // Set between the two steps on purpose: if playout then fails, Start's cleanup sees the flag
    // and stops the receiving that did begin.
    m_bReceiving = true;
    if (m_pVoEBase->StartPlayout(m_nChannel) != 0) {
        Log().Error(kMedia, L"CIPCall::StartReceive() ERROR: StartPlayout[ FAIL ] [%d]\n", LastError());
        return 1;
    }
    return 0;
}

// Unlike StartReceive this has a single step to undo, so the flag is set only when everything has
// succeeded.
int CIPCall::StartSend(int, const Utils::CAudioConnection* connection)
{
    if (connection == nullptr) {
        Log().Error(kMedia, L"CIPCall::StartSend() ERROR: No Audio Connection Info[ FAIL ] [%d]\n", LastError());
        return 1;
    }
    const Utils::CTransportAddress& remote = connection->GetRemoteAddress();
    // The engine must know the far end's address and port before it starts sending.
    if (m_pVoEBase->SetSendDestination(m_nChannel, remote.GetPort(), Ascii(remote.GetAddress()).c_str(),
                                       webrtc::kVoEDefault, webrtc::kVoEDefault) != 0) {
        Log().Error(kMedia, L"CIPCall::StartSend() ERROR: SetSendDestination[ FAIL ] [%d]\n", LastError());
        return 1;
    }
    if (m_pVoEBase->StartSend(m_nChannel) != 0) {
        Log().Error(kMedia, L"CIPCall::StartSend() ERROR: StartSend[ FAIL ] [%d]\n", LastError());
        return 1;
    }
    m_bSending = true;
    return 0;
}

// The directions come from this object's own session as Prepare left it; the argument only
// supplies a number for the log lines. It can be called again on a running call to follow a
// changed direction.
int CIPCall::Start(const Utils::CMediaSession& session)
{
    Log().Debug(kMedia, L"VoIP[%d][%d]: CIPCall::Start called.\n", session.GetMediaResourceId(), m_nChannel);
    const Utils::CAudioConnection* audio = GetAudioConnection();
    if (audio == nullptr || m_pVoEBase == nullptr) {
        Log().Error(kMedia, L"VoIP[%d]: Start: Input audio information is not valid.\n", session.GetMediaResourceId());
        return 1;
    }
    // A call restarted as it is (nothing changed) must not start twice nor keep a direction that
    // the new direction attribute stops.
    if (m_bSending && !NeedsSend(*audio)) {
        m_pVoEBase->StopSend(m_nChannel);
        m_bSending = false;
    }
    if (m_bReceiving && !NeedsReceive(*audio)) {
        // Playout stops before receiving, the reverse of the order in StartReceive.
        m_pVoEBase->StopPlayout(m_nChannel);
        m_pVoEBase->StopReceive(m_nChannel);
        m_bReceiving = false;
    }
    bool failed = false;
    // The flag is tested before the start, so a direction already running is left alone. A failure
    // here does not skip the send side, so the log shows both problems at once.
    if (NeedsReceive(*audio) && !m_bReceiving && StartReceive(m_nChannel) != 0) {
        Log().Error(kMedia, L"VoIP[%d]: Start: Audio channel reciver could not be initialized.\n", GetMediaResourceId());
        failed = true;
    }
    if (NeedsSend(*audio) && !m_bSending && StartSend(m_nChannel, audio) != 0) {
        Log().Error(kMedia, L"VoIP[%d]: Start: Audio channel sender could not be initialized.\n", GetMediaResourceId());
        failed = true;
    }
    if (failed) {
        // A half-started call is no call: the direction that did start stops again.
        Log().Error(kMedia, L"VoIP[%d]: Start: Audio could not be started.\n", GetMediaResourceId());
        if (m_bSending)
            m_pVoEBase->StopSend(m_nChannel);
        if (m_bReceiving) {
            m_pVoEBase->StopPlayout(m_nChannel);
            m_pVoEBase->StopReceive(m_nChannel);
        }
        m_bSending = m_bReceiving = false;
        return 1;
    }
    // From here to the end of the volume block the engine's settings are only read for the log; a
    // failure there does not affect the call.
    if (webrtc::VoEAudioProcessing* processing = webrtc::VoEAudioProcessing::GetInterface(m_pVoiceEngine)) {
        bool ec = false, ns = false, agc = false;
        webrtc::EcModes ecMode{};
        webrtc::NsModes nsMode{};
        webrtc::AgcModes agcMode{};
        if (processing->GetEcStatus(ec, ecMode) == 0 && processing->GetNsStatus(ns, nsMode) == 0 &&
            processing->GetAgcStatus(agc, agcMode) == 0)
            Log().Debug(kMedia, L"VoIP[%d]: EC %d (%d), NS %d (%d), AGC %d (%d).\n", GetMediaResourceId(), ec, ecMode, ns,
                        nsMode, agc, agcMode);
        processing->Release();
    }
    if (webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine)) {
        unsigned int level = 0;
        if (volume->GetSpeakerVolume(level) == 0)
            Log().Debug(kMedia, L"VoIP[%d]: speaker volume %u.\n", GetMediaResourceId(), level);
        volume->Release();
    }
    // Set even when both directions are muted, so End treats such a call as running too.
    m_bInProgress = true;
    return 0;
}

// The sending and receiving flags are left set so that Resume knows what to start again. Only
// playout and sending stop; the channel goes on receiving packets.
void CIPCall::Pause()
{
    if (m_bReceiving && m_pVoEBase->StopPlayout(m_nChannel) != 0)
        Log().Error(kMedia, L"StopPlayout failed. Error code= %d\n", LastError());
    if (m_bSending && m_pVoEBase->StopSend(m_nChannel) != 0)
        Log().Error(kMedia, L"ERROR: StopSend[ FAIL ] [%d]\n", LastError());
    m_bPaused = true;
}

void CIPCall::Resume()
{
    m_bPaused = false;
    // Receiving was never stopped by Pause, so playout alone has to start again.
    if (m_bReceiving && m_pVoEBase->StartPlayout(m_nChannel) != 0)
        Log().Error(kMedia, L"StartPlayout failed. Error code= %d\n", LastError());
    if (m_bSending && m_pVoEBase->StartSend(m_nChannel) != 0)
        Log().Error(kMedia, L"ERROR: StartSend[ FAIL ] [%d]\n", LastError());
}

// Without a reservation the channel is deleted, whether or not the call ever started. With one, a
// running call is stopped but keeps its channel, port and keys for a later Start, and a call not
// in progress is left untouched.
int CIPCall::End(const Utils::CMediaSession&, bool retainReservation)
{
    Log().Debug(kMedia, L"VoIP[%d]: End(bRetainReservation= %d).\n", GetMediaResourceId(), retainReservation);
    if (!m_bInProgress) {
        if (retainReservation) {
            Log().Debug(kMedia, L"CIPCall::End - requested end call but retain reservation. Probably a remote error plus "
                                L"busy tone?Keeping WEBRTC handle opened.\n");
            return 0;
        }
        // Reached by a call that was allocated but never started, and by one that was held earlier
        // with its reservation kept. A channel number below zero means there is nothing to free,
        // so a repeated End returns 0.
        if (m_nChannel >= 0) {
            Log().Debug(kMedia, L"CIPCall::End - call not in progress has voice resources allocated - will free them now.\n");
            RemoveSRTP();
            if (m_pVoEBase->DeleteChannel(m_nChannel) != 0) {
                Log().Error(kMedia, L"ERROR: DeleteChannel[FAIL]\n");
                return 1;
            }
            m_nChannel = -1;
            Log().Debug(kMedia, L"CIPCall::End - resources freed successfully.\n");
        }
        return 0;
    }
    // Cleared first, so if deleting the channel fails below, a further End takes the branch above
    // and tries the deletion again.
    m_bInProgress = false;
    int result = 0;
    // Each stop is attempted even when an earlier one failed; result remembers that something went
    // wrong without cutting the teardown short.
    if (m_bReceiving && m_pVoEBase->StopPlayout(m_nChannel) != 0) {
        Log().Error(kMedia, L"ERROR: StopPlayout[ FAIL ] [%d]\n", LastError());
        result = 1;
    }
    if (m_bSending && m_pVoEBase->StopSend(m_nChannel) != 0) {
        Log().Error(kMedia, L"ERROR: StopSend[ FAIL ] [%d]\n", LastError());
        result = 1;
    }
    if (m_bReceiving && m_pVoEBase->StopReceive(m_nChannel) != 0) {
        Log().Error(kMedia, L"ERROR: StopListen[ FAIL ] [%d]\n", LastError());
        result = 1;
    }
    // Cleared even after a failed stop, so a Start on a kept channel starts its directions afresh.
    m_bSending = m_bReceiving = false;
    if (retainReservation) {
        Log().Debug(kMedia, L"VoIP[%d]: End(retaining reservation per request (hold)).\n", GetMediaResourceId());
        return result;
    }
    if (m_nChannel >= 0) {
        RemoveSRTP();
        if (m_pVoEBase->DeleteChannel(m_nChannel) != 0) {
            Log().Error(kMedia, L"ERROR: DeleteChannel[FAIL]\n");
            // The channel number is kept here, which is what allows the later retry.
            return 1;
        }
        m_nChannel = -1;
    }
    return result;
}

void CIPCall::SetQoS(int vlan, int priority, int dscp)
{
    // The values are only stored; the engine is not told of them here.
    m_nVlan = vlan;
    m_nPriority = priority;
    m_nDscp = dscp;
}

bool CIPCall::HasSameVoIPAddress(const Utils::CMediaSession& session) const
{
    const Utils::CAudioConnection* mine = GetAudioConnection();
    const Utils::CAudioConnection* theirs = session.GetAudioConnection();
    // Only the far end's address counts. If either session has no audio the answer is false, so
    // the two are treated as different.
    return mine != nullptr && theirs != nullptr && theirs->GetRemoteAddress() == mine->GetRemoteAddress();
}

bool CIPCall::HasSameVoIPCodec(const Utils::CMediaSession& session) const
{
    const Utils::CAudioConnection* mine = GetAudioConnection();
    const Utils::CAudioConnection* theirs = session.GetAudioConnection();
    // Only the transmit formats are compared, and two missing formats do not count as equal.
    const Utils::CAudioFormat* current = mine != nullptr ? mine->GetTxAudioFormat() : nullptr;
    const Utils::CAudioFormat* incoming = theirs != nullptr ? theirs->GetTxAudioFormat() : nullptr;
    Log().Debug(kMedia, L"CIPCall:HasSameVoIPCodec - pInAudioFormat->m_sCodec[%ls], pCurrentAudioFormat->m_sCodec[%ls]\n",
                incoming != nullptr ? static_cast<const wchar_t*>(incoming->GetCodecString()) : L"",
                current != nullptr ? static_cast<const wchar_t*>(current->GetCodecString()) : L"");
    return current != nullptr && incoming != nullptr && *incoming == *current;
}

bool CIPCall::HasSameDTMFSettings(const Utils::CMediaSession& session) const
{
    const Utils::CAudioConnection* mine = GetAudioConnection();
    const Utils::CAudioConnection* theirs = session.GetAudioConnection();
    const Utils::CAudioFormat* current = mine != nullptr ? mine->GetTxDTMFFormat() : nullptr;
    const Utils::CAudioFormat* incoming = theirs != nullptr ? theirs->GetTxDTMFFormat() : nullptr;
    // The payload type is compared on top of the format's own equality, because the number marks
    // the digit packets on the wire. If the formats match but one side uses 101 and the other 96,
    // the answer is false.
    return current != nullptr && incoming != nullptr && *incoming == *current &&
           incoming->GetPayloadType() == current->GetPayloadType();
}
