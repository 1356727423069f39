/*
 * Serves Activate on the session bus by running the callback given at construction, and makes the
 * same call on behalf of a second instance. The handler reaches the callback through the vtable's
 * userdata pointer.
 */
#include "Client/app/ReopenService.h"

#include <systemd/sd-bus.h>

#include "Client/platform/DialService.h"

namespace Client {

namespace {

int OnActivate(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    // The method is registered as unprivileged, so the caller's user is checked here, before the
    // callback runs.
    if (!SessionBus::isFromThisUser(m))
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "not the application's user");
    (*static_cast<std::function<void()>*>(userdata))();
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("Activate", "a{sv}", SD_BUS_PARAM(platform_data), "", , OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

ReopenService::ReopenService(SessionBus& bus, std::function<void()> reopen) : m_Reopen(std::move(reopen))
{
    // sd-bus keeps the address of m_Reopen, so this object must not move until the destructor
    // drops the slot.
    if (sd_bus_add_object_vtable(bus.handle(), &m_pSlot, DialService::kObjectPath, "org.freedesktop.Application",
                                 kVTable, &m_Reopen) < 0)
        m_pSlot = nullptr;
}

ReopenService::~ReopenService() { sd_bus_slot_unref(m_pSlot); }

bool ReopenService::forwardReopen(SessionBus& bus)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus.handle(), DialService::kBusName, DialService::kObjectPath,
                                     "org.freedesktop.Application", "Activate", &error, &reply, "a{sv}", 0);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    // An error reply, such as the refusal of another user, also makes r negative.
    return r >= 0;
}

} // namespace Client
