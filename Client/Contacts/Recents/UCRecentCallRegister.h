#pragma once
// The interface's front of the recent-call store: it keeps the store at 100 calls (the oldest
// start goes first), and offers the queries and clears by direction.

#include <vector>

#include "Client/Contacts/Recents/UCRecentRepository.h"

namespace Client {

class UCRecentCallRegister {
public:
    static constexpr unsigned kMaxRecents = 100;

    // The store must outlive the register.
    explicit UCRecentCallRegister(UCRecentRepository& repository) : m_Repository(repository) {}

    // At the limit the oldest call goes and the new one comes as one change of the store.
    void addRecent(UCRecentCall& recent);
    void removeRecent(const UCRecentCall* recent);
    void removeRecentsInArray(const std::vector<UCRecentCall>& recents);
    void clearAllRecents() { m_Repository.removeAllRecents(); }
    void clearAllMissedRecents() { ClearState(UCRecentCall::kMissed); }
    void clearAllIncomingRecents() { ClearState(UCRecentCall::kIncoming); }
    void clearAllOutgoingRecents() { ClearState(UCRecentCall::kOutgoing); }
    std::vector<UCRecentCall> findAllRecents() { return m_Repository.findAllRecents(); }
    std::vector<UCRecentCall> findAllMissedRecents() { return m_Repository.findAllRecentsByState(UCRecentCall::kMissed); }
    std::vector<UCRecentCall> findAllIncomingRecents() { return m_Repository.findAllRecentsByState(UCRecentCall::kIncoming); }
    std::vector<UCRecentCall> findAllOutgoingRecents() { return m_Repository.findAllRecentsByState(UCRecentCall::kOutgoing); }

    UCRecentRepository& recentRepository() { return m_Repository; }

private:
    void ClearState(int state);

    UCRecentRepository& m_Repository;
};

} // namespace Client
