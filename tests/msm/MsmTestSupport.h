#pragma once
// What the signalling control tests stand on: a started configuration manager, the recording
// adaptor behind the real facade, a virtual clock whose expiries travel over the real bus to the
// owner's queue, a collector of the bus messages, and a master signalling manager built per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../support/FakeMediaManager.h"
#include "adaptor/signalapi/RecordingSignalAdaptor.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/ztf/FeatureManager.h"
#include "message/InternalMessages.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Signal.h"
#include "message/signal/SignalMessages.h"

namespace MsmTest {

// Timers that fire only when the test moves time on; each expiry is a copy of the timer message
// posted to the owner's queue, as the bus's timer thread would deliver it. Any thread.
class CBusClock : public Msg::ITimerService {
public:
    static CBusClock& Get()
    {
        static CBusClock* clock = [] {
            auto* made = new CBusClock();
            Msg::SetTimerServiceProvider([]() -> Msg::ITimerService* { return &Get(); });
            return made;
        }();
        return *clock;
    }

    bool PutTimerEvent(Msg::CTimerEvent* event) override
    {
        if (event == nullptr || event->owner == nullptr)
            return false;
        std::lock_guard<std::mutex> guard(m_Lock);
        Erase(event);
        m_Armed.push_back({event, m_nNow + static_cast<long long>(event->period),
                           std::unique_ptr<Msg::CBaseMessage>(event->owner->Clone()), event->destinationQueueId,
                           static_cast<int>(event->period)});
        return true;
    }
    bool CancelTimerEvent(Msg::CTimerEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return Erase(event);
    }
    bool IsTimerEventPending(Msg::CTimerEvent* event) override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const Armed& armed : m_Armed)
            if (armed.event == event)
                return true;
        return false;
    }

    // Moves time on; every timer that falls due is delivered, earliest first.
    void Advance(long long milliseconds)
    {
        std::vector<Armed> due;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_nNow += milliseconds;
            std::stable_sort(m_Armed.begin(), m_Armed.end(),
                             [](const Armed& a, const Armed& b) { return a.due < b.due; });
            while (!m_Armed.empty() && m_Armed.front().due <= m_nNow) {
                due.push_back(std::move(m_Armed.front()));
                m_Armed.erase(m_Armed.begin());
            }
        }
        for (Armed& armed : due)
            CCoreMsgManager::Instance()->PutMessage(armed.copy.get(), armed.queueId);
    }
    // The period (ms) of the armed timer with that id and target, -1 when none is armed.
    int ArmedPeriod(int timerId, int target)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const Armed& armed : m_Armed)
            if (armed.copy->messageType == timerId && armed.copy->targetId == target)
                return armed.period;
        return -1;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Armed.clear();
    }

private:
    struct Armed {
        Msg::CTimerEvent* event;
        long long due;
        std::unique_ptr<Msg::CBaseMessage> copy;
        int queueId;
        int period;
    };
    bool Erase(Msg::CTimerEvent* event)
    {
        auto it = std::find_if(m_Armed.begin(), m_Armed.end(), [event](const Armed& a) { return a.event == event; });
        if (it == m_Armed.end())
            return false;
        m_Armed.erase(it);
        return true;
    }
    std::mutex m_Lock;
    std::vector<Armed> m_Armed;
    long long m_nNow = 0;
};

struct Controller {
    const wchar_t* host;
    int port;
    int transport; // 0 udp, 1 tcp, 2 tls
};

// Two controllers on different loopback addresses, for the tests that move between them.
inline const std::vector<Controller> kTwo = {{L"127.0.0.1", 5060, 0}, {L"127.0.0.2", 5060, 0}};

// What a test sees of a master signalling manager and how it drives it: a collector of the bus
// messages of its categories, the waits on them, and the requests and events a test posts.
class CMsmBus {
public:
    explicit CMsmBus(CBusClock* busClock)
        : clock(busClock),
          // Every category the manager listens to, so that Settle sees all the work it posts itself.
          collector({Msg::ctACTIVITY, Msg::ctREG, Msg::ctAPP, Msg::ctSESSION, Msg::ctAUDIO, Msg::ctVIDEODISP,
                     Msg::ctMEDIA, Msg::ctPRESENCE, Msg::ctTIMER, Msg::ctFEATURE, Msg::ctSIG, Msg::ctCONFIG,
                     Msg::ctCONTACTS, Msg::ctNET},
                    L"tMsmCollector")
    {
    }
    CMsmBus(const CMsmBus&) = delete;
    CMsmBus& operator=(const CMsmBus&) = delete;

    // Broadcasts a message; requests carry the collector's queue so their answers come back here.
    void Post(Msg::CBaseMessage& message)
    {
        if (auto* request = dynamic_cast<Msg::CBaseRequest*>(&message))
            request->sourceQueueId = collector.QueueId();
        CCoreMsgManager::Instance()->PutMessage(&message, 0);
    }
    // Waits until the manager has handled everything posted so far and what that produced. A probe's
    // answer shows only that what was queued before the probe has been handled: a probe posted while
    // the manager is busy can land in the middle of what that message posts. So the manager is quiet
    // only after a round in which it posted nothing at all. Silent messages count too: a subscription's
    // end, which no test reads, still brings the deactivation that changes the state.
    void Settle()
    {
        std::size_t seen = static_cast<std::size_t>(-1);
        for (int round = 0; round < 50; ++round) {
            Msg::CThrowCustomEventRequest probe;
            const std::wstring name = L"settle-" + std::to_wstring(++m_nProbe);
            probe.eventName = name.c_str();
            Post(probe);
            collector.WaitUntil([&](const auto& messages) {
                for (const auto& message : messages)
                    if (auto* event = dynamic_cast<const Msg::CCustomEvent*>(message.get()))
                        if (event->eventName == name.c_str())
                            return true;
                return false;
            });
            const std::size_t count = PostedCount();
            if (count == seen)
                return;
            seen = count;
        }
    }
    void Advance(long long milliseconds)
    {
        Settle();
        if (clock != nullptr)
            clock->Advance(milliseconds);
        Settle();
    }

    // How many messages the collector holds, the probes and their answers aside.
    std::size_t PostedCount()
    {
        std::size_t count = 0;
        collector.WaitUntil([&](const auto& messages) {
            for (const auto& message : messages)
                if (dynamic_cast<const Msg::CCustomEvent*>(message.get()) == nullptr &&
                    dynamic_cast<const Msg::CThrowCustomEventResponse*>(message.get()) == nullptr)
                    ++count;
            return true;
        });
        return count;
    }

    // The messages the test looks at, in order, as short texts.
    std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        collector.WaitUntil([&](const auto& messages) {
            out.clear();
            for (const auto& message : messages)
                if (std::string text = Describe(*message); !text.empty())
                    out.push_back(text);
            return true;
        });
        return out;
    }
    // Why the last failed login response says it failed: its cause, and ":" and the answer when it
    // has one; "none" when it says nothing, "" when no login failed.
    std::wstring LoginFailureSaid()
    {
        std::wstring out;
        collector.WaitUntil([&](const auto& messages) {
            for (const auto& message : messages)
                if (auto* m = dynamic_cast<const Msg::CLoginResponse*>(&*message); m != nullptr && m->statusCode != 0)
                    out = !m->hasFailureCause ? std::wstring(L"none")
                                              : std::to_wstring(m->failureCause) +
                                                    (m->hasAnswer ? L":" + std::wstring(m->answer.GetBuffer()) : L"");
            return true;
        });
        return out;
    }
    // The texts that start with the prefix, in order.
    std::vector<std::string> Only(const std::string& prefix)
    {
        std::vector<std::string> out;
        for (auto& text : Texts())
            if (text.rfind(prefix, 0) == 0)
                out.push_back(text);
        return out;
    }
    int CountOf(const std::string& text)
    {
        auto texts = Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
    // Waits (real time) until the text has been seen.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        return collector.WaitUntil(
            [&](const auto& messages) {
                for (const auto& message : messages)
                    if (Describe(*message) == text)
                        return true;
                return false;
            },
            limit);
    }
    // Position of the first text equal to it at or after start; -1 when none.
    int IndexOf(const std::string& text, int start = 0)
    {
        auto texts = Texts();
        for (int i = start; i < static_cast<int>(texts.size()); ++i)
            if (texts[static_cast<std::size_t>(i)] == text)
                return i;
        return -1;
    }
    int Calls(const std::string& operation)
    {
        int count = 0;
        for (const auto& call : log->Calls())
            count += call.operation == operation ? 1 : 0;
        return count;
    }
    std::vector<std::string> CallArguments(const std::string& operation)
    {
        std::vector<std::string> out;
        for (const auto& call : log->Calls())
            if (call.operation == operation) {
                std::string joined;
                for (const auto& argument : call.arguments)
                    joined += (joined.empty() ? "" : ",") + argument;
                out.push_back(joined);
            }
        return out;
    }

    static std::string Describe(const Msg::CBaseMessage& message)
    {
        const std::string target = std::to_string(message.targetId);
        if (auto* m = dynamic_cast<const Msg::CLoginResponse*>(&message))
            return "LoginResponse(" + std::to_string(m->statusCode) + ")";
        if (auto* m = dynamic_cast<const Msg::CLogoffResponse*>(&message))
            return "LogoffResponse(" + std::to_string(m->statusCode) + ")";
        if (auto* m = dynamic_cast<const Msg::CLoginStatusEvent*>(&message))
            return std::string("LoginStatus(") + (m->registered ? (m->inactive ? "inactive" : "registered") : "unregistered") +
                   "," + std::to_string(m->statusCode) + ")";
        if (dynamic_cast<const Msg::CLoginActivatedEvent*>(&message) != nullptr)
            return "LoginActivated(" + target + ")";
        if (auto* m = dynamic_cast<const Msg::CSignalingServiceStatusEvent*>(&message))
            return "ServiceStatus(" + std::to_string(static_cast<int>(m->status)) + "," +
                   (m->primary ? "primary" : "secondary") + ")";
        if (dynamic_cast<const Msg::CSMActivationCompleteEvent*>(&message) != nullptr)
            return "ActivationComplete(" + target + ")";
        if (auto* m = dynamic_cast<const Msg::CFeatureSetDiscovered*>(&message))
            return "FeatureSet(" + target + "," + (m->featureSetFound ? "found" : "none") + ")";
        if (dynamic_cast<const Msg::CSMDeactivationCompleteEvent*>(&message) != nullptr)
            return "DeactivationComplete(" + target + ")";
        if (auto* m = dynamic_cast<const Msg::CLoginCompleteRequest*>(&message))
            return "LoginComplete(" + target + "," + std::to_string(m->returnCode) + "," +
                   (m->fatalError ? "fatal" : "ok") + ")";
        if (auto* m = dynamic_cast<const Msg::CUnregistrationCompleteRequest*>(&message))
            return "UnregistrationComplete(" + target + "," + std::to_string(m->returnCode) + ")";
        if (dynamic_cast<const Msg::CContactsRegisteredEvent*>(&message) != nullptr)
            return "ContactsRegistered(" + target + ")";
        if (dynamic_cast<const Msg::CSMIdleStateEvent*>(&message) != nullptr)
            return "IdleState";
        if (dynamic_cast<const Msg::CLoginStartedEvent*>(&message) != nullptr)
            return "LoginStarted";
        if (dynamic_cast<const Msg::CLogoffStartedEvent*>(&message) != nullptr)
            return "LogoffStarted";
        if (dynamic_cast<const Msg::CSignalTransactionTimeoutEvent*>(&message) != nullptr)
            return "TransactionTimeout(" + target + ")";
        if (dynamic_cast<const Msg::CSMSubscriptionCompleteEvent*>(&message) != nullptr)
            return "SubscriptionComplete(" + target + ")";
        if (dynamic_cast<const Msg::CSMUnsubscriptionCompleteEvent*>(&message) != nullptr)
            return "UnsubscriptionComplete(" + target + ")";
        if (auto* m = dynamic_cast<const Msg::CCreateSessionResponse*>(&message))
            return "CreateSessionResponse(" + std::to_string(m->statusCode) + ")";
        return "";
    }

    // ---- driving ----
    void Login(const wchar_t* user = L"alice", const wchar_t* password = L"s3cret-pw")
    {
        Msg::CLoginRequest login;
        login.username = user;
        login.password = password;
        Post(login);
        Settle();
    }
    void Logoff(bool force = false, bool user = true)
    {
        Msg::CLogoffRequest logoff;
        logoff.forceLogoff = force;
        logoff.userLogoff = user;
        Post(logoff);
        Settle();
    }
    void Register(int id, int code = 200, int expires = 3600, const wchar_t* reason = L"OK", int retryAfter = 0,
                  std::vector<const wchar_t*> contacts = {})
    {
        Msg::CSignalRegisterResponseEvent response;
        response.targetId = id;
        response.responseCode = code;
        response.expires = expires;
        response.reason = reason;
        response.retryAfter = retryAfter;
        response.userName = L"alice@example.com";
        for (const wchar_t* contact : contacts)
            response.contacts.Add(contact);
        Post(response);
        Settle();
    }
    void Unregistered(int id, int code = 200)
    {
        Msg::CSignalUnregisterResponseEvent response;
        response.targetId = id;
        response.responseCode = code;
        Post(response);
        Settle();
    }
    // The call server's feature set on controller id. The line's feature manager looks for one
    // only with DiscoverKelvaneEnvironment set, and otherwise has reported none already; when it
    // looks, this answers its SUBSCRIBE as the call server: 202, then an "active" NOTIFY (found)
    // or a "terminated" one. A test's own feature manager gets the feature-set event directly.
    void FeatureSet(int id, bool found = false)
    {
        if (realFeature && Config::CConfigurationManager::Instance()->GetIntParameter(
                               Config::eDiscoverKelvaneEnvironment, 0) == 0) {
            Settle();
            return;
        }
        if (!realFeature) {
            Msg::CFeatureSetDiscovered discovered(id, found);
            discovered.targetId = id;
            Post(discovered);
            Settle();
            return;
        }
        Msg::CSignalSubscribeResponseEvent response;
        response.targetId = id;
        response.lineId = kFeatureLine;
        response.responseCode = 202;
        response.expires = 3600;
        Post(response);
        Msg::CSignalFeatureStatusNotificationEvent notify;
        notify.targetId = id;
        notify.lineId = kFeatureLine;
        notify.package = Control::CFeatureManager::kEventPackage;
        notify.state = found ? L"active" : L"terminated";
        Post(notify);
        Settle();
    }
    void NetworkError(int id)
    {
        Msg::CSignalNetworkErrorEvent error;
        error.targetId = id;
        Post(error);
        Settle();
    }
    void CallState(int id, bool active)
    {
        if (active) {
            Msg::CCallStateActiveEvent event;
            event.targetId = id;
            Post(event);
        } else {
            Msg::CCallStateIdleEvent event;
            event.targetId = id;
            Post(event);
        }
        Settle();
    }
    void LoginComplete(int id, int code, bool fatal)
    {
        Msg::CLoginCompleteRequest complete;
        complete.targetId = id;
        complete.returnCode = code;
        complete.fatalError = fatal;
        Post(complete);
        Settle();
    }
    void IncomingCall(int id, int line)
    {
        Msg::CSignalIncomingCallEvent call;
        call.targetId = id;
        call.lineId = line;
        Post(call);
        Settle();
    }
    // Login to ACTIVE with controller 0 registered and activated.
    void LoginToActive(std::vector<int> registering = {0})
    {
        Login();
        for (int id : registering)
            Register(id);
        FeatureSet(msm->GetActiveID());
    }
    int State() { return msm->GetState(); }
    int SmState(int id) { return msm->GetSignalingManagerState(id); }

    // The line the recording adaptor gives every outgoing subscription.
    static constexpr int kFeatureLine = 7;
    bool realFeature = true;

    // Peer tests run on the bus's real timers.
    inline static bool s_bRealTimers = false;

    CBusClock* clock;
    std::shared_ptr<SignalTesting::CSignalCallLog> log = std::make_shared<SignalTesting::CSignalCallLog>();
    RuntimeTest::CBusCollector collector;
    Control::CMasterSignalingManager* msm = nullptr;
    bool started = false;

private:
    int m_nProbe = 0;
};

// The configuration a world starts on, in a home of its own, ready before the world's collector.
struct CMsmWorldHome {
    RuntimeTest::CConfigHome home;
    // Every line's session manager plays through it; outlives the manager.
    MediaTest::CFakeMediaManager media;
};

// One test's world: configuration, adaptor log, bus collector and the manager under test.
class CMsmWorld : private CMsmWorldHome, public CMsmBus {
public:
    explicit CMsmWorld(std::vector<Controller> controllers = {{L"127.0.0.1", 5060, 0}},
                       std::vector<std::pair<int, int>> intSettings = {},
                       std::vector<std::pair<int, const wchar_t*>> textSettings = {},
                       Control::LineManagersFactory factory = {}, IProfileServerAdaptor* profileServer = nullptr)
        : CMsmBus(s_bRealTimers ? nullptr : &CBusClock::Get())
    {
        if (clock != nullptr)
            clock->Reset();
        log->SetResult(0);
        log->SetResult("StartRegistration", 26);
        log->SetResult("StartUnregistration", 39);
        log->SetResult("ProcessRegistrationUpdate", 1);
        log->SetText(L"alice@127.0.0.1:5062");
        log->SetOutLineId(kFeatureLine);
        SetSipSignalAdaptorFactory(SignalTesting::CRecordingSignalAdaptor::Factory(log));
        auto* config = Config::CConfigurationManager::Instance();
        // The line's feature manager subscribes to the feature status, so an activation waits
        // until the test answers as the call server (FeatureSet).
        realFeature = !factory;
        config->SetParameter(Config::eDiscoverKelvaneEnvironment, 1);
        for (auto [id, value] : intSettings)
            config->SetParameter(id, value);
        for (auto [id, value] : textSettings)
            config->SetParameter(id, Utils::CStringW(value));
        m_pOwned = std::make_unique<Control::CMasterSignalingManager>();
        msm = m_pOwned.get();
        msm->SetLineManagersFactory(std::move(factory));
        msm->SetMediaManager(&media);
        msm->SetProfileServerAdaptor(profileServer);
        msm->SetControllerListSource([controllers](Utils::CArray<Config::CSipConfigParameter>& list) {
            for (const Controller& c : controllers) {
                Config::CSipConfigParameter record;
                record.SetProxyServer(c.host);
                record.SetTransportPort(c.port);
                record.SetTransportType(static_cast<etTransportType>(c.transport));
                list.Add(record);
            }
        });
        started = msm->Initialize();
    }
    ~CMsmWorld()
    {
        msm->Terminate();
        msm = nullptr;
        m_pOwned.reset();
        SetSipSignalAdaptorFactory(nullptr);
    }

    using CMsmWorldHome::home;
    using CMsmWorldHome::media;

private:
    std::unique_ptr<Control::CMasterSignalingManager> m_pOwned;
};

} // namespace MsmTest
