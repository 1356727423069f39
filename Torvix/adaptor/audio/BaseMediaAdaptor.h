#pragma once
// The part of a media adaptor that audio and video share: the settings every adaptor keeps
// (capabilities, port range, local address, QoS marks, RTP port override, RTCP) and the session
// operations the managers drive. An implementation overrides only what its engine supports.

#include "core/StringW.h"
#include "core/media/MediaCapabilities.h"
#include "core/media/MediaSession.h"
#include "core/media/MediaTypes.h"
#include "core/net/Socket.h"
#include "core/media/IMediaManager.h"

namespace Media {

class IBaseMediaAdaptor {
public:
    virtual ~IBaseMediaAdaptor();

    virtual int Initialize() = 0;
    virtual int Terminate() = 0;
    virtual int InitializeThread();
    virtual int TerminateThread();
    virtual void SetSDESParamValues(Utils::CStringW uri, Utils::CStringW userId, Utils::CStringW application);
    virtual void SetLocalIPAddress(Utils::CStringW address);
    virtual Utils::CStringW GetLocalIPAddress();
    virtual void SetMediaPortRange(Utils::CPortRange range);
    virtual void SetRTCP(bool enabled);
    virtual void SetOverridingRTPPort(int port);
    // VLAN id, 802.1p priority, DSCP; -1 is "not set".
    virtual void SetQoS(int vlanId, int priority, int dscp);
    virtual Utils::CMediaCapabilities& GetMediaCapabilities() = 0;
    virtual void AddSRTPCapabilities(Utils::CMediaCapabilities& capabilities) = 0;
    virtual void InitializeSRTP(const Utils::CMediaSession& session) = 0;
    virtual void DeleteSRTP(const Utils::CMediaSession& session) = 0;
    virtual int CreateSession(Utils::CMediaSession& session) = 0;
    virtual int ModifySession(const Utils::CMediaSession& session) = 0;
    virtual int StartSession(const Utils::CMediaSession& session) = 0;
    virtual int EndSession(Utils::CMediaSession& session, bool retain) = 0;
    virtual int MuteSession(const Utils::CMediaSession& session) = 0;
    virtual int UnMuteSession(const Utils::CMediaSession& session) = 0;
    virtual bool IsMuted(const Utils::CMediaSession& session) = 0;
    virtual int GetSessionCount() = 0;
    virtual bool Mute() = 0;
    virtual bool Unmute() = 0;
    virtual bool IsAdaptorMuted() = 0;
    // Play identifiers: 0 and -1 mean that nothing plays.
    virtual int PlayAlert(etAlert alert, bool continuous);
    virtual int PlayTone(etTone tone, bool continuous);
    virtual int PlayTone(const Utils::CStringW& name, bool continuous);
    virtual int StopPlay(unsigned int playId);

    // The stored settings, as an implementation reads them when it opens a channel.
    const Utils::CPortRange& GetMediaPortRange() const { return m_PortRange; }
    int GetVlanId() const { return m_nVlanId; }
    int GetLayer2Priority() const { return m_nLayer2Priority; }
    int GetDscp() const { return m_nDscp; }
    int GetOverridingRTPPort() const { return m_nOverridingRTPPort; }
    bool IsRTCPEnabled() const { return m_bRTCP; }

protected:
    IBaseMediaAdaptor() = default;

    Utils::CMediaCapabilities m_MediaCapabilities;
    Utils::CPortRange m_PortRange;
    Utils::CStringW m_strLocalIPAddress;
    int m_nVlanId = -1;
    int m_nLayer2Priority = -1;
    int m_nDscp = -1;
    int m_nOverridingRTPPort = -1;
    bool m_bRTCP = true;
};

} // namespace Media
