// A signalling manager of a benchmark's core pointed at the Kamailio on 127.0.0.1, and alice's login there.
#pragma once

#include "BenchSupport.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/MasterSignalingManager.h"
#include "message/catalogue/Calls.h"

#include <memory>
#include <string>

namespace benchsupport {

// The signalling manager's controller list: the Kamailio on 127.0.0.1 at `port`, over UDP.
inline void UseKamailioController(Control::CMasterSignalingManager& msm, int port)
{
    msm.SetControllerListSource([port](Utils::CArray<Config::CSipConfigParameter>& list) {
        Config::CSipConfigParameter record;
        record.SetProxyServer(L"127.0.0.1");
        record.SetTransportPort(port);
        record.SetTransportType(eTransportUDP);
        list.Add(record);
    });
}

// A master signalling manager on the media manager whose controller is the Kamailio at `port`,
// initialised; null when it does not start.
inline std::unique_ptr<Control::CMasterSignalingManager> StartCore(Media::IMediaManager& media, int port)
{
    auto msm = std::make_unique<Control::CMasterSignalingManager>();
    UseKamailioController(*msm, port);
    msm->SetMediaManager(&media);
    if (!msm->Initialize())
        return nullptr;
    return msm;
}

// Logs off at once (answered to the collector's queue) and terminates the manager.
inline void StopCore(Control::CMasterSignalingManager& msm, CCollector& waiter)
{
    Msg::CLogoffRequest logoff;
    logoff.forceLogoff = true;
    logoff.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&logoff, 0);
    waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CLogoffResponse*>(&m) != nullptr; });
    msm.Terminate();
}

// Logs alice in through the bus and waits for the login's success (noted in `loggedIn`) and then for
// the line's activation (in `active`: the line takes calls once it is active); 4 when the login
// fails, 5 when the line does not become active, 0 otherwise.
inline int LogInAlice(CCollector& waiter, Clock::time_point& loggedIn, Clock::time_point& active)
{
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret";
    login.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&login, 0);
    if (!waiter.Wait([](const Msg::CBaseMessage& m) {
            auto* r = dynamic_cast<const Msg::CLoginResponse*>(&m);
            return r != nullptr && r->statusCode == 0;
        }))
        return 4;
    loggedIn = Clock::now();
    if (!waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CSMActivationCompleteEvent*>(&m); }))
        return 5;
    active = Clock::now();
    return 0;
}

// Asks for a call to the far end at 127.0.0.1:`farPort`, answered to the collector's queue.
inline void CallFarEnd(const CCollector& waiter, const wchar_t* mediaType, int farPort)
{
    Msg::CCreateSessionRequest create;
    create.targetId = Msg::eTargetAllManagers;
    create.mediaType = mediaType;
    create.remoteAddress = ("service@127.0.0.1:" + std::to_string(farPort)).c_str();
    create.requestId = 1;
    create.sourceQueueId = waiter.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&create, 0);
}

} // namespace benchsupport
