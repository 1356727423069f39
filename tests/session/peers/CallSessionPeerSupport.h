#pragma once
// A call session placing calls through the real facade and SIP adaptor of the core the endpoint
// starts, registered at a Kamailio on 127.0.0.1, to a sipp UAS behind it. The test hands every signal event of the call's line to
// the call, and the call's timers, as the session manager does, on one thread.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "../../support/EndpointCore.h"
#include "../CallSessionTestSupport.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/signal/SignalInterface.h"

namespace callsessionpeer {

using namespace CallSessionTest;

class CallSessionPeerTest : public ::testing::Test {
protected:
    static constexpr int kVideoTimerId = 22;
    void SetUp() override
    {
        if (!adaptorpeer::Kamailio::Installed() || !adaptorpeer::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        ASSERT_TRUE(core.Start()) << core.failure;
        m_bStarted = true;

        kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
        ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();
        ASSERT_EQ(adaptorpeer::RunListener(listener, &events, {Msg::ctNET, Msg::ctSIG}), 0);
        ASSERT_EQ(facade.InitializeSip(L"alice", L"secret", L"alice", ISignalInterface::eAdaptorTypeSip, 0,
                                       L"127.0.0.1", eTransportUDP, kamailio.port, false, listener.GetQueueId()),
                  0);
        ASSERT_EQ(facade.Discover(), eSignalConnected);
        facade.Activate();
        ASSERT_EQ(facade.StartRegistration(), eSignalResultRegistrationInProgress);
        std::unique_ptr<Msg::CSignalRegisterResponseEvent> registered = events.Take<Msg::CSignalRegisterResponseEvent>();
        ASSERT_NE(registered, nullptr) << kamailio.Log();
        ASSERT_EQ(registered->responseCode, 200);
        ASSERT_EQ(facade.ProcessRegistrationUpdate(registered.get()), 0);
    }
    void TearDown() override
    {
        delete call;
        call = nullptr;
        if (!m_bStarted)
            return;
        facade.Terminate();
        listener.End();
        Control::CNumberFormatTable::Instance().Terminate();
        core.Stop();
    }

    // A call to the sipp UAS, with its media prepared as the session manager prepares it.
    void PlaceCall(int sippPort)
    {
        Utils::CStringW target;
        target.Format(L"sip:service@127.0.0.1:%d", sippPort);
        call = new CCountedCall(&destroyed, &observer, &helper, target, Utils::CStringW(L"Service"),
                                listener.GetQueueId(), -1, Utils::CStringW(), false);
        call->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false,
                                       eSessionMediaAudio);
        ASSERT_EQ(call->Start(false, false, false), call->GetSessionID());
    }
    // Hands the call the signal events of its line until the predicate holds or the call is gone.
    template <class Done>
    bool Drive(Done done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (call != nullptr && !done()) {
            const int line = call->GetUALineID();
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            const int id = call->GetSessionID();
            std::unique_ptr<Msg::CBaseMessage> message = events.TakeIf(
                [line, id](const Msg::CBaseMessage& m) {
                    if ((m.messageType == Control::CCallSession::kPauseTimerId || m.messageType == kVideoTimerId) &&
                        m.clientId == id && dynamic_cast<const Msg::CSignalBaseEvent*>(&m) == nullptr)
                        return true;
                    const auto* event = dynamic_cast<const Msg::CSignalLineEvent*>(&m);
                    return event != nullptr && event->lineId == line;
                },
                left);
            if (message == nullptr)
                return false;
            seen.push_back(message->messageType);
            const int before = destroyed;
            // The call's pauses come back on the queue as its timers, as the session manager's do.
            if (dynamic_cast<Msg::CSignalBaseEvent*>(message.get()) == nullptr && message->messageType == kVideoTimerId)
                call->OnActiveVideoConfirmationTimeout();
            else if (dynamic_cast<Msg::CSignalBaseEvent*>(message.get()) == nullptr)
                call->OnPauseTimeout(*message);
            else
                call->OnSignalingEvent(static_cast<Msg::CSignalBaseEvent*>(message.get()));
            if (destroyed != before)
                call = nullptr;
        }
        return done() || call == nullptr;
    }
    // The types of the messages handed to the call, for failure messages.
    std::string Seen() const
    {
        std::string text = "events:";
        for (int type : seen)
            text += " " + std::to_string(type);
        return text + "\n";
    }
    bool Reported(const std::string& report) const
    {
        for (const std::string& r : observer.reports)
            if (r == report)
                return true;
        return false;
    }

    // The core as the endpoint starts it, under the test's own facade and call.
    TestSupport::CEndpointCore core;
    adaptorpeer::Kamailio kamailio;
    adaptorpeer::BusCollector events;
    CMessageListener listener;
    CSignalInterface facade;
    CMediaManager media;
    CHelper helper{&facade, &media};
    CRecordingObserver observer;
    CCountedCall* call = nullptr;
    int destroyed = 0;
    std::vector<int> seen;

private:
    bool m_bStarted = false;
};

inline std::string Scenario(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

} // namespace callsessionpeer
