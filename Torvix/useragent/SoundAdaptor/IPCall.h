// One call's audio on one channel of the voice engine: local port pair, codec and processing from
// the negotiated session, SRTP keys, and start and stop by the negotiated direction. The call owns
// no thread and takes no lock; the audio adaptor serialises every use.
#pragma once

#include "adaptor/audio/AudioDevices.h"
#include "core/Address.h"
#include "core/media/MediaSession.h"
#include "core/net/Socket.h"

namespace webrtc {
class VoiceEngine;
class VoEBase;
} // namespace webrtc

class CIPCall : public Utils::CMediaSession {
public:
    // The QoS fields read this until SetQoS gives them a value.
    static constexpr int kNotSet = -1;

    // The engine and its base interface stay the adaptor's.
    CIPCall(webrtc::VoiceEngine* engine, webrtc::VoEBase* base, int sessionId, int connectionId);
    ~CIPCall();
    CIPCall(const CIPCall&) = delete;
    CIPCall& operator=(const CIPCall&) = delete;

    // Creates the channel and binds it to the first free even port pair of the range on the given
    // address (never on every address); 0 on success, 1 on failure (no channel left behind).
    int AllocateLocalResources(const Utils::CIPAddress& localAddress, const Utils::CPortRange& range);
    int AllocatePrioritySessionResources(const Utils::CIPAddress&, int) { return 0; }
    // Copies the session in and sets codec, comfort noise, jitter buffer and receive processing.
    int Prepare(const Utils::CMediaSession& session, const Media::CAudioSettings& settings);
    // Keys the channel for the session's connection: both directions for RTP/SAVP (receive with the
    // far end's key, send with ours), none otherwise. 0 on success; on 1 the call must not start.
    int ApplySRTP(const Utils::CMediaSession& session);
    void RemoveSRTP();
    // Starts the directions that the negotiated media needs; 1 when one of them could not start.
    int Start(const Utils::CMediaSession& session);
    int StartReceive(int channel);
    int StartSend(int channel, const Utils::CAudioConnection* connection);
    int End(const Utils::CMediaSession& session, bool retainReservation);
    // Around a device switch: playout and sending stop and come back, each only where the call
    // had started it, so that a resumed call never sends in a direction it did not negotiate.
    void Pause();
    void Resume();
    int Shuffle(const Utils::CMediaSession&) { return 0; }
    void SetQoS(int vlan, int priority, int dscp);
    void Reserve(int connectionId) { m_nReservation = connectionId; }
    bool IsInProgress() const { return m_bInProgress; }
    bool HasSameVoIPAddress(const Utils::CMediaSession& session) const;
    bool HasSameVoIPCodec(const Utils::CMediaSession& session) const;
    bool HasSameDTMFSettings(const Utils::CMediaSession& session) const;

    int GetChannel() const { return m_nChannel; }
    bool IsSRTPApplied() const { return m_bSrtpApplied; }
    bool IsSending() const { return m_bSending; }
    bool IsReceiving() const { return m_bReceiving; }
    bool IsPaused() const { return m_bPaused; }
    void SetPaused(bool paused) { m_bPaused = paused; }
    float GetVolumeScale() const { return m_fVolumeScale; }
    void SetVolumeScale(float scale) { m_fVolumeScale = scale; }
    int GetVlan() const { return m_nVlan; }
    int GetPriority() const { return m_nPriority; }
    int GetDscp() const { return m_nDscp; }

private:
    void DeleteChannelQuietly();
    int LastError() const;

    bool m_bInProgress = false;
    int m_nReservation = kNotSet;
    int m_nVlan = kNotSet;
    int m_nPriority = kNotSet;
    int m_nDscp = kNotSet;
    webrtc::VoiceEngine* m_pVoiceEngine;
    webrtc::VoEBase* m_pVoEBase;
    int m_nChannel = -1;
    bool m_bPaused = false;
    float m_fVolumeScale = 1.0f;
    bool m_bSrtpApplied = false;
    // What Start started, so that End stops exactly that.
    bool m_bReceiving = false;
    bool m_bSending = false;
};
