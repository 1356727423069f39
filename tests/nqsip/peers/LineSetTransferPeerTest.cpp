// Transfer through the line manager's function interface, against Kamailio as proxy and sipp as
// the far ends, all on 127.0.0.1: blind and attended transfer as transferor with the far end's
// sipfrag NOTIFYs, blind transfer as transferee with ours (its INVITE carrying the REFER's
// Referred-By), and a call that replaces a dialog.

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

class LineSetTransferPeer : public LineManagerPeer {
protected:
    // A call from alice to the sipp instance, connected.
    int Call(const Sipp& far, const std::string& user)
    {
        int id = -1;
        EXPECT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
        EXPECT_EQ(MakeCall(id, "sip:" + user + "@127.0.0.1:" + std::to_string(far.port), &audio.media),
                  NQSIP::kSuccess);
        EXPECT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << kamailio.Log();
        return id;
    }
    // The far end's REFER answer and its two NOTIFYs as the application hears them.
    void ExpectTransferReported(Sipp& far)
    {
        EXPECT_TRUE(Contains(WaitEvent("REFER_RESPONSE"), "&responseCode=202")) << seen << far.Log();
        EXPECT_TRUE(Contains(WaitEvent("REMOTE_NOTIFICATION"), "&package=refer&state=active&responseCode=100"))
            << seen << far.Log();
        EXPECT_TRUE(Contains(WaitEvent("REMOTE_NOTIFICATION"), "&package=refer&state=terminated&responseCode=200"))
            << seen << far.Log();
    }

    Audio audio;
};

} // namespace

TEST_F(LineSetTransferPeer, BlindTransferAsTransferor)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27t-uas-xferor.xml"), "-m", "1"}));
    const int id = Call(far, "bob");
    ASSERT_EQ(LineUnattendedTransfer(name.data(), id, T("sip:carol@127.0.0.1:5999"), 0), NQSIP::kSuccess);
    ExpectTransferReported(far);
    EXPECT_EQ(LineHangup(name.data(), id, 0, false), NQSIP::kSuccess);
    EXPECT_FALSE(WaitEvent("LOCAL_DISCONNECT").empty()) << seen << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log() << seen;
}

TEST_F(LineSetTransferPeer, AttendedTransferAsTransferor)
{
    Sipp far, consulted;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27t-uas-xferor.xml"), "-m", "1"}));
    ASSERT_TRUE(consulted.Start({"-sf", Scenario("LineSet-uas.xml"), "-m", "1"}));
    const int id = Call(far, "bob");
    const int consultation = Call(consulted, "carol");
    ASSERT_EQ(LineAttendedTransfer(name.data(), id, consultation, false, 0), NQSIP::kSuccess);
    ExpectTransferReported(far);
    EXPECT_EQ(LineHangup(name.data(), id, 0, false), NQSIP::kSuccess);
    EXPECT_EQ(LineHangup(name.data(), consultation, 0, false), NQSIP::kSuccess);
    EXPECT_EQ(far.Wait(10000), 0) << far.Log() << seen;
    EXPECT_EQ(consulted.Wait(10000), 0) << consulted.Log() << seen;
}

TEST_F(LineSetTransferPeer, BlindTransferAsTransfereeNotifiesTheTransferor)
{
    Sipp far, carol;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27t-uas-xferee.xml"), "-m", "1"}));
    // carol checks that our INVITE carries the REFER's Referred-By.
    ASSERT_TRUE(carol.Start({"-sf", Scenario("LineSet27t-uas-target.xml"), "-m", "1"}));
    const int id = Call(far, "bob");
    const std::string request = WaitEvent("UNATTENDED_XFER_REQUEST");
    ASSERT_TRUE(Contains(request, "carol@127.0.0.1")) << seen << far.Log();
    // Who asked for the transfer, as the REFER named them.
    EXPECT_TRUE(Contains(request, "&referredby[")) << request;
    EXPECT_TRUE(Contains(request, "far@127.0.0.1")) << request;
    EXPECT_TRUE(Contains(request, "Linphone Two")) << request;
    int fresh = -1;
    ASSERT_EQ(LineReserve(name.data(), &fresh, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    std::string target = "sip:carol@127.0.0.1:" + std::to_string(carol.port);
    ASSERT_EQ(LineAcceptUnattendedTransfer(name.data(), id, fresh, target.data(), &audio.media, 1, nullptr, 0),
              NQSIP::kSuccess);
    const std::string connected = WaitEvent("REMOTE_CONNECT");
    EXPECT_TRUE(Contains(connected, "lineNumber=" + std::to_string(fresh))) << seen << carol.Log();
    // The transferor checked the three NOTIFYs and ends the first call.
    EXPECT_FALSE(WaitEvent("REMOTE_DISCONNECT").empty()) << seen << far.Log();
    EXPECT_EQ(far.Wait(10000), 0) << far.Log() << seen;
    EXPECT_EQ(LineHangup(name.data(), fresh, 0, false), NQSIP::kSuccess);
    EXPECT_EQ(carol.Wait(10000), 0) << carol.Log() << seen;
}

TEST_F(LineSetTransferPeer, CallWithReplaces)
{
    Sipp far;
    ASSERT_TRUE(far.Start({"-sf", Scenario("LineSet27t-uas-replaces.xml"), "-m", "1"}));
    int id = -1;
    ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
    std::string target = "sip:bob@127.0.0.1:" + std::to_string(far.port);
    ASSERT_EQ(LineReplaceCall(name.data(), id, target.data(), target.data(), T("call-a@127.0.0.1"), T("fromtag1"),
                              T("totag1"), nullptr, 0, &audio.media, 1, 0),
              NQSIP::kSuccess);
    ASSERT_FALSE(WaitEvent("REMOTE_CONNECT").empty()) << seen << far.Log() << kamailio.Log();
    EXPECT_EQ(LineHangup(name.data(), id, 0, false), NQSIP::kSuccess);
    EXPECT_EQ(far.Wait(10000), 0) << far.Log() << seen;
}
