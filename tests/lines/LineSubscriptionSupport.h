#pragma once
// What the line subscription tests share: the scripted facade with the line's own contact, the
// configuration, a virtual clock whose expiries reach the owner as the signalling manager routes
// them, and the bus messages of the owner read back as short texts.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../subscribe/SubscribeTestSupport.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace LineTest {

constexpr int kSmId = 1;
constexpr int kQueueId = 40;
constexpr int kLine = 9; // the line the scripted facade gives a fresh subscription
const wchar_t* const kUser = L"sip:alice@corp.example";
const wchar_t* const kOwnContact = L"alice@10.0.0.5:5060";

class CLineFacade : public SubscribeTest::CScriptedFacade {
public:
    Utils::CStringW GetCurrentContactAddress() override { return kOwnContact; }
};

// A drain marker on the bus: everything posted before it has arrived once the marker has.
inline void PostMarker()
{
    Msg::CSubscriptionActivityEvent marker;
    marker.ManagerName = L"drain";
    CCoreMsgManager::Instance()->PutMessage(&marker, 0);
}

// Collects the bus messages up to the marker and turns the ones `describe` knows into texts.
inline std::vector<std::string> Drain(RuntimeTest::CBusCollector& bus,
                                      const std::function<std::string(const Msg::CBaseMessage&)>& describe)
{
    PostMarker();
    std::vector<std::string> trail;
    EXPECT_TRUE(bus.WaitUntil([&](const auto& messages) {
        trail.clear();
        for (const auto& message : messages) {
            auto* activity = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get());
            if (activity != nullptr && activity->ManagerName == L"drain")
                return true;
            if (activity != nullptr) {
                trail.push_back(RuntimeTest::Narrow(activity->ManagerName) + " " + std::to_string(activity->state));
                continue;
            }
            std::string text = describe(*message);
            if (!text.empty())
                trail.push_back(text);
        }
        return false;
    }));
    bus.Clear();
    return trail;
}

inline Msg::CSignalSubscribeResponseEvent Response(int code, int minExpires = -1)
{
    Msg::CSignalSubscribeResponseEvent response;
    response.lineId = kLine;
    response.responseCode = code;
    response.expires = code < 300 ? 3600 : -1;
    response.minExpires = minExpires;
    return response;
}

template <class Notification>
Notification Notify(const wchar_t* package, const wchar_t* state, const char* body)
{
    Notification notify;
    notify.lineId = kLine;
    notify.package = package;
    notify.state = state;
    if (body != nullptr)
        notify.attachments.Add(Utils::ConvertToUnicode(body));
    return notify;
}

inline Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

} // namespace LineTest
