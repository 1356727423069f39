#pragma once
// One media stream of a call: its addresses, transport protocol, bit-rate limit, three
// capability lists and per-direction state. The kinds are audio, video, application and control.

#include <cstdint>
#include <initializer_list>

#include "core/Address.h"
#include "core/StringW.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/MediaCapabilities.h"
#include "core/media/MediaFormat.h"
#include "core/media/MediaState.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CBaseMediaConnection {
public:
    virtual ~CBaseMediaConnection();
    // A heap copy of the same kind.
    virtual CBaseMediaConnection* Clone() const = 0;
    // Writes the connection to the log; the base writes nothing.
    virtual void Log() const;
    // Copies everything but the media-started flag (and, in the audio kind, the channel id).
    virtual CBaseMediaConnection& operator=(const CBaseMediaConnection& other);
    // Marks both capability lists for SRTP and switches the protocol to RTP/SAVP or RTP/AVP.
    virtual bool EnableSRTP(bool enable);

    etMediaType MediaType() const { return m_eMediaType; }

    const CTransportAddress& GetLocalAddress() const { return m_LocalAddress; }
    void SetLocalAddress(const CTransportAddress& address) { m_LocalAddress = address; }
    const CTransportAddress& GetRemoteAddress() const { return m_RemoteAddress; }
    void SetRemoteAddress(const CTransportAddress& address) { m_RemoteAddress = address; }
    etMediaProtocol GetProtocol() const { return m_eProtocol; }
    void SetActualTransport(etMediaProtocol protocol) { m_eProtocol = protocol; }
    int32_t GetMaxBitRate() const { return m_nMaxBitRate; }
    void SetMaxBitRate(int32_t kbps) { m_nMaxBitRate = kbps; }

    CMediaCapabilities& GetFarEndCapabilities() { return m_FarEndCapabilities; }
    const CMediaCapabilities& GetFarEndCapabilities() const { return m_FarEndCapabilities; }
    CMediaCapabilities& GetLocalCapabilities() { return m_LocalCapabilities; }
    const CMediaCapabilities& GetLocalCapabilities() const { return m_LocalCapabilities; }
    CMediaCapabilities& GetReceivedFarEndCapabilities() { return m_ReceivedFarEndCapabilities; }
    const CMediaCapabilities& GetReceivedFarEndCapabilities() const { return m_ReceivedFarEndCapabilities; }

    etMediaState SetTxState(etMediaState state, bool forced) { return m_MediaState.SetTxState(state, forced); }
    etMediaState SetRxState(etMediaState state, bool forced) { return m_MediaState.SetRxState(state, forced); }
    // This side's SDP direction.
    void SetMediaState(etMediaDirection direction, bool forced);
    // The far end's SDP direction.
    void SetRemoteMediaState(etMediaDirection direction, bool forced);
    // Both directions as given, without the transition rules.
    void SetMediaState(const CMediaState& state) { m_MediaState = state; }
    CMediaState GetMediaState() const { return m_MediaState; }
    CStringW GetMediaStateString() const { return m_MediaState.GetMediaStateString(); }

    void SetMuteState(bool muted);
    bool IsMuted() const { return m_bMuted; }
    bool IsUserMuted() const { return m_eUserStartMode == MEDIA_USER_START_MUTED; }
    void SetMediaUserStartMode(etMediaUserStartMode mode) { m_eUserStartMode = mode; }
    etMediaUserStartMode GetMediaUserStartMode() const { return m_eUserStartMode; }
    void SetMediaStarted(bool started) { m_bMediaStarted = started; }
    bool HasMediaStarted() const { return m_bMediaStarted; }

    void SetCapNeg(bool enabled) { m_FarEndCapabilities.SetCapNegEnabled(enabled); }
    void AddSRTPCapCfg(const CCapabilityCfg& config) { m_FarEndCapabilities.AddSRTPCapCfg(config); }
    // Into the far-end list when farEnd is true, else into the local list.
    bool AddFormat(const CMediaFormat& format, bool farEnd);
    bool AddFormat(const CMediaFormat* format, bool farEnd);
    void ClearAllCapabilities();
    void ClearFarEndCapabilities() { m_FarEndCapabilities.RemoveAllFormats(); }
    // Back to idle without formats from the far end; a video stream keeps one H.261 format so
    // that it can still be described.
    void DisableConnection();

    bool IsValid() const;
    bool IsMediaActive() const;
    bool IsMediaInActive() const;
    bool IsMediaQuadZeroInActive() const;
    bool IsConnectionDisabled() const { return IsRemoteConnectionDisabled() || IsLocalConnectionDisabled(); }
    bool IsRemoteConnectionDisabled() const { return m_RemoteAddress.GetPort() == 0; }
    bool IsLocalConnectionDisabled() const { return m_LocalAddress.GetPort() == 0; }

    // The address part of a transport address as the predicates and logs see it.
    static CStringW AddressText(const CTransportAddress& address);

protected:
    explicit CBaseMediaConnection(etMediaType type);
    CBaseMediaConnection(const CBaseMediaConnection&) = delete;
    struct TitledFormats {
        const wchar_t* title;
        const CMediaCapabilities* formats;
    };
    // Every kind's log: the heading, the lines all kinds share, each titled format list and the
    // closing braces.
    void LogConnection(const wchar_t* heading, bool wideFormat, std::initializer_list<TitledFormats> lists) const;

    etMediaType m_eMediaType;
    CTransportAddress m_LocalAddress;
    CTransportAddress m_RemoteAddress;
    etMediaProtocol m_eProtocol;
    int32_t m_nMaxBitRate;
    CMediaCapabilities m_FarEndCapabilities;
    CMediaCapabilities m_LocalCapabilities;
    CMediaCapabilities m_ReceivedFarEndCapabilities;
    CMediaState m_MediaState;
    bool m_bMuted;
    etMediaUserStartMode m_eUserStartMode;
    bool m_bMediaStarted;
};

class CAudioConnection : public CBaseMediaConnection {
public:
    CAudioConnection();
    // Constructs as new, then assigns: the copy has no channel and has not started media.
    CAudioConnection(const CAudioConnection& other);
    explicit CAudioConnection(const CBaseMediaConnection& other);
    using CBaseMediaConnection::operator=;
    CAudioConnection& operator=(const CAudioConnection& other);
    ~CAudioConnection() override;

    CAudioConnection* Clone() const override;
    void Log() const override;

    // The first far-end (transmit) or local (receive) format that is a real voice codec, when
    // it is an audio format.
    CAudioFormat* GetTxAudioFormat() const;
    CAudioFormat* GetRxAudioFormat() const;
    CAudioFormat* GetTxDTMFFormat() const;
    CAudioFormat* GetRxDTMFFormat() const;
    // The comfort-noise format for 8000, 16000 or 32000 Hz; null for other rates.
    CMediaFormat* GetComfortNoiseInfo(int32_t sampleRate, bool transmit) const;

    int32_t GetChannelID() const { return m_nChannelID; }
    // Negative values are ignored.
    void SetChannelID(int32_t channelId);

private:
    int32_t m_nChannelID;
};

class CVideoConnection : public CBaseMediaConnection {
public:
    CVideoConnection();
    CVideoConnection(const CVideoConnection& other);
    explicit CVideoConnection(const CBaseMediaConnection& other);
    using CBaseMediaConnection::operator=;
    CVideoConnection& operator=(const CVideoConnection& other);
    ~CVideoConnection() override;

    CVideoConnection* Clone() const override;
    void Log() const override;
};

class CApplicationConnection : public CBaseMediaConnection {
public:
    CApplicationConnection();
    CApplicationConnection(const CApplicationConnection& other);
    explicit CApplicationConnection(const CBaseMediaConnection& other);
    using CBaseMediaConnection::operator=;
    CApplicationConnection& operator=(const CApplicationConnection& other);
    ~CApplicationConnection() override;

    CApplicationConnection* Clone() const override;
    void Log() const override;
    // Application streams are not carried over SRTP: nothing changes.
    bool EnableSRTP(bool enable) override;
};

class CControlConnection : public CBaseMediaConnection {
public:
    CControlConnection();
    CControlConnection(const CControlConnection& other);
    explicit CControlConnection(const CBaseMediaConnection& other);
    using CBaseMediaConnection::operator=;
    CControlConnection& operator=(const CControlConnection& other);
    ~CControlConnection() override;

    CControlConnection* Clone() const override;
    void Log() const override;
};

} // namespace Utils
