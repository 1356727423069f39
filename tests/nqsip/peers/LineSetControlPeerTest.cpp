// Calls driven by the call server, through the line manager's function interface, against
// Kamailio as registrar and proxy and sipp as the call server, all on 127.0.0.1: a REFER outside
// any dialog through the proxy is reported and accepted with its sipfrag NOTIFYs; the same REFER
// sent straight to the phone is refused.

#include "LineSetPeerSupport.h"
#include "NqsipTestSupport.h"
#include "external/nqsip/Source/APIs/LineControl.h"
#include "external/nqsip/Source/Managers/LineManager.h"

using namespace linesetpeer;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
char* T(const char* text) { return const_cast<char*>(text); }
uint32_t LMError(int code) { return NQSIP::ConstructError(8, 0, (uint32_t)code); }

class LineSetControlPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp not installed";
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        ASSERT_TRUE(kamailio.Start({{"alice", "s3cret"}})) << kamailio.Log();
        for (int tries = 0; tries < 10 && port == 0; ++tries) {
            const int candidate = FreeUdpPort();
            if (LineManagerStart(T("Orsavel/1"), 3002, T("127.0.0.1"), candidate, nullptr, 0, 0) == NQSIP::kSuccess)
                port = candidate;
        }
        ASSERT_NE(port, 0);
        int types[] = {3002};
        ASSERT_EQ(CreateEventQueue(0, types, 1, 64, &m_queue), NQSIP::kSuccess);
        name = "sip:alice@127.0.0.1:" + std::to_string(port);
        ASSERT_EQ(InitializeRegLineSet(T("127.0.0.1"), 3002, 0, 0, port, 1), NQSIP::kSuccess);
        ASSERT_EQ(InitializeLineSet(T("127.0.0.1"), name.data(), 414, T("Orsavel/1"), 3002, 0, 0, port, 1),
                  NQSIP::kSuccess);
        proxy = "sip:127.0.0.1:" + std::to_string(kamailio.port);
        ASSERT_EQ(SetDefaultProxy(name.data(), T(""), T(proxy.c_str()), 0), NQSIP::kSuccess);
    }
    void TearDown() override
    {
        if (m_queue)
            DestroyEventQueue(m_queue);
        if (CLineManager::GetMgrInstance())
            LineManagerStop(0);
        if (CEventManager::GetMgrInstance())
            EventManagerStop(0);
        if (CDataManager::GetMgrInstance())
            DataManagerStop(0);
    }
    // alice registered at Kamailio through the registration line set.
    void Register()
    {
        sLMContact contact;
        std::snprintf(contact.szAddress, sizeof contact.szAddress, "sip:alice@127.0.0.1");
        contact.nPort = port;
        std::strcpy(contact.szQValue, "1");
        contact.nExpires = 60;
        ASSERT_EQ(RegisterUser(T("alice"), T("alice"), T("s3cret"), T(proxy.c_str()), 414, 0, &contact, nullptr, 32, 0),
                  NQSIP::kSuccess);
        ASSERT_TRUE(Contains(WaitEvent("REGISTER_RESPONSE"), "&responseCode=200&")) << seen << kamailio.Log();
    }
    // The payload of the next event of that name, empty when none comes in time.
    std::string WaitEvent(const std::string& eventName, int seconds = 10)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            int count = 0;
            CEventManager::Slot().Use()->PeekEvents(m_queue, &count);
            sAPIevent e;
            if (count <= 0 || GetEvent(m_queue, &e) != NQSIP::kSuccess) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            char buffer[CDataManager::kMaxDataLength];
            int length = sizeof buffer;
            std::string payload;
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                payload.assign(buffer, (size_t)length - 1);
            seen += std::string(e.eventName) + " " + payload + "\n";
            if (eventName == e.eventName)
                return payload.empty() ? " " : payload;
        }
        return "";
    }

    Kamailio kamailio;
    int port = 0;
    std::string name;
    std::string proxy;
    std::string seen;
    void* m_queue = nullptr;
};

} // namespace

TEST_F(LineSetControlPeer, ReferFromTheProxyIsReportedAcceptedAndReported)
{
    Register();
    Sipp server;
    ASSERT_TRUE(server.Start({"127.0.0.1:" + std::to_string(kamailio.port), "-sf", Scenario("LineSet27c-uac-control.xml"),
                              "-s", "alice", "-set", "phone", std::to_string(port), "-m", "1"}));
    const std::string request = WaitEvent("CONTROL_MAKE_CALL");
    ASSERT_FALSE(request.empty()) << seen << server.Errors() << kamailio.Log();
    EXPECT_TRUE(Contains(request, "&remoteAddress=sip:2001@127.0.0.1&lineSetName=" + name)) << request;
    const int id = std::atoi(request.c_str() + request.find("lineNumber=") + 11);

    // The line manager reaches each control operation: a wrong line is the line set's own error.
    EXPECT_EQ(LineAcceptControlRequest(name.data(), id + 100, false, 0, 0), LMError(11));
    EXPECT_EQ(LineSetObservingLine(name.data(), id + 100, id, 0), LMError(11));
    EXPECT_EQ(LineNotifyController(name.data(), id + 100, 200, T("OK"), 0), LMError(11));

    ASSERT_EQ(LineAcceptControlRequest(name.data(), id, false, 0, 0), NQSIP::kSuccess);
    // The application's call for the request is done: the server learns it and the line goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(LineNotifyController(name.data(), id, 200, T("OK"), 0), NQSIP::kSuccess);
    EXPECT_EQ(server.Wait(15000), 0) << server.Errors() << seen << kamailio.Log();
    EXPECT_TRUE(Contains(server.Errors(), "SIP/2.0 202 Accepted")) << server.Errors();
    // Nothing follows the end; the last NOTIFY's answer released the control line.
    uint32_t after = LMError(12);
    for (int i = 0; i < 100 && after == LMError(12); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = LineNotifyController(name.data(), id, 486, T("Busy Here"), 0);
    }
    EXPECT_EQ(after, LMError(11));
}

TEST_F(LineSetControlPeer, ReferFromAnotherAddressIsRefused)
{
    Register();
    Sipp server;
    ASSERT_TRUE(server.Start({"127.0.0.1:" + std::to_string(port), "-sf", Scenario("LineSet27c-uac-control-refused.xml"),
                              "-s", "alice", "-m", "1"}));
    EXPECT_EQ(server.Wait(15000), 0) << server.Errors() << seen;
    EXPECT_TRUE(WaitEvent("CONTROL_MAKE_CALL", 1).empty()) << seen;
}

TEST_F(LineSetControlPeer, RelayIsOffUnlessConfigured)
{
    // Nothing to relay and relaying off: the line manager reaches the line set, which refuses.
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    EXPECT_EQ(LineRelay(name.data(), id, T(""), T("127.0.0.1"), kamailio.port, 414, 0, 0), LMError(12));
}
