// Registrations of one line set against real registrars on 127.0.0.1: two users refreshing and
// removing their registrations through a Kamailio that challenges every REGISTER, each challenge
// answered with the challenged user's own credentials, and no password or HA1 in a log line; a
// sipp registrar that answers 423 with Min-Expires, whose retry keeps the Call-ID and raises the
// CSeq, over UDP and over TCP, where it also goes on over the refused REGISTER's connection.

#include "../../core/LogCapture.h"
#include "LineSetPeerSupport.h"
#include "external/nqsip/Source/Digest/digcalc.h"

using namespace linesetpeer;

namespace {

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class RegistrationPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed() || !Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp not installed";
        NQSIP::CreateErrorObject();
        ASSERT_EQ(DataManagerStart(0), NQSIP::kSuccess);
        ASSERT_EQ(EventManagerStart(0), NQSIP::kSuccess);
    }
    void TearDown() override
    {
        phone.reset();
        if (CEventManager::GetMgrInstance())
            EventManagerStop(0);
        if (CDataManager::GetMgrInstance())
            DataManagerStop(0);
    }

    // Registers the user with its own password and waits for the registrar's answer.
    Phone::Event Register(const std::string& user, const std::string& password, int expires, int registrarPort)
    {
        sLMContact contact = ContactFor(*phone, user, expires);
        const std::string registrar = "sip:127.0.0.1:" + std::to_string(registrarPort);
        EXPECT_EQ(phone->Call([&](CLineSet& s) {
                      return s.Register(user.c_str(), user.c_str(), password.c_str(), registrar.c_str(), 414, &contact,
                                        nullptr, 32, 0);
                  }),
                  NQSIP::kSuccess);
        Phone::Event e;
        EXPECT_TRUE(phone->WaitEvent("REGISTER_RESPONSE", &e)) << phone->Seen();
        return e;
    }

    std::unique_ptr<Phone> phone;
};

TEST_F(RegistrationPeer, TwoUsersRefreshAndRemoveEachWithItsOwnCredentials)
{
    Kamailio kamailio;
    const std::vector<std::pair<std::string, std::string>> users = {{"alice", "al1ce-pw"}, {"bob", "b0b-pw"}};
    ASSERT_TRUE(kamailio.Start(users)) << kamailio.Log();
    TestSupport::CapturedLog captured;
    phone = std::make_unique<Phone>("alice", kamailio.port);

    // Both registered, then each refreshed and removed in turn: every REGISTER is challenged,
    // the last user registered is bob, and alice's requests must still carry alice's digest.
    struct Step {
        size_t user;
        int expires;
    };
    const Step steps[] = {{0, 60}, {1, 60}, {0, 120}, {1, 120}, {0, 0}, {1, 0}};
    for (const Step& step : steps) {
        const auto& [user, password] = users[step.user];
        SCOPED_TRACE(user + " " + std::to_string(step.expires));
        const Phone::Event e = Register(user, password, step.expires, kamailio.port);
        EXPECT_TRUE(Contains(e.payload, "&responseCode=200")) << e.payload << "\n" << kamailio.Log();
        EXPECT_TRUE(Contains(e.payload, "userName=sip:" + user + "@")) << e.payload;
        EXPECT_TRUE(Contains(e.payload, "&expires=" + std::to_string(step.expires))) << e.payload;
    }
    EXPECT_TRUE(nqsiptest::WaitFor([&] { return phone->Call([](CLineSet& s) { return s.GetLineCount(); }) == 0; }));

    // Debug logging ran through all of it; neither a password nor the HA1 that stands for it
    // appears in a line.
    EXPECT_FALSE(captured.sink.Lines().empty());
    for (const auto& [user, password] : users) {
        HASHHEX ha1;
        DigestCalcHA1("MD5", user.c_str(), "127.0.0.1", password.c_str(), nullptr, nullptr, ha1);
        EXPECT_EQ(captured.sink.Count(Widen(password)), 0) << user;
        EXPECT_EQ(captured.sink.Count(Widen(ha1)), 0) << user;
    }
}

// A registrar's grant past 2^32-1 seconds reads as 3600: the user is signed in for that long,
// not refused as though nothing had been granted.
TEST_F(RegistrationPeer, GrantPastTheLargestExpiresReadsAsAnHour)
{
    Sipp registrar;
    ASSERT_TRUE(registrar.Start({"-sf", Scenario("Register-uas-overlong.xml"), "-m", "1"}));
    phone = std::make_unique<Phone>("alice", registrar.port);
    const Phone::Event e = Register("alice", "s3cret", 60, registrar.port);
    EXPECT_TRUE(Contains(e.payload, "&responseCode=200")) << e.payload << registrar.Log();
    EXPECT_TRUE(Contains(e.payload, "&expires=3600")) << e.payload;
    EXPECT_EQ(registrar.Wait(10000), 0) << registrar.Log();
}

TEST_F(RegistrationPeer, RetryAfter423KeepsTheCallIdAndRaisesTheCSeq)
{
    Sipp registrar;
    ASSERT_TRUE(registrar.Start({"-sf", Scenario("Register-uas-423.xml"), "-m", "1"}));
    phone = std::make_unique<Phone>("alice", registrar.port);

    Phone::Event e = Register("alice", "s3cret", 60, registrar.port);
    ASSERT_TRUE(Contains(e.payload, "&responseCode=423")) << e.payload << registrar.Log();
    ASSERT_TRUE(Contains(e.payload, "&minExpires=3600")) << e.payload;
    // The refused registration's line is gone; the application asks again with the minimum.
    EXPECT_TRUE(nqsiptest::WaitFor([&] { return phone->Call([](CLineSet& s) { return s.GetLineCount(); }) == 0; }));

    e = Register("alice", "s3cret", 3600, registrar.port);
    ASSERT_TRUE(Contains(e.payload, "&responseCode=200")) << e.payload << registrar.Log();
    EXPECT_EQ(registrar.Wait(10000), 0) << registrar.Log();

    // The registrar's echo: "retry first=<n> second=<m> expires=3600 calls=<id>,<id>".
    const size_t at = e.payload.find("retry first=");
    ASSERT_NE(at, std::string::npos) << e.payload;
    int first = 0, second = 0, expires = 0;
    char calls[512] = {};
    ASSERT_EQ(std::sscanf(e.payload.c_str() + at, "retry first=%d second=%d expires=%d calls=%511[^&]", &first, &second,
                          &expires, calls),
              4)
        << e.payload;
    EXPECT_GT(second, first);
    EXPECT_EQ(expires, 3600);
    const std::string ids = calls;
    const size_t comma = ids.find(',');
    ASSERT_NE(comma, std::string::npos) << ids;
    EXPECT_EQ(ids.substr(0, comma), ids.substr(comma + 1)) << ids;
}

// The line manager's own sockets over TCP: the retry goes over the connection of the refused
// REGISTER (the registrar holds the registration's call on it), answered 200 for the minimum.
class RegistrationTcpPeer : public LineManagerPeer {
protected:
    RegistrationTcpPeer() : LineManagerPeer(true) {}
};

TEST_F(RegistrationTcpPeer, RetryAfter423GoesOnOverTheSameConnection)
{
    Sipp registrar;
    registrar.tcp = true;
    ASSERT_TRUE(registrar.Start({"-sf", Scenario("Register-uas-423.xml"), "-m", "1"}));
    const std::string target = "sip:127.0.0.1:" + std::to_string(registrar.port);
    sLMContact contact = ContactFor(port, "alice", 60);
    ASSERT_EQ(RegisterUser(T("alice"), T("alice"), T("s3cret"), T(target.c_str()), 313, 0, &contact, nullptr, 32, 0),
              NQSIP::kSuccess);
    std::string payload = WaitEvent("REGISTER_RESPONSE");
    ASSERT_TRUE(Contains(payload, "&responseCode=423")) << payload << registrar.Log();
    ASSERT_TRUE(Contains(payload, "&minExpires=3600")) << payload;

    contact = ContactFor(port, "alice", 3600);
    ASSERT_EQ(RegisterUser(T("alice"), T("alice"), T("s3cret"), T(target.c_str()), 313, 0, &contact, nullptr, 32, 0),
              NQSIP::kSuccess);
    payload = WaitEvent("REGISTER_RESPONSE");
    ASSERT_TRUE(Contains(payload, "&responseCode=200")) << payload << registrar.Log();
    EXPECT_TRUE(Contains(payload, "&expires=3600")) << payload;
    EXPECT_TRUE(Contains(payload, ";transport=tcp;3600;")) << payload;
    EXPECT_EQ(registrar.Wait(10000), 0) << registrar.Log();
    int first = 0, second = 0;
    const size_t at = payload.find("retry first=");
    ASSERT_NE(at, std::string::npos) << payload;
    ASSERT_EQ(std::sscanf(payload.c_str() + at, "retry first=%d second=%d", &first, &second), 2) << payload;
    EXPECT_GT(second, first);
    EXPECT_EQ(registrar.Log().find("Dead call"), std::string::npos) << registrar.Log();
}

} // namespace
