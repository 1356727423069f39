#pragma once
// The requests that the core has put to a client outside it and that still wait for an answer.
// A road that carries client traffic (the external-application interface, the paired device)
// admits a client's response only when it answers one of these, and hands it straight to the
// queue of the waiter, so that a client can never inject responses of its own making.

#include <mutex>
#include <utility>
#include <vector>

namespace Bus {

struct SRemoteRequest {
    int clientId = -1;
    int requestId = 0;
    // The type id of the awaited response.
    int responseType = 0;
    // The queue on which the waiter listens for the answer.
    int replyQueueId = 0;
};

class CRemoteRequestRegistry {
public:
    static CRemoteRequestRegistry& Instance();

    void Add(const SRemoteRequest& request);
    void Remove(int clientId, int requestId, int responseType);
    // The waiter's queue for this answer of this client; 0 when no request waits for it.
    int ReplyQueueFor(int clientId, int requestId, int responseType) const;
    // Whether a request with this id, put to this client, still waits.
    bool IsPending(int clientId, int requestId) const;

    // Clients that reached the bus through a road that checked who they are, each with the road's
    // queue; only these may have the core send them its requests.
    void AdmitClient(int clientId, int queueId);
    // Forgets the client; requests still waiting end with their waiters.
    void ForgetClient(int clientId, int queueId);
    bool IsAdmittedClient(int clientId, int queueId) const;

private:
    mutable std::mutex m_Lock;
    std::vector<SRemoteRequest> m_Pending;
    std::vector<std::pair<int, int>> m_Clients;
};

} // namespace Bus
