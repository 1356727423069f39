#pragma once
// One process-wide thread, "tAsyncConnector", that carries out every non-blocking connect of a
// stream or TLS socket and reports each outcome as a connection event: connected to everyone
// listening on the network category, failed or timed out to the requester's queue. It waits with
// poll (no descriptor limit) and every request has a deadline.
//
// The core does not know the bus: events leave through ISocketConnectionEventSink, which the bus
// side installs (SetEventSink).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <deque>
#include <list>
#include <thread>
#include <vector>

#include "core/StringW.h"
#include "core/SyncLock.h"
#include "core/Thread.h"
#include "core/net/Socket.h"

namespace Utils {

class ISocketConnectionEventSink {
public:
    // Connection event types, as the bus event carries them.
    enum { eConnected = 0, eConnecting = 1, eConnectTimeout = 2, eDisconnected = 3 };

    // queueId 0: every queue subscribed to the network category; otherwise that queue only.
    // targetId goes into the event's header.
    virtual bool PostSocketConnectionEvent(int socketHandle, int eventType, int queueId, int targetId) = 0;
    // A connect that failed (eDisconnected); certificateRefused when the peer's certificate was not
    // trusted. A sink that does not tell the two apart posts the plain event.
    virtual bool PostSocketConnectionFailure(int socketHandle, int queueId, int targetId, bool certificateRefused)
    {
        (void)certificateRefused;
        return PostSocketConnectionEvent(socketHandle, eDisconnected, queueId, targetId);
    }
    virtual ~ISocketConnectionEventSink();
};

struct CConnectRequest {
    CBaseSocket* socket = nullptr; // one reference held
    int64_t deadlineMs = 0;        // monotonic milliseconds
    int32_t queueId = 0;
    int32_t target = 0;
    int32_t previousBlockingMode = 0;
    int32_t handle = -1; // the descriptor, acquired from the socket while monitored
};

class CAsyncConnector : public CThread {
public:
    static constexpr int kPriority = 90;
    static constexpr int kStackSize = 50000;

    // The one connector, created on first use.
    static CAsyncConnector* Instance();
    // Lets go of the one connector (after End); the next Instance makes a new one.
    static void DeleteInstance();

    // Where events go; null drops them (logged). Kept across connector instances.
    static void SetEventSink(ISocketConnectionEventSink* sink);
    static ISocketConnectionEventSink* GetEventSink();

    // The arguments are not used: the thread is always "tAsyncConnector". 0, also when it is
    // already running; -1 when the wake-up pipe cannot be made.
    int Start(CStringW name, StartRoutine routine, void* argument, int priority, int stackSize);
    // Stops the thread and waits for it; pending requests are dropped without events.
    int End(int timeoutMs) override;

    // Hands over a connect: true when queued (one event will report it, unless the owner closes
    // the socket before the connector takes it up); false for a null socket or address, or a
    // connect that failed at once (no event then).
    bool Connect(CBaseSocket* socket, const char* address, unsigned short port, unsigned long timeoutSeconds,
                 int queueId, int target);

    // Requests handed over or monitored; those whose connect the thread watches.
    int GetPendingCount();
    int GetMonitoredCount();

private:
    CAsyncConnector();
    ~CAsyncConnector() override;

    struct COutcome {
        int handle;
        int eventType;
        int queueId;
        int target;
        CBaseSocket* socket;
        bool timedOut;
        bool certificateRefused = false;
    };

    static void* RunMethod(void* connector);
    int Loop();
    void ProcessConnectRequest(std::vector<COutcome>& outcomes);
    void MonitorConnectRequest(const CConnectRequest& request);
    void ProcessConnect(CConnectRequest& request, std::vector<COutcome>& outcomes);
    void StartHandshake(const CConnectRequest& request);
    void WaitForHandshakes();
    // Lets go of every socket still waiting; only once the loop no longer runs.
    void ReleaseRequests();
    void ProcessConnectError(CConnectRequest& request, std::vector<COutcome>& outcomes);
    void ProcessTimeout(int64_t now, std::vector<COutcome>& outcomes);
    void Deliver(std::vector<COutcome>& outcomes);
    bool CreatePipe();
    void DestroyPipe();
    static int64_t GetCurrentTime();

    CSyncLock m_ConnectLock;
    CStringW m_strConnectorName;
    std::deque<CConnectRequest> m_Monitored; // ascending deadline, arrival order on ties
    std::deque<CConnectRequest> m_New;       // arrival order
    int m_hPipe[2];
    std::atomic<bool> m_bStop;
    // TLS handshakes running on threads of their own. Each thread is joined, not detached: the TLS
    // library frees its per-thread state only as the thread ends, which must come before the end
    // of the connector (and of the process).
    struct CHandshake {
        std::thread thread;
        bool done = false; // its event is out; only the thread's own end is left
    };
    std::mutex m_HandshakeMutex;
    std::condition_variable m_HandshakeDone;
    std::list<CHandshake> m_Handshakes; // under m_HandshakeMutex; entries keep their place

    static std::atomic<ISocketConnectionEventSink*> ms_pSink;
};

} // namespace Utils
