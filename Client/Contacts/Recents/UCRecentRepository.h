#pragma once
// The store of recent calls. One thread at a time: the store worker in the program.

#include <functional>
#include <vector>

#include "Client/Contacts/Recents/UCRecentCall.h"

namespace Client {

class UCRecentRepository {
public:
    virtual ~UCRecentRepository() = default;
    virtual unsigned recentsCount() = 0;
    // Stores the call; on success its recentKey is the new row's.
    virtual void addRecent(UCRecentCall& recent) = 0;
    virtual void removeRecent(const UCRecentCall& recent) = 0;
    virtual void removeAllRecents() = 0;
    // Newest start first.
    virtual std::vector<UCRecentCall> findAllRecents() = 0;
    virtual std::vector<UCRecentCall> findAllRecentsByState(int state) = 0;
    // The operations the body runs as one change of the store: all of them, or, when one of them
    // fails or the process ends half-way, none. False when they were not kept.
    virtual bool performAsOneChange(const std::function<void()>& body) = 0;
};

} // namespace Client
