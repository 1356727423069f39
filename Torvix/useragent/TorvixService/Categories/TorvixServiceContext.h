#pragma once
// What the service's parts for features, audio devices, video and media ask of the service that
// holds them: itself as the callbacks' first argument, its delegate, its way down to the core, its
// calls, and three answers about its calls and its location. Main thread only.

class CallCache;
class UserAgent;
class UserAgentDelegate;

namespace Msg {
class CBaseMessage;
class CBaseRequest;
} // namespace Msg

class ITorvixServiceContext {
public:
    virtual ~ITorvixServiceContext() = default;

    virtual UserAgent* userAgent() = 0;
    // The delegate, or one that takes nothing when there is none.
    virtual UserAgentDelegate& Report() = 0;
    // Stamps the request with the bridge's queue and posts it: its request id, or -1.
    virtual int SendRequest(Msg::CBaseRequest& request) = 0;
    // Broadcasts an event; no answer comes back.
    virtual void SendMessage(Msg::CBaseMessage& message) = 0;
    virtual CallCache& callCache() = 0;
    virtual bool hasCalls() = 0;
    virtual bool isInTelecommuterMode() = 0;
    virtual bool isVideoAllowed() = 0;
};
