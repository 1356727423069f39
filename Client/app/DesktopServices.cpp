/*
 * Builds and sends the D-Bus messages for the launcher count and for notifications, and keeps the
 * missed-call count behind them. noteMissedCall raises the count and Show passes it to whichever
 * of the launcher and the status icon is set; clear goes through the same Show to bring both back
 * to zero. A message is sent only if its appends succeeded, and is released either way.
 */
#include "Client/app/DesktopServices.h"

#include <systemd/sd-bus.h>

namespace Client {

void BusDesktopServices::setLauncherCount(int count)
{
    if (!m_pBus)
        return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_signal(m_pBus, &m, "/com/kelvane/Orsavel", "com.canonical.Unity.LauncherEntry", "Update") < 0)
        return;
    const std::string app = std::string("application://") + kDesktopEntryId;
    // The variadic call reads 64 bits for "x", hence the cast; 2 is the number of dictionary
    // entries. A count of -1 goes out as 0 with count-visible false, 3 as 3 with true.
    const int r = sd_bus_message_append(m, "sa{sv}", app.c_str(), 2, "count", "x", int64_t(count < 0 ? 0 : count),
                                        "count-visible", "b", count > 0);
    if (r >= 0)
        sd_bus_send(m_pBus, m, nullptr);
    sd_bus_message_unref(m);
}

void BusDesktopServices::notify(const std::string& summary, const std::string& body)
{
    if (!m_pBus)
        return;
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(m_pBus, &m, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", "Notify") < 0)
        return;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    int r = sd_bus_message_append(m, "susss", "Orsavel", uint32_t(0), "com.kelvane.Orsavel", summary.c_str(), body.c_str());
    if (r >= 0)
        r = sd_bus_message_append(m, "as", 0);
    if (r >= 0)
        r = sd_bus_message_append(m, "a{sv}", 2, "urgency", "y", uint8_t(0), "desktop-entry", "s", "com.kelvane.Orsavel");
    if (r >= 0)
        r = sd_bus_message_append(m, "i", int32_t(-1));
    // With neither slot nor callback, no answer reaches this code.
    if (r >= 0)
        sd_bus_call_async(m_pBus, nullptr, m, nullptr, nullptr, 5 * 1000000ULL);
    sd_bus_message_unref(m);
}

} // namespace Client

namespace Client {

void ApplicationBadge::noteMissedCall(bool applicationActive, const std::string& summary, const std::string& caller)
{
    if (applicationActive)
        return;
    ++m_Count;
    Show();
    if (m_pWindow)
        m_pWindow->requestAttention();
    if (m_pDesktop)
        m_pDesktop->notify(summary, caller);
}

void ApplicationBadge::clear()
{
    m_Count = 0;
    Show();
}

void ApplicationBadge::Show()
{
    if (m_pDesktop)
        m_pDesktop->setLauncherCount(m_Count);
    if (m_pIcon)
        m_pIcon->setToolTip(m_Count > 0 ? "Orsavel (" + std::to_string(m_Count) + ")" : std::string("Orsavel"));
}

} // namespace Client
