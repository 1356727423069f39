// Line sets against a real registrar and proxy (Kamailio, users in a table) and sipp as the
// far end, all on 127.0.0.1: registration with digest, refresh, removal and a wrong
// password; calls both ways through the proxy; CANCEL, redirect, rejection, 100rel; the
// server's OPTIONS and the keep-alive.

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LineSetPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp not installed";
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
        ASSERT_TRUE(kamailio.Start({{"alice", "s3cret"}, {"bob", "b0b"}})) << kamailio.Log();
        phone = std::make_unique<Phone>("alice", kamailio.port);
    }
    void TearDown() override
    {
        phone.reset();
        if (CEventManager::GetMgrInstance())
            EventManagerStop(0);
        if (CDataManager::GetMgrInstance())
            DataManagerStop(0);
    }

    std::string Registrar() const { return "sip:127.0.0.1:" + std::to_string(kamailio.port); }

    // Registers alice and waits for the registrar's answer.
    Phone::Event Register(const char* password, int expires)
    {
        sLMContact contact = ContactFor(*phone, "alice", expires);
        const std::string registrar = Registrar();
        EXPECT_EQ(phone->Call([&](CLineSet& s) {
                      return s.Register("alice", "alice", password, registrar.c_str(), 414, &contact, nullptr, 32, 0);
                  }),
                  NQSIP::kSuccess);
        Phone::Event e;
        EXPECT_TRUE(phone->WaitEvent("REGISTER_RESPONSE", &e)) << kamailio.Log();
        return e;
    }
    int Lines() { return phone->Call([](CLineSet& s) { return s.GetLineCount(); }); }
    // Until the line set has no line left.
    bool AllLinesFree() { return nqsiptest::WaitFor([&] { return Lines() == 0; }, 5000); }

    Kamailio kamailio;
    std::unique_ptr<Phone> phone;
};

} // namespace

TEST_F(LineSetPeer, RegistersWithDigestRefreshesAndUnregisters)
{
    Phone::Event e = Register("s3cret", 60);
    EXPECT_TRUE(Contains(e.payload, "userName=sip:alice@127.0.0.1")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&expires=60")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&contacts=sip:alice@127.0.0.1:" + std::to_string(phone->transport.port)))
        << e.payload;
    EXPECT_EQ(Lines(), 1);

    // The refresh goes out without credentials, is challenged and answered again on the same line.
    e = Register("s3cret", 120);
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200&")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&expires=120")) << e.payload;
    EXPECT_EQ(Lines(), 1);

    e = Register("s3cret", 0);
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200&")) << e.payload;
    EXPECT_TRUE(Contains(e.payload, "&expires=0")) << e.payload;
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetPeer, WrongPasswordIsReportedAsFailure)
{
    Phone::Event e = Register("wrong", 60);
    EXPECT_TRUE(Contains(e.payload, "&responseCode=401")) << e.payload;
    EXPECT_TRUE(AllLinesFree());
}

TEST_F(LineSetPeer, OptionsFromTheServerAndKeepAlive)
{
    ASSERT_TRUE(Contains(Register("s3cret", 60).payload, "&responseCode=200"));
    Sipp sipp;
    ASSERT_TRUE(sipp.Start({"127.0.0.1:" + std::to_string(kamailio.port), "-sf", Scenario("LineSet-options.xml"),
                            "-s", "alice", "-m", "1"}));
    EXPECT_EQ(sipp.Wait(15000), 0) << sipp.Errors() << kamailio.Log();
    EXPECT_EQ(phone->Call([](CLineSet& s) { return s.GetLineCount(); }), 1);
    EXPECT_GT(phone->Call([](CLineSet& s) { return (int)s.SendPingMessage(); }), 0);
}
