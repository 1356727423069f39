#pragma once
// The service's way down to the core: events and requests broadcast on the bus. A request names
// the bridge's queue as its reply queue, so its response comes back to the bridge alone.

namespace Msg {
class CBaseMessage;
class CBaseRequest;
} // namespace Msg

class WJEventListener;

class WJMessageSender {
public:
    // The listener whose queue receives the responses; not owned, may be null.
    explicit WJMessageSender(const WJEventListener* listener = nullptr) : m_pListener(listener) {}
    void setListener(const WJEventListener* listener) { m_pListener = listener; }

    // Broadcast to every queue of the message's category; the caller keeps the message. Null does nothing.
    void sendMessage(Msg::CBaseMessage* message);
    // Stamps the next request id and the bridge's queue id, then broadcasts: the request id, or -1
    // (logged, except for null) when there is no queue yet or the bus refused.
    int sendRequest(Msg::CBaseRequest* request);
    // The listener's queue id, or -1.
    int getQueueId() const;

private:
    const WJEventListener* m_pListener;
};
