#pragma once
// A video adaptor without an engine of its own: it stands for the video engine of a client
// outside the core and carries each session operation to that client as a media request on the
// bus, then waits for the client's answer on a listener of its own.

#include <atomic>
#include <memory>
#include <vector>

#include "adaptor/video/BaseVideoAdaptor.h"
#include "core/Array.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"

namespace Msg {
class CBaseMessage;
class CBaseRequest;
class CBaseResponse;
class CMediaFormat;
} // namespace Msg

namespace Media {

class CRemoteVideoAdaptor : public IBaseVideoAdaptor, public IMessageListenerObserver {
public:
    // How long an operation waits for its client's answer before it reports the time-out (5).
    static constexpr int kResponseWaitSeconds = 5;
    // The result of an operation whose answer did not come in time.
    static constexpr int kTimedOut = 5;

    struct PendingRequest {
        unsigned int clientId = 0;
        int requestId = 0;
        unsigned int expectedType = 0;
        Msg::CBaseMessage** response = nullptr;
        Utils::CSyncEvent answered;
    };

    CRemoteVideoAdaptor(unsigned int clientId, unsigned int remoteQueueId);
    ~CRemoteVideoAdaptor() override;

    int Initialize() override;
    int Initialize(IBaseAudioAdaptor* audioAdaptor) override;
    int Terminate() override;

    void AddSRTPCapabilities(Utils::CMediaCapabilities&) override {}
    void InitializeSRTP(const Utils::CMediaSession&) override {}
    void DeleteSRTP(const Utils::CMediaSession&) override {}
    int CreateSession(Utils::CMediaSession& session) override;
    int StartSession(const Utils::CMediaSession& session) override;
    int UpdateSession(const Utils::CMediaSession& session) override;
    int StopSession(Utils::CMediaSession& session, Utils::etStopDirection direction) override;
    int EndSession(Utils::CMediaSession& session, bool retain) override;
    int MuteSession(const Utils::CMediaSession& session) override;
    int UnMuteSession(const Utils::CMediaSession& session) override;
    bool IsMuted(const Utils::CMediaSession& session) override;
    int GetSessionCount() override { return -1; }
    bool Mute() override;
    bool Unmute() override;
    bool IsAdaptorMuted() override { return m_bMuted.load(); }
    int SendVideoKeyFrame(const Utils::CMediaSession& session) override;
    bool GetCurrentSessionVideoMetrics(CVideoMediaMetrics& metrics) override;
    bool SetH264Capability(const Utils::CH264Format&) override { return false; }
    bool SetH2631998Capability(const Utils::CH263Format&) override { return false; }
    bool SetH263Capability(const Utils::CH263Format&) override { return false; }
    int SetLocalWindow(void*, int, float, float, float, float) override { return 1; }
    int SetRemoteWindow(void*, int, float, float, float, float) override { return 1; }
    int GetCaptureDevices(Utils::CArray<Utils::CStringW>&) override { return 1; }
    int SetCaptureDevice(const Utils::CStringW&) override { return 1; }
    Utils::CStringW GetSelectedCaptureDevice() override { return Utils::CStringW(L""); }
    // Nothing in the core asks a video adaptor this; the remote engine's sending is its own.
    bool IsTxInProgress() override { return false; }
    Utils::CMediaSession* GetActiveSession() const override { return nullptr; }

    // Replaces the capability list with the client's video formats; false for none.
    bool SetMediaCapabilities(const Utils::CArray<Msg::CMediaFormat>& formats);
    unsigned int GetClientId() const { return m_unClientId; }
    unsigned int GetRemoteQueueId() const { return m_unRemoteQueueId; }
    // The adaptor's own listener queue, on which the client's answers arrive.
    int GetListenerQueueId() const { return m_Listener.GetQueueId(); }

    void OnMessageReceived(Msg::CBaseMessage* message) override;

    // Sends the request and waits for the answer of the expected type; the answer (a clone the
    // caller deletes) is left in the slot, null when none came in time. Always true.
    bool WaitForResponse(Msg::CBaseRequest* request, Msg::CBaseMessage** response, unsigned int expectedType);
    bool SendRequest(Msg::CBaseRequest* request);
    // The waiting record that this response answers; under m_Lock.
    PendingRequest* FindPendingRequest(Msg::CBaseResponse* response);

    bool ReserveAdaptor(const Utils::CMediaSession& session);
    bool ReleaseAdaptor(const Utils::CMediaSession& session);
    bool IsActiveSession(const Utils::CMediaSession& session) const;
    bool SendMuteMediaRequest();
    bool SendUnMuteMediaRequest();
    int GetReservedSessionId() const { return m_nReservedSessionId.load(); }

private:
    // WaitForResponse for an answer of the given class: null when none came in time, or one of
    // another class.
    template <class Response>
    std::unique_ptr<Response> Exchange(Msg::CBaseRequest& request, unsigned int expectedType);

    const unsigned int m_unClientId;
    const unsigned int m_unRemoteQueueId;
    std::atomic<int> m_nReservedSessionId{-1};
    std::atomic<bool> m_bMuted{false};
    Utils::CSyncLock m_Lock;
    CMessageListener m_Listener;
    bool m_bListening = false;
    // The client has disconnected; under m_Lock.
    bool m_bClientGone = false;
    std::vector<PendingRequest*> m_PendingRequests;
};

} // namespace Media
