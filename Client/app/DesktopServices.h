#pragma once
// What the desktop shows of the application besides its windows: the launcher's count (the
// com.canonical.Unity.LauncherEntry signal) and desktop notifications (org.freedesktop.Notifications).
// Both are one-way: nothing waits for the desktop, and a desktop without them shows nothing.

#include <cstdint>
#include <string>

#include "Client/view/Views.h"

struct sd_bus;

namespace Client {

inline constexpr const char* kDesktopEntryId = "com.kelvane.Orsavel.desktop";

class DesktopServices {
public:
    virtual ~DesktopServices() = default;
    // count 0 hides the count.
    virtual void setLauncherCount(int count) = 0;
    virtual void notify(const std::string& summary, const std::string& body) = 0;
};

class BusDesktopServices final : public DesktopServices {
public:
    // The bus stays the caller's and must outlive this object; null sends nothing.
    explicit BusDesktopServices(sd_bus* bus) : m_pBus(bus) {}
    void setLauncherCount(int count) override;
    // Low urgency: a missed call is news, not an alarm.
    void notify(const std::string& summary, const std::string& body) override;

private:
    sd_bus* m_pBus;
};

} // namespace Client

namespace Client {

// The missed-call count shown while the application is in the background: the launcher's count,
// the status icon's tool tip, one notification per call and the window's urgency hint.
class ApplicationBadge {
public:
    ApplicationBadge(DesktopServices* desktop, View::IStatusIcon* icon) : m_pDesktop(desktop), m_pIcon(icon) {}
    void setWindow(View::IWindow* window) { m_pWindow = window; }
    void setStatusIcon(View::IStatusIcon* icon) { m_pIcon = icon; }
    // One more missed call from the caller; nothing while the application is active.
    void noteMissedCall(bool applicationActive, const std::string& summary, const std::string& caller);
    // The application became active.
    void clear();
    int count() const { return m_Count; }

private:
    void Show();
    DesktopServices* m_pDesktop;
    View::IStatusIcon* m_pIcon;
    View::IWindow* m_pWindow = nullptr;
    int m_Count = 0;
};

} // namespace Client
