#include "manager/msm/ActivityManager.h"

#include <algorithm>

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/MsmTypes.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"

namespace Control {

namespace {

constexpr int kLogMsmCategory = kLogMsm;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }
int CfgInt(int id, int fallback) { return Cfg() != nullptr ? Cfg()->GetIntParameter(id, fallback) : fallback; }

constexpr int kVisitingUserModeAlways = 2;
constexpr int kVisitingUserModeOffPrimary = 1;
constexpr int kPrimaryProxyEnvironmentWithoutTimers = 2;

enum : int {
    kTypeEstablished = 43,
    kTypeIncomingSession = 47,
    kTypeSessionCreated = 48,
    kTypeSessionEnded = 62,
    kTypeCapabilitiesUpdated = 111,
    kTypeActivity = 180,
    kTypeConfigurationUpdated = 313,
};

} // namespace

CActivityManager::CActivityManager(int signalingManagerId)
    : m_nInactivitySeconds(0), m_nWarningSeconds(0), m_nSignalingManagerId(signalingManagerId), m_nQueueId(-1),
      m_bRunning(false)
{
}

CActivityManager::~CActivityManager() { End(); }

bool CActivityManager::Initialize(int queueId)
{
    m_nQueueId = queueId;
    return true;
}

bool CActivityManager::End()
{
    for (unsigned int i = 0; i < m_Timers.GetSize(); ++i)
        delete m_Timers[i]; // a destroyed timer is cancelled first
    m_Timers.RemoveAll();
    m_bRunning = false;
    return true;
}

void CActivityManager::SetInactivityTimers()
{
    const int mode = CfgInt(Config::eVisitingUserMode, 0);
    const bool primaryPhone = CfgInt(Config::eVisitingUserPrimaryPhone, 1) != 0;
    if (mode != kVisitingUserModeAlways && !(mode == kVisitingUserModeOffPrimary && !primaryPhone))
        return;
    m_nInactivitySeconds = CfgInt(Config::eVisitingUserTimer, 36000);
    m_nWarningSeconds = m_nInactivitySeconds - std::min(m_nInactivitySeconds / 10, kMaxWarningLeadSeconds);
    Log().Debug(kLogMsmCategory, L"Inactivity timers SM[%d]: %d s, warning after %d s.\n", m_nSignalingManagerId,
                m_nInactivitySeconds, m_nWarningSeconds);
}

void CActivityManager::StartInactivityTimers()
{
    m_bRunning = true;
    SetInactivityTimers();
    StartTimer(kInactivityTimerId, L"Inactivity Timer", m_nInactivitySeconds);
    StartTimer(kWarningTimerId, L"Inactivity Warning Timer", m_nWarningSeconds);
}

void CActivityManager::StopInactivityTimers()
{
    StopTimer(kInactivityTimerId);
    StopTimer(kWarningTimerId);
    m_bRunning = false;
}

bool CActivityManager::StartTimer(int timerId, const Utils::CStringW& name, int seconds)
{
    if (seconds <= 0)
        return false;
    const unsigned int period = static_cast<unsigned int>(seconds) * 1000u;
    for (unsigned int i = 0; i < m_Timers.GetSize(); ++i) {
        Msg::CTimerMessage* timer = m_Timers[i];
        if (timer->messageType == timerId) {
            timer->Cancel();
            timer->SetTimerValue(period);
            timer->Post();
            return true;
        }
    }
    auto* timer = new Msg::CTimerMessage();
    timer->SetInfo(timerId, m_nQueueId, period, name, m_nSignalingManagerId);
    timer->Post();
    m_Timers.Add(timer);
    return true;
}

bool CActivityManager::StopTimer(int timerId)
{
    for (unsigned int i = 0; i < m_Timers.GetSize(); ++i) {
        Msg::CTimerMessage* timer = m_Timers[i];
        if (timer->messageType == timerId) {
            m_Timers.RemoveAt(i);
            delete timer;
            return true;
        }
    }
    return false;
}

const Msg::CTimerMessage* CActivityManager::FindTimer(int timerId) const
{
    for (unsigned int i = 0; i < m_Timers.GetSize(); ++i)
        if (m_Timers[i]->messageType == timerId)
            return m_Timers[i];
    return nullptr;
}

int CActivityManager::SecondsOf(int timerId) const
{
    if (timerId == kInactivityTimerId)
        return m_nInactivitySeconds;
    if (timerId == kWarningTimerId)
        return m_nWarningSeconds;
    return 0;
}

void CActivityManager::OnInActivityTimeout(int timerId)
{
    if (timerId != kWarningTimerId)
        return;
    Log().Debug(kLogMsmCategory, L"Inactivity warning SM[%d].\n", m_nSignalingManagerId);
    Msg::CInactivityWarningEvent warning;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&warning, 0);
}

void CActivityManager::ProcessCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* event)
{
    if (event == nullptr || event->proxyServices.GetSize() == 0 || event->proxyServices[0].serviceVersion.IsEmpty())
        return;
    if (CfgInt(Config::ePrimaryProxyEnvironment, 0) == kPrimaryProxyEnvironmentWithoutTimers) {
        StopTimer(kInactivityTimerId);
        StopTimer(kWarningTimerId);
    }
}

void CActivityManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr || !m_bRunning)
        return;
    if (message->messageCategory == Msg::ctTIMER) {
        OnInActivityTimeout(message->messageType);
        return;
    }
    switch (message->messageType) {
    case kTypeConfigurationUpdated:
        if (message->messageCategory == Msg::ctCONFIG)
            SetInactivityTimers();
        break;
    case kTypeSessionEnded:
        for (unsigned int i = 0; i < m_Timers.GetSize(); ++i)
            m_Timers[i]->ResumeTimer();
        break;
    case kTypeIncomingSession:
        for (unsigned int i = 0; i < m_Timers.GetSize(); ++i)
            m_Timers[i]->SuspendTimer();
        break;
    case kTypeSessionCreated:
    case kTypeEstablished:
        for (unsigned int i = 0; i < m_Timers.GetSize(); ++i)
            m_Timers[i]->Cancel();
        break;
    case kTypeActivity:
        for (unsigned int i = 0; i < m_Timers.GetSize(); ++i) {
            Msg::CTimerMessage* timer = m_Timers[i];
            timer->Cancel();
            const int seconds = SecondsOf(timer->messageType);
            if (seconds > 0) {
                timer->SetTimerValue(static_cast<unsigned int>(seconds) * 1000u);
                timer->Post();
            }
        }
        break;
    case kTypeCapabilitiesUpdated:
        ProcessCapabilitiesUpdatedEvent(dynamic_cast<Msg::CCapabilitiesUpdatedEvent*>(message));
        break;
    default: break;
    }
}

} // namespace Control
