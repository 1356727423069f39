/*
 * Describes one media stream of a call by its addresses, protocol, direction state and codec
 * lists, with audio, video, application and control variants on a common base. The far end's list
 * tells what can be transmitted and the local list what can be received, so the audio getters pick
 * from one or the other. Copying in the variants, Clone included, runs through the base
 * assignment, which carries over the shared state. Whether media is active is worked out on demand
 * from the direction state and the remote address. Format pointers handed out stay owned by the
 * lists and last until the format is removed.
 */
#include "core/media/MediaConnection.h"

#include "core/Logger.h"
#include "core/media/VideoFormat.h"

namespace Utils {

namespace {

const wchar_t kQuadZero[] = L"0.0.0.0";

// Voice is decided by exclusion: whatever is not listed here counts, so a new codec that carries
// no speech must be added or FirstVoiceFormat may pick it.
bool IsVoiceCodec(etCodecType codec)
{
    return codec != CODEC_NONE && codec != CODEC_DTMF && codec != CODEC_CN_8000 && codec != CODEC_CN_16000 &&
           codec != CODEC_CN_32000;
}

// Gives the most preferred voice format, skipping digits and comfort noise listed ahead of it. The
// search ends at the first voice codec: if that entry is not a CAudioFormat object, the cast
// yields null and later entries are not tried.
CAudioFormat* FirstVoiceFormat(const CMediaCapabilities& capabilities)
{
    for (unsigned int i = 0; i < capabilities.GetSize(); ++i) {
        CMediaFormat* format = capabilities.GetFormat(static_cast<int>(i));
        if (format != nullptr && IsVoiceCodec(format->GetCodec()))
            return dynamic_cast<CAudioFormat*>(format);
    }
    return nullptr;
}

// A codec that is not listed gives index -1, which GetFormat turns into null.
CMediaFormat* FirstOfCodec(const CMediaCapabilities& capabilities, etCodecType codec)
{
    return capabilities.GetFormat(capabilities.FindFormat(codec, -1));
}

} // namespace

// The protocol starts as none, which IsValid refuses; the derived constructors set a real one in
// their bodies.
CBaseMediaConnection::CBaseMediaConnection(etMediaType type)
    : m_eMediaType(type),
      m_eProtocol(MEDIA_PROTOCOL_NONE),
      m_nMaxBitRate(-1),
      m_bMuted(false),
      m_eUserStartMode(MEDIA_USER_START_RUN),
      m_bMediaStarted(false)
{
}

CBaseMediaConnection::~CBaseMediaConnection() {}

void CBaseMediaConnection::Log() const {}

// Copies the media type too, so a derived object built from a base reference ends with the
// source's type rather than the one its own constructor set. m_bMediaStarted is not copied: the
// target keeps its own value.
CBaseMediaConnection& CBaseMediaConnection::operator=(const CBaseMediaConnection& other)
{
    if (this == &other)
        return *this;
    m_eMediaType = other.m_eMediaType;
    m_LocalAddress = other.m_LocalAddress;
    m_RemoteAddress = other.m_RemoteAddress;
    m_eProtocol = other.m_eProtocol;
    m_nMaxBitRate = other.m_nMaxBitRate;
    m_FarEndCapabilities = other.m_FarEndCapabilities;
    m_LocalCapabilities = other.m_LocalCapabilities;
    m_ReceivedFarEndCapabilities = other.m_ReceivedFarEndCapabilities;
    m_MediaState = other.m_MediaState;
    m_eUserStartMode = other.m_eUserStartMode;
    m_bMuted = other.m_bMuted;
    return *this;
}

// Sets the flag on both working lists and the protocol together, so the three agree. The list of
// formats as received from the far end is left as it is. The result echoes the argument and is no
// sign of success.
bool CBaseMediaConnection::EnableSRTP(bool enable)
{
    m_FarEndCapabilities.SetSRTPEnabled(enable);
    m_LocalCapabilities.SetSRTPEnabled(enable);
    m_eProtocol = enable ? MEDIA_PROTOCOL_RTP_SAVP : MEDIA_PROTOCOL_RTP_AVP;
    return enable;
}

// ACTIVE is treated like SENDRECV, and a direction not named here leaves the state unchanged.
void CBaseMediaConnection::SetMediaState(etMediaDirection direction, bool forced)
{
    switch (direction) {
    case MEDIA_DIRECTION_SENDONLY:
        m_MediaState.SetSendOnly(forced);
        break;
    case MEDIA_DIRECTION_RECVONLY:
        m_MediaState.SetRecvOnly(forced);
        break;
    case MEDIA_DIRECTION_SENDRECV:
    case MEDIA_DIRECTION_ACTIVE:
        m_MediaState.SetSendRecv(forced);
        break;
    case MEDIA_DIRECTION_INACTIVE:
        m_MediaState.SetInactive(forced);
        break;
    default:
        break;
    }
}

// Only the one-way directions have setters of their own for the remote side; two-way and inactive
// go through the same calls as in SetMediaState.
void CBaseMediaConnection::SetRemoteMediaState(etMediaDirection direction, bool forced)
{
    switch (direction) {
    case MEDIA_DIRECTION_SENDONLY:
        m_MediaState.SetRemoteSendOnly(forced);
        break;
    case MEDIA_DIRECTION_RECVONLY:
        m_MediaState.SetRemoteRecvOnly(forced);
        break;
    case MEDIA_DIRECTION_SENDRECV:
    case MEDIA_DIRECTION_ACTIVE:
        m_MediaState.SetSendRecv(forced);
        break;
    case MEDIA_DIRECTION_INACTIVE:
        m_MediaState.SetInactive(forced);
        break;
    default:
        break;
    }
}

// The mute flag is held twice, here and in the media state, so muting has to go through this
// method to keep both in step.
void CBaseMediaConnection::SetMuteState(bool muted)
{
    m_bMuted = muted;
    m_MediaState.SetLocalMuteState(muted);
}

// The result is false when the chosen list already has the format. The list stores a clone, so the
// argument may be a temporary.
bool CBaseMediaConnection::AddFormat(const CMediaFormat& format, bool farEnd)
{
    return farEnd ? m_FarEndCapabilities.AddFormat(format) : m_LocalCapabilities.AddFormat(format);
}

bool CBaseMediaConnection::AddFormat(const CMediaFormat* format, bool farEnd)
{
    return farEnd ? m_FarEndCapabilities.AddFormat(format) : m_LocalCapabilities.AddFormat(format);
}

// Empties only the format lists; SRTP flags, SRTP configurations and payload type records in them
// stay.
void CBaseMediaConnection::ClearAllCapabilities()
{
    m_FarEndCapabilities.RemoveAllFormats();
    m_LocalCapabilities.RemoveAllFormats();
    m_ReceivedFarEndCapabilities.RemoveAllFormats();
}

// Returns the stream to a resting state while the addresses, protocol, mute flag and received
// far-end list stay. With the far-end list empty, the audio getters for transmitting return null.
void CBaseMediaConnection::DisableConnection()
{
    m_FarEndCapabilities.RemoveAllFormats();
    // A video connection is left with at least one local format. The test looks at the object's
    // real class, not m_eMediaType, which assignment can change. The local h261 may go out of
    // scope because AddFormat clones it.
    if (m_LocalCapabilities.GetSize() == 0 && dynamic_cast<CVideoConnection*>(this) != nullptr) {
        CH261Format h261;
        m_LocalCapabilities.AddFormat(h261);
    }
    // -1 is also the value set at construction, so an earlier limit does not carry over.
    m_nMaxBitRate = -1;
    CMediaState idle;
    m_MediaState = idle;
}

CStringW CBaseMediaConnection::AddressText(const CTransportAddress& address)
{
    return static_cast<CStringW>(address.GetAddress());
}

// Needs a media type, a protocol and two usable addresses; an empty or all-zero address on either
// side makes it false. Ports and the direction state are not looked at.
bool CBaseMediaConnection::IsValid() const
{
    if (m_eMediaType == MEDIA_TYPE_NONE || m_eProtocol == MEDIA_PROTOCOL_NONE)
        return false;
    CStringW local = AddressText(m_LocalAddress);
    CStringW remote = AddressText(m_RemoteAddress);
    return !local.IsEmpty() && local != kQuadZero && !remote.IsEmpty() && remote != kQuadZero;
}

// Needs a state that is not idle, a remote address other than all zeros and a remote port other
// than 0. It is not the opposite of IsMediaInActive: a set remote address with port 0 and a state
// neither idle nor inactive makes both false.
bool CBaseMediaConnection::IsMediaActive() const
{
    return !m_MediaState.IsIdle() && AddressText(m_RemoteAddress) != kQuadZero && m_RemoteAddress.GetPort() != 0;
}

// One reason is enough here: an idle or inactive state, or a remote address that is empty or all
// zeros. The port plays no part.
bool CBaseMediaConnection::IsMediaInActive() const
{
    CStringW remote = AddressText(m_RemoteAddress);
    return m_MediaState.IsIdle() || m_MediaState.IsInactive() || remote.IsEmpty() || remote == kQuadZero;
}

// Narrower than IsMediaInActive: both conditions must hold, and an empty remote address does not
// count as all zeros.
bool CBaseMediaConnection::IsMediaQuadZeroInActive() const
{
    return m_MediaState.IsInactive() && AddressText(m_RemoteAddress) == kQuadZero;
}

// Shared by the Log methods of the variants, which differ only in heading, string spelling and the
// format lists they pass. The heading and the titles go to the logger as format text, so a percent
// sign in them would be read as a placeholder.
void CBaseMediaConnection::LogConnection(const wchar_t* heading, bool wideFormat,
                                         std::initializer_list<TitledFormats> lists) const
{
    CLogger& logger = CLogger::Instance();
    // The formats' lines are written from a lower level than the rest; with neither on, no text is built.
    if (!logger.WillWriteDebug(eLOG_INFO))
        return;
    logger.DebugH(eLOG_CAT_MEDIA, heading);
    // Addresses and state are turned into text only at the more detailed level; at plain info
    // level the heading, the lists and the closing braces still appear.
    if (logger.WillWriteDebug(eLOG_DEBUG)) {
        CStringW remote = static_cast<CStringW>(m_RemoteAddress);
        CStringW local = static_cast<CStringW>(m_LocalAddress);
        CStringW state = m_MediaState.GetMediaStateString();
        // Both spellings print the same through the core's formatter, where %s takes wide text.
        logger.DebugH(eLOG_CAT_MEDIA, wideFormat ? L"\tremote address= %ls.\n" : L"\tremote address= %s.\n",
                      remote.GetBuffer());
        logger.DebugH(eLOG_CAT_MEDIA, wideFormat ? L"\tlocal address= %ls.\n" : L"\tlocal address= %s.\n",
                      local.GetBuffer());
        logger.DebugH(eLOG_CAT_MEDIA, L"\tmedia type= %d.\n", static_cast<int>(m_eMediaType));
        logger.DebugH(eLOG_CAT_MEDIA, wideFormat ? L"\tstate= %ls.\n" : L"\tstate= %s.\n", state.GetBuffer());
        logger.DebugH(eLOG_CAT_MEDIA, L"\tprotocol= %d.\n", static_cast<int>(m_eProtocol));
    }
    // The entries hold bare pointers to lists of the connection being logged, so they must be used
    // before this call returns and must not be null.
    for (const TitledFormats& list : lists) {
        logger.DebugH(eLOG_CAT_MEDIA, list.title);
        list.formats->Log();
    }
    logger.DebugH(eLOG_CAT_MEDIA, L"\t}\n");
    logger.DebugH(eLOG_CAT_MEDIA, L"}\n");
}

// ---------------------------------------------------------------------------------------------

CAudioConnection::CAudioConnection() : CBaseMediaConnection(MEDIA_TYPE_AUDIO), m_nChannelID(-1)
{
    m_eProtocol = MEDIA_PROTOCOL_RTP_AVP;
}

// Delegating first gives the copy channel -1, and the assignment then leaves it there.
CAudioConnection::CAudioConnection(const CAudioConnection& other) : CAudioConnection() { *this = other; }

CAudioConnection::CAudioConnection(const CBaseMediaConnection& other) : CAudioConnection()
{
    CBaseMediaConnection::operator=(other);
}

// Assigning onto a connection that has channel 7 leaves it at 7, whatever the source holds.
CAudioConnection& CAudioConnection::operator=(const CAudioConnection& other)
{
    // The channel belongs to the engine session of the source, never to a copy.
    CBaseMediaConnection::operator=(other);
    return *this;
}

CAudioConnection::~CAudioConnection() {}

// The caller owns the new object. It has no channel until SetChannelID is called on it.
CAudioConnection* CAudioConnection::Clone() const { return new CAudioConnection(*this); }

void CAudioConnection::Log() const
{
    LogConnection(L"Media connection info=\n{\n", true,
                  {{L"\tTransmit audio formats= {\n", &m_FarEndCapabilities},
                   {L"\tReceive audio formats= {\n", &m_LocalCapabilities}});
}

// Transmitting follows what the far end listed, in its order; receiving, below, follows the local
// list. Either is null when the list has no voice codec.
CAudioFormat* CAudioConnection::GetTxAudioFormat() const { return FirstVoiceFormat(m_FarEndCapabilities); }

CAudioFormat* CAudioConnection::GetRxAudioFormat() const { return FirstVoiceFormat(m_LocalCapabilities); }

// Digits have their own codec entry, which the voice lookup skips, so they need this separate
// search.
CAudioFormat* CAudioConnection::GetTxDTMFFormat() const
{
    return dynamic_cast<CAudioFormat*>(FirstOfCodec(m_FarEndCapabilities, CODEC_DTMF));
}

CAudioFormat* CAudioConnection::GetRxDTMFFormat() const
{
    return dynamic_cast<CAudioFormat*>(FirstOfCodec(m_LocalCapabilities, CODEC_DTMF));
}

// Each supported sample rate has its own comfort noise codec. For 16000 with transmit set, the
// far-end list is searched for CODEC_CN_16000; a rate such as 48000 gives null, as does a list
// without the entry.
CMediaFormat* CAudioConnection::GetComfortNoiseInfo(int32_t sampleRate, bool transmit) const
{
    etCodecType codec;
    switch (sampleRate) {
    case 8000:
        codec = CODEC_CN_8000;
        break;
    case 16000:
        codec = CODEC_CN_16000;
        break;
    case 32000:
        codec = CODEC_CN_32000;
        break;
    default:
        return nullptr;
    }
    return FirstOfCodec(transmit ? m_FarEndCapabilities : m_LocalCapabilities, codec);
}

// Negative ids are ignored, so a channel once set can be replaced by another but not put back to
// -1 through this method.
void CAudioConnection::SetChannelID(int32_t channelId)
{
    if (channelId >= 0)
        m_nChannelID = channelId;
}

// ---------------------------------------------------------------------------------------------

CVideoConnection::CVideoConnection() : CBaseMediaConnection(MEDIA_TYPE_VIDEO) { m_eProtocol = MEDIA_PROTOCOL_RTP_AVP; }

CVideoConnection::CVideoConnection(const CVideoConnection& other) : CVideoConnection() { *this = other; }

CVideoConnection::CVideoConnection(const CBaseMediaConnection& other) : CVideoConnection()
{
    CBaseMediaConnection::operator=(other);
}

CVideoConnection& CVideoConnection::operator=(const CVideoConnection& other)
{
    CBaseMediaConnection::operator=(other);
    return *this;
}

CVideoConnection::~CVideoConnection() {}

CVideoConnection* CVideoConnection::Clone() const { return new CVideoConnection(*this); }

void CVideoConnection::Log() const
{
    // Only the far-end list is written for video; the local formats do not appear.
    LogConnection(L"Video Media connection info=\n{\n", true, {{L"\tvideo formats= {\n", &m_FarEndCapabilities}});
}

// ---------------------------------------------------------------------------------------------

CApplicationConnection::CApplicationConnection() : CBaseMediaConnection(MEDIA_TYPE_APPLICATION)
{
    m_eProtocol = MEDIA_PROTOCOL_RTP_AVP;
}

CApplicationConnection::CApplicationConnection(const CApplicationConnection& other) : CApplicationConnection()
{
    *this = other;
}

CApplicationConnection::CApplicationConnection(const CBaseMediaConnection& other) : CApplicationConnection()
{
    // Called by its qualified name because the source is only known as a base object; the derived
    // assignment takes its own type.
    CBaseMediaConnection::operator=(other);
}

CApplicationConnection& CApplicationConnection::operator=(const CApplicationConnection& other)
{
    CBaseMediaConnection::operator=(other);
    return *this;
}

CApplicationConnection::~CApplicationConnection() {}

CApplicationConnection* CApplicationConnection::Clone() const { return new CApplicationConnection(*this); }

void CApplicationConnection::Log() const
{
    // Passes no format lists, so only the heading, the connection details and the closing lines
    // are written.
    LogConnection(L"Application Media connection info=\n{\n", false, {});
}

// Overrides the base without touching protocol or SRTP flags, so the connection keeps the protocol
// it was given at construction or by assignment. The argument comes back as in the base, and a
// result of true does not mean the protocol changed.
bool CApplicationConnection::EnableSRTP(bool enable) { return enable; }

// ---------------------------------------------------------------------------------------------

CControlConnection::CControlConnection() : CBaseMediaConnection(MEDIA_TYPE_CONTROL)
{
    m_eProtocol = MEDIA_PROTOCOL_RTP_AVP;
}

CControlConnection::CControlConnection(const CControlConnection& other) : CControlConnection() { *this = other; }

CControlConnection::CControlConnection(const CBaseMediaConnection& other) : CControlConnection()
{
    CBaseMediaConnection::operator=(other);
}

CControlConnection& CControlConnection::operator=(const CControlConnection& other)
{
    CBaseMediaConnection::operator=(other);
    return *this;
}

CControlConnection::~CControlConnection() {}

// As with the other variants, the clone is a separate heap object with its own copies of the
// formats, and the caller has to delete it.
CControlConnection* CControlConnection::Clone() const { return new CControlConnection(*this); }

void CControlConnection::Log() const
{
    LogConnection(L"Control Media connection info=\n{\n", false, {});
}

} // namespace Utils
