#pragma once
// The inactivity timers of one signalling manager for a visiting user: the "Inactivity Timer" and,
// shortly before it, the "Inactivity Warning Timer" whose expiry makes the system announce the
// coming time-out. They run while the line is the active one, are held during a call and restart
// on user activity. Runs on the master signalling manager's listener thread only; no lock.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/msm/LineManagers.h"
#include "message/InternalMessages.h"

namespace Msg {
class CCapabilitiesUpdatedEvent;
}

namespace Control {

class CActivityManager : public IActivityManager {
public:
    static constexpr int kInactivityTimerId = 19;
    static constexpr int kWarningTimerId = 20;
    // The warning comes 10 % of the period before the time-out, never more than this before it.
    static constexpr int kMaxWarningLeadSeconds = 600;

    explicit CActivityManager(int signalingManagerId);
    ~CActivityManager() override;
    CActivityManager(const CActivityManager&) = delete;
    CActivityManager& operator=(const CActivityManager&) = delete;

    bool Initialize(int queueId) override;
    bool End() override;
    void StartInactivityTimers() override;
    void StopInactivityTimers() override;
    void OnMessageReceived(Msg::CBaseMessage* message) override;

    void SetInactivityTimers();
    bool StartTimer(int timerId, const Utils::CStringW& name, int seconds);
    bool StopTimer(int timerId);
    void OnInActivityTimeout(int timerId);
    void ProcessCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* event);

    int GetInactivitySeconds() const { return m_nInactivitySeconds; }
    int GetWarningSeconds() const { return m_nWarningSeconds; }
    bool IsRunning() const { return m_bRunning; }
    // The timer with that id, or null; for tests.
    const Msg::CTimerMessage* FindTimer(int timerId) const;

private:
    int SecondsOf(int timerId) const;

    Utils::CArray<Msg::CTimerMessage*> m_Timers;
    int m_nInactivitySeconds;
    int m_nWarningSeconds;
    int m_nSignalingManagerId;
    int m_nQueueId;
    bool m_bRunning;
};

} // namespace Control
