// The settings requests answered on the real bus (reads, default reads, writes, resets, the
// permission level), who may read secrets and write what, plus the shared utilities, SIP
// controller entries and list-valued parameters.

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
#include "manager/config/ConfigUtils.h"
#include "manager/config/ConfigurationManager.h"
#include "manager/config/SipConfigParameter.h"
#include "manager/message/CoreMsgManager.h"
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

std::wstring W(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

class ConfigRequests : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }
    bool Start()
    {
        manager = CConfigurationManager::Instance();
        EXPECT_TRUE(manager->AddAdaptor(&rdx));
        EXPECT_TRUE(manager->AddAdaptor(&local));
        return manager->Initialize();
    }
    void Stop()
    {
        if (manager != nullptr) {
            manager->Terminate();
            CConfigurationManager::Destroy();
            manager = nullptr;
        }
        rdx.Join();
        local.Join();
    }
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
    CFakeAdaptor rdx{L"rdx", eRDX, false, false};
    CFakeAdaptor local{L"LocalData", eCONFIG_XML, true, true};
    CConfigurationManager* manager = nullptr;
};

TEST_F(ConfigRequests, BeforeStartEveryRequestFails)
{
    manager = CConfigurationManager::Instance();
    // The listener runs only after start-up, so the handlers are called as the dispatch would.
    CRequester client;
    Msg::CGetSettingsRequest get;
    get.data.Add(L"SipDomain");
    client.Prepare(get);
    manager->OnMessageReceived(&get);
    auto got = client.WaitFor<Msg::CGetSettingsResponse>(get.requestId);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->statusCode, 9);
    ASSERT_EQ(got->failureInfo.GetSize(), 1u);
    EXPECT_EQ(got->failureInfo[0].error, 9);

    Msg::CSetSettingsRequest set;
    Msg::CParameter parameter;
    parameter.name = L"SipDomain";
    set.data.Add(parameter);
    client.Prepare(set);
    manager->OnMessageReceived(&set);
    auto written = client.WaitFor<Msg::CSetSettingsResponse>(set.requestId);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->statusCode, 9);
    EXPECT_EQ(W(written->reason), L"not initialized");

    Msg::CResetSettingsRequest reset;
    reset.type = L"init";
    client.Prepare(reset);
    manager->OnMessageReceived(&reset);
    auto resetReply = client.WaitFor<Msg::CResetSettingsResponse>(reset.requestId);
    ASSERT_TRUE(resetReply);
    EXPECT_EQ(resetReply->statusCode, 9);
    EXPECT_EQ(client.Count(Msg::CShutdownRequest::kType), 0);

    Utils::CArray<Msg::CParameterById> items;
    Utils::CArray<int> results;
    EXPECT_EQ(manager->SetParameters(items, results), 9);
    EXPECT_EQ(manager->GetParameters(items, results, false), 9);
}

TEST_F(ConfigRequests, ReadingSettingsOnTheBus)
{
    ASSERT_TRUE(Start());
    CRequester outside;
    CRequester bridge;
    manager->SetTrustedRequesterQueue(bridge.QueueId());
    ASSERT_EQ(manager->SetParameter(Config::eSipUserPassword, L"pa55word"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"corp.test"), 0);

    // Every row, in table order, text only; the password is withheld from an outside client.
    auto all = Get(outside, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->statusCode, 0);
    EXPECT_EQ(W(all->reason), L"success");
    ASSERT_EQ(all->data.GetSize(), 585u);
    EXPECT_EQ(all->failureInfo.GetSize(), 0u);
    EXPECT_EQ(W(all->data[0].name), L"GroupAllocation");
    EXPECT_EQ(W(all->data[578].name), L"VideoLibraryVersion");
    EXPECT_EQ(W(all->data[Config::eSipDomain].value.stringValue), L"corp.test");
    EXPECT_FALSE(all->data[Config::eSipDomain].value.hasIntValue);
    EXPECT_EQ(W(all->data[Config::eSipUserPassword].value.stringValue), L"");
    auto allInside = Get(bridge, {});
    ASSERT_TRUE(allInside);
    EXPECT_EQ(W(allInside->data[Config::eSipUserPassword].value.stringValue), L"pa55word");

    // Named reads: typed by the row; alias or other case not found; secret only for the bridge.
    auto named = Get(outside, {L"SipDomain", L"DscpForAudio", L"EnableVideo", L"sipdomain", L"NoSuchThing",
                               L"SipUserPassword"});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->statusCode, 0);
    ASSERT_EQ(named->data.GetSize(), 4u);
    EXPECT_EQ(W(named->data[0].value.stringValue), L"corp.test");
    EXPECT_TRUE(named->data[1].value.hasIntValue);
    EXPECT_FALSE(named->data[1].value.hasBoolValue);
    EXPECT_TRUE(named->data[2].value.hasBoolValue);
    EXPECT_EQ(W(named->data[3].name), L"SipUserPassword");
    EXPECT_EQ(W(named->data[3].value.stringValue), L"");
    ASSERT_EQ(named->failureInfo.GetSize(), 2u);
    EXPECT_EQ(W(named->failureInfo[0].name), L"sipdomain");
    EXPECT_EQ(named->failureInfo[0].error, 7);
    EXPECT_EQ(named->failureInfo[1].error, 7);
    auto secret = Get(bridge, {L"SipUserPassword"});
    ASSERT_TRUE(secret);
    ASSERT_EQ(secret->data.GetSize(), 1u);
    EXPECT_EQ(W(secret->data[0].value.stringValue), L"pa55word");

    // A change held for the logoff: the full list shows the stored value, a named read the one in effect.
    manager->SetLoggedIn(true);
    int held = -1;
    for (int id = 0; id < Config::eCONFIG_PARAMETER_COUNT && held < 0; ++id)
        if (manager->GetRequiredAction(id) == Config::eREQUIRED_ACTION_LOGOFF && !manager->IsNumeric(id) &&
            !manager->IsSecure(id) && manager->SetParameter(id, L"held.test") == 0)
            held = id;
    ASSERT_GE(held, 0);
    const std::wstring heldName = W(Config::GetParamNameFromParamEnum(static_cast<Config::etConfigParameter>(held)));
    auto stored = Get(bridge, {});
    auto inEffect = Get(bridge, {heldName.c_str()});
    ASSERT_TRUE(stored && inEffect);
    EXPECT_EQ(W(stored->data[static_cast<unsigned int>(held)].value.stringValue), L"held.test");
    ASSERT_EQ(inEffect->data.GetSize(), 1u);
    EXPECT_NE(W(inEffect->data[0].value.stringValue), L"held.test");
    manager->SetLoggedIn(false);
}

TEST_F(ConfigRequests, ReadingDefaultsOnTheBus)
{
    ASSERT_TRUE(Start());
    CRequester client;
    ASSERT_EQ(manager->SetParameter(Config::eDscpForAudio, 10), 0);
    Msg::CGetDefaultSettingsRequest request;
    request.data.Add(L"DscpForAudio");
    request.data.Add(L"Nope");
    auto reply = client.Ask<Msg::CGetDefaultSettingsResponse>(request);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->data.GetSize(), 1u);
    EXPECT_TRUE(reply->data[0].value.hasIntValue);
    EXPECT_EQ(reply->data[0].value.intValue, 46);
    ASSERT_EQ(reply->failureInfo.GetSize(), 1u);
    EXPECT_EQ(reply->failureInfo[0].error, 7);
    Msg::CGetDefaultSettingsRequest all;
    auto every = client.Ask<Msg::CGetDefaultSettingsResponse>(all);
    ASSERT_TRUE(every);
    ASSERT_EQ(every->data.GetSize(), 585u);
    EXPECT_EQ(W(every->data[Config::eDscpForAudio].value.stringValue), L"46");
}

TEST_F(ConfigRequests, WritingSettingsOnTheBus)
{
    ASSERT_TRUE(Start());
    CRequester outside;
    CRequester bridge;
    manager->SetTrustedRequesterQueue(bridge.QueueId());

    auto empty = Set(outside, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->statusCode, 1);

    const int open = FindStringParameter(true);
    const int guarded = FindStringParameter(false);
    ASSERT_GE(open, 0);
    ASSERT_GE(guarded, 0);
    const std::wstring openName = W(Config::GetParamNameFromParamEnum(static_cast<Config::etConfigParameter>(open)));
    const std::wstring guardedName =
        W(Config::GetParamNameFromParamEnum(static_cast<Config::etConfigParameter>(guarded)));
    const std::wstring before = W(manager->GetStringParameter(guarded, L""));

    // One good, one unknown, one above the outside client's level: each failure keeps its own code.
    auto mixed = Set(outside, {{openName.c_str(), L"a.test"}, {L"NoSuchThing", L"x"}, {guardedName.c_str(), L"b.test"}});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->statusCode, 0);
    EXPECT_EQ(W(manager->GetStringParameter(open, L"")), L"a.test");
    EXPECT_EQ(W(manager->GetStringParameter(guarded, L"")), before);
    ASSERT_EQ(mixed->failureInfo.GetSize(), 2u);
    std::vector<std::pair<std::wstring, int>> failures;
    for (unsigned int i = 0; i < mixed->failureInfo.GetSize(); ++i)
        failures.emplace_back(W(mixed->failureInfo[i].name), mixed->failureInfo[i].error);
    EXPECT_NE(std::find(failures.begin(), failures.end(), std::make_pair(guardedName, 11)), failures.end());
    EXPECT_NE(std::find(failures.begin(), failures.end(), std::make_pair(std::wstring(L"NoSuchThing"), 7)),
              failures.end());

    // The bridge writes it; a typed write takes the integer part.
    auto inside = Set(bridge, {{guardedName.c_str(), L"b.test"}});
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->failureInfo.GetSize(), 0u);
    EXPECT_EQ(W(manager->GetStringParameter(guarded, L"")), L"b.test");
    Msg::CSetSettingsRequest typed;
    Msg::CParameter dscp;
    dscp.name = L"DscpForAudio";
    dscp.value.intValue = 34;
    dscp.value.hasIntValue = true;
    dscp.value.stringValue = L"99";
    typed.data.Add(dscp);
    ASSERT_TRUE(bridge.Ask<Msg::CSetSettingsResponse>(typed));
    EXPECT_EQ(manager->GetIntParameter(Config::eDscpForAudio, -1), 34);

    // Writing the controller list drops the profile server's value for it first.
    rdx.Deliver(Record({{L"SipControllerList", L"rdx.test"}}));
    for (int i = 0; i < 100 && W(manager->GetStringParameter(Config::eSipControllerList, L"")) != L"rdx.test"; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(W(manager->GetStringParameter(Config::eSipControllerList, L"")), L"rdx.test");
    ASSERT_TRUE(Set(bridge, {{L"SipControllerList", L"own.test"}}));
    Utils::CStringW fromRdx;
    EXPECT_FALSE(manager->GetParameterBySource(Config::eSipControllerList, eRDX, fromRdx) && !fromRdx.IsEmpty());
}

TEST_F(ConfigRequests, ResetAndPermissionLevel)
{
    ASSERT_TRUE(Start());
    CRequester client;
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"corp.test"), 0);

    // Unknown kinds of reset are refused: nothing changes and no restart is asked for.
    for (const wchar_t* type : {L"Init", L"", L"factory"}) {
        Msg::CResetSettingsRequest request;
        request.type = type;
        auto reply = client.Ask<Msg::CResetSettingsResponse>(request);
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->statusCode, 0);
    }
    EXPECT_EQ(W(manager->GetStringParameter(Config::eSipDomain, L"")), L"corp.test");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.Count(Msg::CShutdownRequest::kType), 0);

    Msg::CResetSettingsRequest init;
    init.type = L"init";
    auto reply = client.Ask<Msg::CResetSettingsResponse>(init);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusCode, 0);
    EXPECT_EQ(reply->failureInfo.GetSize(), 0u);
    Utils::CStringW shipped;
    ASSERT_TRUE(manager->GetDefaultValue(Config::eSipDomain, shipped));
    EXPECT_EQ(W(manager->GetStringParameter(Config::eSipDomain, L"<x>")), W(shipped));
    std::unique_ptr<Msg::CShutdownRequest> shutdown;
    for (int i = 0; i < 100 && !(shutdown = client.Shutdown()); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(shutdown);
    EXPECT_TRUE(shutdown->forceLogoff);
    EXPECT_FALSE(shutdown->waitUntilIdle);
    EXPECT_TRUE(shutdown->reboot);
    EXPECT_FALSE(shutdown->clear);
    EXPECT_EQ(shutdown->priority, 50);
    EXPECT_NE(shutdown->requestId, 0);

    Msg::CSetPermissionLevelRequest level;
    level.accessLevel = L"admin";
    level.password = L"guess";
    auto refused = client.Ask<Msg::CSetPermissionLevelResponse>(level);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode, 4);
    EXPECT_EQ(W(refused->reason), L"method not supported");
}

TEST_F(ConfigRequests, ListValuedParametersAndTitle)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(manager->SetParameter(Config::ePersonalLabels, L"a=1;b=2,a,a=b=c, c == d "), 0);
    Config::CResourceInfoList items;
    EXPECT_EQ(manager->GetResourceList(Config::ePersonalLabels, items), 0);
    ASSERT_EQ(items.GetSize(), 3u);
    EXPECT_EQ(W(items[0].m_sKey), L"a");
    EXPECT_EQ(W(items[0].m_sValue), L"1");
    EXPECT_EQ(W(items[2].m_sKey), L"c");
    EXPECT_EQ(W(items[2].m_sValue), L"d");
    items.RemoveAt(2);
    EXPECT_EQ(manager->SetResourceList(Config::ePersonalLabels, items), 0);
    EXPECT_EQ(W(manager->GetStringParameter(Config::ePersonalLabels, L"")), L"a=1,b=2");
    EXPECT_EQ(W(CConfigurationManager::GetApplicationTitleAndVersion()), L"Orsavel for MAC 2.0.1.1 (QZT2.0.1.1-6) ");
}

TEST(ConfigUtils, TextsAndMaps)
{
    struct {
        int code;
        const wchar_t* text;
    } texts[] = {{0, L"success"}, {4, L"method not supported"}, {6, L"Error"}, {12, L"Error"}, {25, L"Error"},
                 {27, L"registration failed"}, {28, L"registration failed"}, {530, L"Insufficient number of call apperances."},
                 {21004, L"Problem creating shared control connection with remote endpoint"}, {-1, L"Error"}};
    for (auto& t : texts)
        EXPECT_STREQ(Config::GetReturnCodeText(t.code), t.text) << t.code;
    EXPECT_STREQ(Config::GetCallStateString(19), L"unknown");
    EXPECT_STREQ(Config::GetCallStateString(23), L"conf event subscription setup");
    EXPECT_STREQ(Config::GetRegistrationStateString(1), L"unknown");
    EXPECT_STREQ(Config::GetRegistrationStateString(5), L"registered active");
    for (auto [sip, code] : std::vector<std::pair<int, int>>{{200, 0}, {401, 44}, {407, 44}, {403, 51}, {404, 45},
                                                             {408, 49}, {480, 48}, {486, 52}, {488, 46}, {487, 47}})
        EXPECT_EQ(Config::GetReturnCodeFromSignalCode(sip), code) << sip;
    EXPECT_TRUE(Config::IsCodecWideBand(7));
    EXPECT_FALSE(Config::IsCodecWideBand(9));
    EXPECT_TRUE(Config::IsNoneSRTPAllowed(9));
    const int suites[][3] = {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}, {3, 1, 6}, {4, 2, 6}, {5, 1, 3},
                             {6, 2, 3}, {7, 1, 7}, {8, 2, 7}, {9, 0, 2}};
    for (auto& s : suites) {
        int suite = -5, flags = -5;
        EXPECT_EQ(Config::GetCryptoSuiteFromCfgData(s[0], suite, flags), 0);
        EXPECT_EQ(suite, s[1]) << s[0];
        EXPECT_EQ(flags, s[2]) << s[0];
    }
}

TEST(SipConfigParameter, TextForms)
{
    struct {
        const wchar_t* text;
        bool ok;
        const wchar_t* host;
        int port;
        int transport;
        const wchar_t* written;
    } cases[] = {
        {L"sip.corp.test:5070;transport=TCP", true, L"sip.corp.test", 5070, 1, L"sip.corp.test:5070;transport=tcp"},
        {L"Sip.Corp.Test", true, L"Sip.Corp.Test", 5061, 2, L"Sip.Corp.Test"},
        {L"10.0.0.1;transport=udp", true, L"10.0.0.1", 5060, 0, L"10.0.0.1;transport=udp"},
        {L"10.0.0.1;transport=auto", true, L"10.0.0.1", 5060, 3, L"10.0.0.1;transport=auto"},
        {L"host;transport=sctp", false, L"host", 5061, 2, L"host"},
        {L"host:0", false, L"host", 5061, 2, L"host"},
        {L"host:abc;transport=tcp", false, L"host", 5060, 1, L"host;transport=tcp"},
        {L"host:65536", false, L"host", 5061, 2, L"host"},
        {L"host:99999999999999", false, L"host", 5061, 2, L"host"},
        {L" host : 5080 ", true, L"host", 5080, 2, L"host:5080"},
        {L"", true, L"", 5061, 2, L""},
    };
    for (auto& c : cases) {
        CSipConfigParameter entry;
        EXPECT_EQ(entry.Parse(c.text), c.ok) << c.text;
        EXPECT_EQ(W(entry.GetProxyServer()), c.host) << c.text;
        EXPECT_EQ(entry.GetTransportPort(), c.port) << c.text;
        EXPECT_EQ(entry.GetTransportType(), c.transport) << c.text;
        EXPECT_EQ(W(entry.GetParameterString()), c.written) << c.text;
        // What is written reads back as the same entry.
        CSipConfigParameter again(entry.GetParameterString());
        EXPECT_EQ(W(again.GetParameterString()), c.written);
    }
    CSipConfigParameter entry;
    EXPECT_FALSE(entry.SetTransportType(eTransportAuto));
    EXPECT_TRUE(entry.SetTransportType(eTransportUDP));
    EXPECT_EQ(entry.GetTransportPort(), 5060);
    EXPECT_FALSE(entry.SetTransportPort(-1));
    EXPECT_TRUE(entry.SetTransportPort(5090));
    EXPECT_TRUE(entry.SetTransportType(eTransportTLS));
    EXPECT_EQ(entry.GetTransportPort(), 5090);
    entry.SetProxyServer(L"a");
    Utils::CArray<CSipConfigParameter> list;
    list.Add(entry);
    list.Add(CSipConfigParameter(L"b"));
    EXPECT_EQ(W(CSipConfigParameter::GetParameterString(list)), L"a:5090;transport=tls,b");
    EXPECT_TRUE(CSipConfigParameter(L"a:1") == CSipConfigParameter(L"a:2;transport=udp"));
    EXPECT_FALSE(CSipConfigParameter(L"a") == CSipConfigParameter(L"A"));
    EXPECT_STREQ(CSipConfigParameter::GetNameFromTransportType(4), L"");
}

} // namespace

namespace {

class ConfigEvents : public ConfigRequests {
protected:
    // The endpoint-information request is answered after everything posted before it.
    std::unique_ptr<Msg::CGetEndpointInfoResponse> Barrier()
    {
        Msg::CGetEndpointInfoRequest request;
        return client.Ask<Msg::CGetEndpointInfoResponse>(request);
    }
    void Post(Msg::CBaseMessage& message)
    {
        message.sourceQueueId = client.QueueId();
        CCoreMsgManager::Instance()->PutMessage(&message, 0);
    }
    Msg::CLoginStatusEvent Login(bool registered, const wchar_t* version, const wchar_t* phone)
    {
        Msg::CLoginStatusEvent event;
        event.registered = registered;
        event.serverVersion = version;
        event.phoneName = phone;
        return event;
    }
    CRequester client;
};

TEST_F(ConfigEvents, LoginAndLogoffInOrder)
{
    ASSERT_TRUE(Start());
    auto before = Barrier();
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->hasData);
    EXPECT_FALSE(before->data.registered);
    EXPECT_EQ(W(before->data.serverAddress), L""); // "0.0.0.0" is no server
    EXPECT_EQ(W(before->data.softwareVersion), L"2.0.1.1 (QZT2.0.1.1-6) ");
    EXPECT_EQ(W(before->data.currentState), L"");
    EXPECT_FALSE(before->data.updatePending);

    // Only the first of two logins counts.
    ASSERT_EQ(manager->SetParameter(Config::eSipUserAccount, L"4711@corp.test"), 0);
    auto first = Login(true, L"sv-1", L"desk-1");
    auto second = Login(true, L"sv-2", L"desk-2");
    Post(first);
    Post(second);
    auto in = Barrier();
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->data.registered);
    EXPECT_EQ(W(in->data.serverVersion), L"sv-1");
    EXPECT_EQ(W(in->data.phoneName), L"desk-1");
    EXPECT_EQ(W(in->data.registeredUsername), L"4711");
    ASSERT_EQ(manager->SetParameter(Config::eSipProxyServerInUse, L"sip.corp.test"), 0);
    EXPECT_EQ(W(Barrier()->data.serverAddress), L"sip.corp.test");

    // A logoff-bound change waits while logged in and takes effect with the logout.
    int held = -1;
    for (int id = 0; id < Config::eCONFIG_PARAMETER_COUNT && held < 0; ++id)
        if (manager->GetRequiredAction(id) == Config::eREQUIRED_ACTION_LOGOFF && !manager->IsNumeric(id) &&
            !manager->IsSecure(id) && manager->SetParameter(id, L"after.test") == 0)
            held = id;
    ASSERT_GE(held, 0);
    EXPECT_NE(W(manager->GetStringParameter(held, L"")), L"after.test");
    auto out = Login(false, L"", L"");
    Post(out);
    auto after = Barrier();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->data.registered);
    EXPECT_EQ(W(manager->GetStringParameter(held, L"")), L"after.test");
    EXPECT_FALSE(manager->IsLoggedIn());
}

TEST_F(ConfigEvents, CapabilitiesAndSignallingEnvironment)
{
    ASSERT_TRUE(Start());
    ASSERT_EQ(manager->SetParameter(Config::eConferenceServerUri, L"conf.test"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eMaxLocalConferenceParties, 4), 0);

    Msg::CCapabilitiesUpdatedEvent caps;
    caps.hasMaxConferenceParties = true;
    caps.maxConferenceParties = 1;
    caps.hasConferenceServerAvailable = true;
    caps.conferenceServerAvailable = false;
    Msg::CProxyServer proxy;
    proxy.serviceVersion = L"x-zqm-7";
    caps.proxyServices.Add(proxy);
    caps.shortFormUserID = L"sip:4711@corp.test";
    caps.longFormUserID = L"sip:+4930123@corp.test";
    caps.e164UserID = L"tel:+4930123";
    Post(caps);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(W(manager->GetStringParameter(Config::eConferenceServerUri, L"x")), L"");
    EXPECT_EQ(manager->GetIntParameter(Config::eMaxLocalConferenceParties, -1), 6);
    EXPECT_EQ(W(manager->GetStringParameter(Config::eProxyServiceVersion, L"")), L"x-zqm-7");
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 2);
    EXPECT_EQ(W(manager->GetCurrentUserShortFormURI()), L"sip:4711@corp.test");
    EXPECT_EQ(W(manager->GetCurrentUserLongFormURI()), L"sip:+4930123@corp.test");
    EXPECT_EQ(W(manager->GetCurrentUserE164URI()), L"tel:+4930123");

    // Logoff clears the environment; upper-case letters do not mark the environment.
    Msg::CLogoffStartedEvent logoff;
    Post(logoff);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 0);
    EXPECT_EQ(W(manager->GetStringParameter(Config::eProxyServiceVersion, L"x")), L"");
    Msg::CCapabilitiesUpdatedEvent upper;
    proxy.serviceVersion = L"X-ZQM-7";
    upper.proxyServices.Add(proxy);
    Post(upper);
    ASSERT_TRUE(Barrier());
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 0);
    EXPECT_EQ(W(manager->GetCurrentUserE164URI()), L"");
    EXPECT_EQ(W(manager->GetStringParameter(Config::eShortFormUserId, L"")), L"sip:4711@corp.test");

    // The profile-server adaptor follows the signalling service and the feature-set discovery.
    Msg::CSignalingServiceStatusEvent acquiring;
    acquiring.status = static_cast<decltype(acquiring.status)>(1);
    Post(acquiring);
    ASSERT_TRUE(Barrier());
    EXPECT_FALSE(rdx.IsEnabled());
    Msg::CFeatureSetDiscovered found(0, true);
    Post(found);
    ASSERT_TRUE(Barrier());
    EXPECT_TRUE(rdx.IsEnabled());
    EXPECT_EQ(manager->GetIntParameter(Config::ePrimaryProxyEnvironment, -1), 1);
    Msg::CFeatureSetDiscovered missing(0, false);
    Post(missing);
    ASSERT_TRUE(Barrier());
    EXPECT_FALSE(rdx.IsEnabled());
    Msg::CSignalingServiceStatusEvent available;
    available.status = static_cast<decltype(available.status)>(3);
    Post(available);
    ASSERT_TRUE(Barrier());
    EXPECT_FALSE(rdx.IsEnabled());
}

} // namespace

namespace {

// The profile server's side of the access-control list: records each call; one call may fail.
class CAclAdaptor : public CFakeAdaptor, public IAccessControlAdaptor {
public:
    CAclAdaptor() : CFakeAdaptor(L"rdx", eRDX, false, false) {}
    int SetPermissionsType(Msg::etACCESS_CONTROL_POLICY_TYPE policy, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"policy:" + std::to_wstring(policy), type);
    }
    int RemoveUserFromAccessControlList(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"remove:" + W(user), type);
    }
    int AuthorizeUser(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"allow:" + W(user), type);
    }
    int BlockUser(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) override
    {
        return Record(L"block:" + W(user), type);
    }
    std::vector<std::wstring> Calls()
    {
        std::lock_guard<std::mutex> guard(m_CallMutex);
        return m_Calls;
    }
    void Reset(int failAt = -1, int code = 0)
    {
        std::lock_guard<std::mutex> guard(m_CallMutex);
        m_Calls.clear();
        m_nFailAt = failAt;
        m_nFailCode = code;
    }

private:
    int Record(std::wstring call, Msg::etACCESS_CONTROL_TYPE type)
    {
        std::lock_guard<std::mutex> guard(m_CallMutex);
        if (type != Msg::eACCESS_CONTROL_TYPE_PRESENCE)
            call += L"!wrong-type";
        m_Calls.push_back(call);
        return static_cast<int>(m_Calls.size()) == m_nFailAt ? m_nFailCode : 0;
    }
    std::mutex m_CallMutex;
    std::vector<std::wstring> m_Calls;
    int m_nFailAt = -1;
    int m_nFailCode = 0;
};

// The local store of search directories, keeping them as the local data adaptor does.
class CDirectoryAdaptor : public CFakeAdaptor, public IDirectoryServerAdaptor {
public:
    CDirectoryAdaptor() : CFakeAdaptor(L"LocalData", eCONFIG_XML, true, true) {}
    int GetDirServerSettingsList(Msg::CSearchDirectorySettings& settings) override
    {
        if (m_Dirs.empty())
            return 7;
        for (auto& d : m_Dirs)
            settings.searchDirectories.Add(d);
        settings.currentSearchServerIndex = m_nCurrent;
        return 0;
    }
    int GetDirServerSettings(Msg::CSearchDirectory& directory) override
    {
        if (m_Dirs.empty())
            return 7;
        if (directory.id < 0) {
            directory = m_Dirs[static_cast<size_t>(m_nCurrent)];
            return 0;
        }
        for (auto& d : m_Dirs)
            if (d.id == directory.id) {
                directory = d;
                return 0;
            }
        return 1;
    }
    int AddDirServerSettings(Msg::CSearchDirectory& directory) override
    {
        int highest = -1;
        for (auto& d : m_Dirs)
            highest = std::max(highest, static_cast<int>(d.id));
        directory.id = highest + 1;
        m_Dirs.push_back(directory);
        m_nCurrent = static_cast<int>(m_Dirs.size()) - 1;
        return 0;
    }
    int UpdateDirServerSettings(Msg::CSearchDirectory& directory) override
    {
        for (size_t i = 0; i < m_Dirs.size(); ++i)
            if (m_Dirs[i].id == directory.id) {
                m_Dirs[i] = directory;
                m_nCurrent = static_cast<int>(i);
                return 0;
            }
        return AddDirServerSettings(directory);
    }
    int DeleteDirServerSettings(int id) override
    {
        for (size_t i = 0; i < m_Dirs.size(); ++i)
            if (id >= 0 && m_Dirs[i].id == id) {
                m_Dirs.erase(m_Dirs.begin() + static_cast<long>(i));
                m_nCurrent = 0;
                return 0;
            }
        return 7;
    }

private:
    std::vector<Msg::CSearchDirectory> m_Dirs;
    int m_nCurrent = -1;
};

class AccessAndDirectories : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (manager != nullptr) {
            manager->Terminate();
            CConfigurationManager::Destroy();
        }
        acl.Join();
        dirs.Join();
    }
    void Start(bool withDirectories)
    {
        manager = CConfigurationManager::Instance();
        ASSERT_TRUE(manager->AddAdaptor(&acl));
        if (withDirectories)
            ASSERT_TRUE(manager->AddAdaptor(&dirs));
        else
            ASSERT_TRUE(manager->AddAdaptor(&plainLocal));
        ASSERT_TRUE(manager->Initialize());
    }
    int SetAcl(Msg::etACCESS_CONTROL_POLICY_TYPE policy, std::vector<const wchar_t*> allowed,
               std::vector<const wchar_t*> blocked)
    {
        Msg::CSetAccessControlSettingsRequest request;
        request.data.defaultPolicy = policy;
        request.data.accessType = Msg::eACCESS_CONTROL_TYPE_PRESENCE;
        for (auto* u : allowed)
            request.data.allowedUsers.Add(u);
        for (auto* u : blocked)
            request.data.blockedUsers.Add(u);
        auto reply = client.Ask<Msg::CSetAccessControlSettingsResponse>(request);
        return reply ? reply->statusCode : -100;
    }
    std::vector<std::wstring> Blocked()
    {
        Msg::CGetAccessControlSettingsRequest request;
        request.accessType = Msg::eACCESS_CONTROL_TYPE_PRESENCE;
        auto reply = client.Ask<Msg::CGetAccessControlSettingsResponse>(request);
        std::vector<std::wstring> users;
        if (reply && reply->hasData)
            for (unsigned int i = 0; i < reply->data.blockedUsers.GetSize(); ++i)
                users.push_back(W(reply->data.blockedUsers[i]));
        return users;
    }
    Msg::CSearchDirectory Directory(const wchar_t* name, int id = -1)
    {
        Msg::CSearchDirectory d;
        d.name = name;
        d.address = L"ldap.corp.test";
        d.id = id;
        return d;
    }

    CTempHome home;
    CAclAdaptor acl;
    CDirectoryAdaptor dirs;
    CFakeAdaptor plainLocal{L"LocalData", eCONFIG_XML, true, true};
    CConfigurationManager* manager = nullptr;
    CRequester client;
};

TEST_F(AccessAndDirectories, AccessControlListFollowsTheProfileServer)
{
    Start(true);
    Msg::CGetAccessControlSettingsRequest untyped;
    auto refused = client.Ask<Msg::CGetAccessControlSettingsResponse>(untyped);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->statusCode, 20);
    EXPECT_FALSE(refused->hasData);

    EXPECT_EQ(SetAcl(Msg::eACCESS_CONTROL_POLICY_TYPE_ALLOWLIST, {L"ann", L"bob"}, {L"eve"}), 0);
    EXPECT_EQ(acl.Calls(), (std::vector<std::wstring>{L"policy:2", L"allow:ann", L"allow:bob", L"block:eve"}));
    EXPECT_TRUE(manager->IsUserBlocked(L"eve", Msg::eACCESS_CONTROL_TYPE_PRESENCE));
    EXPECT_FALSE(manager->IsUserBlocked(L"EVE", Msg::eACCESS_CONTROL_TYPE_PRESENCE));
    EXPECT_FALSE(manager->IsUserBlocked(L"eve", Msg::eACCESS_CONTROL_TYPE_IM));

    // Moving bob from allowed to blocked: remove first, then block; nothing else.
    acl.Reset();
    EXPECT_EQ(SetAcl(Msg::eACCESS_CONTROL_POLICY_TYPE_ALLOWLIST, {L"ann"}, {L"eve", L"bob"}), 0);
    EXPECT_EQ(acl.Calls(), (std::vector<std::wstring>{L"policy:2", L"remove:bob", L"block:bob"}));

    // The third call fails: its code is answered, earlier calls stand, the stored lists stay.
    acl.Reset(3, 5003);
    EXPECT_EQ(SetAcl(Msg::eACCESS_CONTROL_POLICY_TYPE_BLOCKALL, {}, {L"mal", L"eve", L"bob"}), 5003);
    EXPECT_EQ(acl.Calls(), (std::vector<std::wstring>{L"policy:0", L"remove:ann", L"block:mal"}));
    EXPECT_EQ(Blocked(), (std::vector<std::wstring>{L"eve", L"bob"}));

    // The profile server's own list replaces the stored one without any call back.
    acl.Reset();
    Msg::CAccessControlListUpdatedEvent updated;
    updated.sourceQueueId = client.QueueId();
    CCoreMsgManager::Instance()->PutMessage(&updated, 0);
    EXPECT_EQ(Blocked(), std::vector<std::wstring>{});
    EXPECT_TRUE(acl.Calls().empty());
    EXPECT_FALSE(manager->IsUserBlocked(L"eve", Msg::eACCESS_CONTROL_TYPE_PRESENCE));
}

TEST_F(AccessAndDirectories, SearchDirectoriesThroughTheLocalAdaptor)
{
    Start(true);
    Msg::CGetSearchDirectoryListRequest list;
    auto none = client.Ask<Msg::CGetSearchDirectoryListResponse>(list);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->statusCode, 7);

    Msg::CAddSearchDirectoryRequest add;
    add.searchDir = Directory(L"first");
    auto added = client.Ask<Msg::CAddSearchDirectoryResponse>(add);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->statusCode, 0);
    EXPECT_EQ(added->id, 0);
    Msg::CChangeSearchDirectoryRequest change;
    change.searchDir = Directory(L"third", 3);
    auto changed = client.Ask<Msg::CChangeSearchDirectoryResponse>(change);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->id, 1); // no directory 3: added with the next id
    add.searchDir = Directory(L"last");
    auto last = client.Ask<Msg::CAddSearchDirectoryResponse>(add);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->id, 2);

    Msg::CGetSearchDirectoryRequest current;
    auto now = client.Ask<Msg::CGetSearchDirectoryResponse>(current);
    ASSERT_TRUE(now);
    EXPECT_EQ(W(now->searchDir.name), L"last");
    Msg::CGetSearchDirectoryRequest missing;
    missing.id = 9;
    auto notThere = client.Ask<Msg::CGetSearchDirectoryResponse>(missing);
    ASSERT_TRUE(notThere);
    EXPECT_EQ(notThere->statusCode, 1);

    Msg::CDeleteSearchDirectoryRequest remove;
    remove.id = 2;
    auto removed = client.Ask<Msg::CDeleteSearchDirectoryResponse>(remove);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->statusCode, 0);
    auto again = client.Ask<Msg::CDeleteSearchDirectoryResponse>(remove);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->statusCode, 7);
    auto all = client.Ask<Msg::CGetSearchDirectoryListResponse>(list);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->statusCode, 0);
    EXPECT_EQ(all->searchDirList.searchDirectories.GetSize(), 2u);
    EXPECT_EQ(all->searchDirList.currentSearchServerIndex, 0);
    EXPECT_EQ(W(all->reason), L"success");
}

TEST_F(AccessAndDirectories, WithoutTheAdaptorsNothingIsSupported)
{
    Start(false);
    Msg::CGetSearchDirectoryRequest one;
    one.id = 4;
    auto reply = client.Ask<Msg::CGetSearchDirectoryResponse>(one);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusCode, 8);
    EXPECT_EQ(reply->searchDir.id, -1);
    Msg::CGetSearchDirectoryListRequest list;
    auto listed = client.Ask<Msg::CGetSearchDirectoryListResponse>(list);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->statusCode, 8);
    EXPECT_EQ(W(listed->reason), L"not supported");
}

} // namespace
