#include "manager/msm/LineManagers.h"

#include "manager/msm/LineFeatureManager.h"
#include "manager/msm/ActivityManager.h"
#include "manager/msm/LineSubscription.h"
#include "manager/msm/RDXDataManager.h"
#include "manager/msm/RegistrationStateManager.h"
#include "manager/mwi/MWIManager.h"
#include "manager/wqsprofile/WQSProfileManager.h"

#include "bus/CoreMsgManager.h"
#include "manager/msm/MsmTypes.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

void PostEnded(const Utils::CStringW& name, int signalingManagerId)
{
    Msg::CSubscriptionActivityEvent event;
    event.ManagerName = name;
    event.state = eSubTerminated;
    // The master signalling manager forwards messages by target id, so the wrong id here would
    // credit another line with the ended subscription.
    event.targetId = signalingManagerId;
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&event, 0);
}

} // namespace

void CInertSessionManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    auto* call = dynamic_cast<Msg::CSignalIncomingCallEvent*>(message);
    // The signal interface is null until Initialize has run; a call arriving before that is
    // dropped without a refusal.
    if (call != nullptr && m_pSignal != nullptr)
        m_pSignal->DenySession(static_cast<unsigned>(call->lineId), kRefusalCode, L"Temporarily Unavailable");
}

bool CInertSubscriptionManager::StartSubscription()
{
    PostEnded(m_sName, m_nId);
    return true;
}

bool CInertSubscriptionManager::EndSubscription()
{
    PostEnded(m_sName, m_nId);
    return true;
}

CLineManagers MakeInertLineManagers(int signalingManagerId)
{
    CLineManagers managers;
    managers.session = std::make_unique<CInertSessionManager>();
    managers.feature = std::make_unique<CInertSubscriptionManager>(kSubscriptionOwnerNames[eSlotFeature], signalingManagerId);
    managers.mwi = std::make_unique<CInertSubscriptionManager>(kSubscriptionOwnerNames[eSlotMwi], signalingManagerId);
    managers.profile = std::make_unique<CInertSubscriptionManager>(kSubscriptionOwnerNames[eSlotProfile], signalingManagerId);
    managers.activity = std::make_unique<CInertActivityManager>();
    managers.remoteSession =
        std::make_unique<CInertSubscriptionManager>(kSubscriptionOwnerNames[eSlotDialog], signalingManagerId);
    managers.registrationState =
        std::make_unique<CInertSubscriptionManager>(kSubscriptionOwnerNames[eSlotRegState], signalingManagerId);
    return managers;
}

CLineManagers MakeLineManagers(int signalingManagerId, IProfileServerAdaptor* profileServer)
{
    // Starting from the full inert set means that no slot except presence is ever null, even when
    // a line below is removed.
    CLineManagers managers = MakeInertLineManagers(signalingManagerId);
    managers.feature = std::make_unique<CLineFeatureManager>(signalingManagerId);
    managers.activity = std::make_unique<CActivityManager>(signalingManagerId);
    managers.registrationState = std::make_unique<CLineSubscription<CRegistrationStateManager>>(signalingManagerId);
    managers.mwi = std::make_unique<CLineSubscription<CMWIManager>>(signalingManagerId);
    // Without an adaptor of its own the line reports status through the process's profile-server
    // data manager's adaptor, when it has one.
    if (profileServer == nullptr)
        profileServer = CRDXDataManager::Instance()->GetAdaptor();
    managers.profile = std::make_unique<CLineSubscription<CWQSProfileManager>>(profileServer, signalingManagerId);
    return managers;
}

} // namespace Control
