#pragma once
// Carries the asynchronous connector's outcomes onto the bus as Msg::CSocketConnectionEvent:
// the core reports through an interface of its own, and this is its bus side.

#include "core/net/AsyncConnector.h"

class CSocketConnectionEventPoster : public Utils::ISocketConnectionEventSink {
public:
    // The poster the connector uses from now on (process-wide, never freed).
    static void Install();

    // Builds the event (socketHandle, eventType, targetId) and posts it to the core message
    // manager: queue 0 broadcasts to the network category, any other id goes to that queue.
    bool PostSocketConnectionEvent(int socketHandle, int eventType, int queueId, int targetId) override;
    bool PostSocketConnectionFailure(int socketHandle, int queueId, int targetId, bool certificateRefused) override;
};
