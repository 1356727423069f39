#pragma once
// What the subscription base tests stand on: a facade that records the subscription calls and
// answers from a script, a virtual clock in place of the bus's timer thread, and an owner that
// counts the hooks the base calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "manager/signal/ISignalInterface.h"
#include "manager/subscribe/SubscriptionMgr.h"
#include "message/InternalMessages.h"
#include "../support/VirtualClock.h"

namespace SubscribeTest {

// Every operation answers what the facade answers without an adaptor.
class CNullFacade : public ISignalInterface {
public:
    int InitializeSip(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, etAdaptorType, int,
                      const Utils::CStringW&, etTransportType, int, bool, int) override
    {
        return 1;
    }
    int InitializeH323(etAdaptorType) override { return 1; }
    int Terminate() override { return 0; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define SIGNAL_OPERATION(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    result name params override { return noAdaptor; }
#include "manager/signal/SignalOperations.def"
#pragma GCC diagnostic pop
};

// Records "Operation line" per subscription call; answers from per-operation queues (0 when a queue
// runs dry). A fresh line (0) is answered with the next line id.
class CScriptedFacade : public CNullFacade {
public:
    int StartSubscription(const Utils::CStringW&, const Utils::CStringW&, int, unsigned int& line) override
    {
        calls.push_back("StartSubscription " + std::to_string(line));
        if (line == 0)
            line = static_cast<unsigned int>(nextLine);
        return Next(subscribeResults);
    }
    int StartUnsubscription(const Utils::CStringW&, const Utils::CStringW&, unsigned int line) override
    {
        calls.push_back("StartUnsubscription " + std::to_string(line));
        return Next(unsubscribeResults);
    }
    int AcceptSubscription(unsigned int line, int duration, bool pending) override
    {
        calls.push_back("AcceptSubscription " + std::to_string(line) + " " + std::to_string(duration) +
                        (pending ? " pending" : ""));
        return Next(otherResults);
    }
    int DenySubscription(unsigned int line) override
    {
        calls.push_back("DenySubscription " + std::to_string(line));
        return Next(otherResults);
    }
    int RemoveOutboundSubscriptionLine(int line) override
    {
        calls.push_back("RemoveOutboundSubscriptionLine " + std::to_string(line));
        return Next(otherResults);
    }

    std::vector<std::string> calls;
    std::deque<int> subscribeResults;
    std::deque<int> unsubscribeResults;
    std::deque<int> otherResults;
    int nextLine = 9;

private:
    static int Next(std::deque<int>& queue)
    {
        if (queue.empty())
            return 0;
        int value = queue.front();
        queue.pop_front();
        return value;
    }
};

using TestSupport::CVirtualClock;

// An owner as the signalling-line managers are: its resubscription timer, and counters of the hooks.
class CTestOwner : public Control::CSubscriptionMgr {
public:
    static constexpr int kResubscriptionTimerId = 12;

    explicit CTestOwner(int signalingManagerId) : CSubscriptionMgr(signalingManagerId) {}

    void SetRegistrationState(int state) { m_nRegistrationState = state; }

    void InitializeResubscriptionTimer() override
    {
        m_ResubscriptionTimer.SetInfo(kResubscriptionTimerId, m_nQueueId, 0, L"Resubscription Timer",
                                      m_nSignalingManagerId);
    }
    bool StartSubscription() override
    {
        ++startSubscriptionCalls;
        return true;
    }
    void OnTimeoutResubscription() override { ++resubscriptionTimeouts; }
    void OnSubscriptionEnded() override { ++subscriptionEndedCalls; }
    bool OnSignalNotification(Msg::CBaseMessage*) override
    {
        ++notificationCalls;
        if (stateSetByNotification >= 0)
            m_nRegistrationState = stateSetByNotification;
        return true;
    }
    bool OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent*) override
    {
        ++responseCalls;
        return handlesResponses;
    }

    int startSubscriptionCalls = 0;
    int resubscriptionTimeouts = 0;
    int subscriptionEndedCalls = 0;
    int notificationCalls = 0;
    int responseCalls = 0;
    int stateSetByNotification = -1;
    bool handlesResponses = true;
};

} // namespace SubscribeTest
