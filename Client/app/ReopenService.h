#pragma once
// A second start without a number raises the running window: org.freedesktop.Application's
// Activate on the application's object, taken only from a caller of our own user id.

#include <functional>

#include "Client/platform/SessionBus.h"

struct sd_bus_slot;

namespace Client {

class ReopenService {
public:
    ReopenService(SessionBus& bus, std::function<void()> reopen);
    ~ReopenService();
    bool ok() const { return m_pSlot != nullptr; }
    // Asks the running instance to raise its window; true when it answered.
    static bool forwardReopen(SessionBus& bus);

private:
    std::function<void()> m_Reopen;
    sd_bus_slot* m_pSlot = nullptr;
};

} // namespace Client
