/*
 * Logs and stores session state changes, and hands out session ids that stay reserved while they
 * have holders. GenerateSessionID gives a new id one holder, HoldSessionID and ReleaseSessionID
 * raise and lower the count, and the id is free again at zero. One mutex guards both the counter
 * and the counts.
 */
#include "manager/session/SessionState.h"

#include <climits>
#include <mutex>
#include <unordered_map>

#include "core/Logger.h"

namespace Control {

namespace {

struct IdRegistry {
    std::mutex lock;
    int next = 1;
    // Id to the number of holders (a copied session shares its id).
    std::unordered_map<int, int> held;
};

IdRegistry& Ids()
{
    // Built on first use, so an id can be taken even during static initialisation elsewhere.
    static IdRegistry registry;
    return registry;
}

} // namespace

etSessionState CSessionState::SetState(const etSessionState& next)
{
    SetState(m_eState, next);
    return m_eState;
}

bool CSessionState::SetState(etSessionState& current, const etSessionState& next)
{
    // Must come before the assignment, while current still holds the old state.
    Utils::CLogger::Instance().Trace(Utils::eLOG_CAT_MEDIA, Utils::eLOG_DEBUG,
                                     L"CSessionState::SetState: Successful:  %ls to %ls\n",
                                     GetetSessionStateString(current), GetetSessionStateString(next));
    current = next;
    return true;
}

CSessionState& CSessionState::operator=(const etSessionState& next)
{
    SetState(next);
    return *this;
}

const wchar_t* CSessionState::GetetSessionStateString(etSessionState state)
{
    switch (state) {
#define SESSION_STATE(value, name, text) \
    case name:                           \
        return text;
#include "manager/session/SessionStates.def"
    }
    return L"unknown";
}

int GenerateSessionID()
{
    IdRegistry& ids = Ids();
    std::lock_guard<std::mutex> guard(ids.lock);
    // Ids still held are skipped: with 1 and 2 held and the counter wrapped to 1, the loop returns
    // 3.
    for (;;) {
        const int id = ids.next;
        ids.next = (ids.next == INT_MAX) ? 1 : ids.next + 1;
        if (ids.held.emplace(id, 1).second)
            return id;
    }
}

bool HoldSessionID(int id)
{
    IdRegistry& ids = Ids();
    std::lock_guard<std::mutex> guard(ids.lock);
    // An unknown id starts at 0 here, so its first holder makes it 1 and gets true.
    return ++ids.held[id] == 1;
}

void ReleaseSessionID(int id)
{
    IdRegistry& ids = Ids();
    std::lock_guard<std::mutex> guard(ids.lock);
    auto it = ids.held.find(id);
    if (it != ids.held.end() && --it->second <= 0)
        ids.held.erase(it);
}

bool IsSessionIDHeld(int id)
{
    IdRegistry& ids = Ids();
    std::lock_guard<std::mutex> guard(ids.lock);
    return ids.held.count(id) != 0;
}

} // namespace Control
