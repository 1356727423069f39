// The requester and the fixture shared by the tests of settings requests, configuration events and
// access lists and directories: the configuration manager on the real bus with two fake adaptors.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "config/SipConfigParameter.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Devices.h"

using namespace std::chrono_literals;
using Config::CConfigurationManager;
using Config::CSipConfigParameter;
using ConfigTest::CFakeAdaptor;
using ConfigTest::CTempHome;
using ConfigTest::Record;

namespace {

// A requester with its own queue on the bus; keeps clones of what reaches it.
class CRequester : public IMessageListenerObserver {
public:
    CRequester()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctAPP);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tSettingsClient");
        m_Listener.Run();
    }
    ~CRequester() override { m_Listener.End(); }
    int QueueId() const { return m_Listener.GetQueueId(); }

    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Received.emplace_back(message->Clone());
        m_Cond.notify_all();
    }

    // Posts the request from this queue and waits for the reply of the given class.
    template <class Response>
    std::unique_ptr<Response> Ask(Msg::CBaseRequest& request)
    {
        Prepare(request);
        CCoreMsgManager::Instance()->PutMessage(&request, 0);
        return WaitFor<Response>(request.requestId);
    }
    void Prepare(Msg::CBaseRequest& request)
    {
        request.sourceQueueId = QueueId();
        request.requestId = ++m_nNextId;
    }
    template <class Response>
    std::unique_ptr<Response> WaitFor(int requestId)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        std::unique_ptr<Response> found;
        m_Cond.wait_for(lock, 5s, [&] {
            for (auto& message : m_Received) {
                auto* typed = dynamic_cast<Response*>(message.get());
                if (typed != nullptr && typed->requestId == requestId) {
                    found.reset(static_cast<Response*>(typed->Clone()));
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    int Count(int type)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        int n = 0;
        for (auto& message : m_Received)
            n += message->messageType == type ? 1 : 0;
        return n;
    }
    std::unique_ptr<Msg::CShutdownRequest> Shutdown()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        for (auto& message : m_Received)
            if (auto* typed = dynamic_cast<Msg::CShutdownRequest*>(message.get()))
                return std::unique_ptr<Msg::CShutdownRequest>(static_cast<Msg::CShutdownRequest*>(typed->Clone()));
        return nullptr;
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::vector<std::unique_ptr<Msg::CBaseMessage>> m_Received;
    int m_nNextId = 0;
};

inline std::wstring W(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

class ConfigRequests : public ::testing::Test, protected ConfigTest::CManagerOverFakes {
protected:
    void TearDown() override { Stop(); }
    std::unique_ptr<Msg::CGetSettingsResponse> Get(CRequester& from, std::vector<const wchar_t*> names)
    {
        Msg::CGetSettingsRequest request;
        for (auto* name : names)
            request.data.Add(name);
        return from.Ask<Msg::CGetSettingsResponse>(request);
    }
    std::unique_ptr<Msg::CSetSettingsResponse> Set(CRequester& from,
                                                   std::vector<std::pair<const wchar_t*, const wchar_t*>> items)
    {
        Msg::CSetSettingsRequest request;
        for (auto [name, value] : items) {
            Msg::CParameter parameter;
            parameter.name = name;
            parameter.value.stringValue = value;
            request.data.Add(parameter);
        }
        return from.Ask<Msg::CSetSettingsResponse>(request);
    }
    // A plain string parameter that outside clients may or may not write.
    int FindStringParameter(bool outsideWritable)
    {
        for (int id = 0; id < Config::eCONFIG_PARAMETER_COUNT; ++id) {
            Utils::CStringW value;
            if (manager->IsSecure(id) || manager->IsNumeric(id) ||
                manager->GetRequiredAction(id) >= Config::eREQUIRED_ACTION_LOGOFF ||
                manager->IsOutsideWritePermitted(id) != outsideWritable)
                continue;
            if (manager->SetParameter(id, L"probe.test") == 0 && manager->RestoreDefaultParameterValue(id) == 0)
                return id;
        }
        return -1;
    }

    CTempHome home;
};

} // namespace
