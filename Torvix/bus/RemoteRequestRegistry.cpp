/*
 * Keeps two independent lists, waiting requests and admitted clients, behind one mutex and
 * searches both linearly. Every method that touches a list takes the lock for its whole body and
 * calls no other method of the class, because a std::mutex must not be locked twice by the same
 * thread. Lookups return plain values, so no reference into a list outlives the lock.
 */
#include "bus/RemoteRequestRegistry.h"

#include <algorithm>

namespace Bus {

CRemoteRequestRegistry& CRemoteRequestRegistry::Instance()
{
    static CRemoteRequestRegistry registry;
    return registry;
}

void CRemoteRequestRegistry::Add(const SRemoteRequest& request)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Pending.push_back(request);
}

void CRemoteRequestRegistry::Remove(int clientId, int requestId, int responseType)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Add does not check for duplicates and this erases only the oldest match, so a request added
    // twice needs two removals before it stops counting as pending.
    auto it = std::find_if(m_Pending.begin(), m_Pending.end(), [&](const SRemoteRequest& r) {
        return r.clientId == clientId && r.requestId == requestId && r.responseType == responseType;
    });
    if (it != m_Pending.end())
        m_Pending.erase(it);
}

int CRemoteRequestRegistry::ReplyQueueFor(int clientId, int requestId, int responseType) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const SRemoteRequest& r : m_Pending)
        if (r.clientId == clientId && r.requestId == requestId && r.responseType == responseType)
            return r.replyQueueId;
    return 0;
}

bool CRemoteRequestRegistry::IsPending(int clientId, int requestId) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::any_of(m_Pending.begin(), m_Pending.end(),
                       [&](const SRemoteRequest& r) { return r.clientId == clientId && r.requestId == requestId; });
}

void CRemoteRequestRegistry::AdmitClient(int clientId, int queueId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const std::pair<int, int> client{clientId, queueId};
    if (std::find(m_Clients.begin(), m_Clients.end(), client) == m_Clients.end())
        m_Clients.push_back(client);
}

void CRemoteRequestRegistry::ForgetClient(int clientId, int queueId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Only the exact pair goes: with {3,10} and {3,11} admitted, forgetting client 3 on queue 10
    // leaves it admitted on queue 11.
    m_Clients.erase(std::remove(m_Clients.begin(), m_Clients.end(), std::pair<int, int>{clientId, queueId}),
                    m_Clients.end());
}

bool CRemoteRequestRegistry::IsAdmittedClient(int clientId, int queueId) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::find(m_Clients.begin(), m_Clients.end(), std::pair<int, int>{clientId, queueId}) != m_Clients.end();
}

} // namespace Bus
