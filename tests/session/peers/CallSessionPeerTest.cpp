// Calls to a sipp UAS through Kamailio: ringing, answer, hang-ups, refusals, hold and resume, and
// digits. The scenarios check our SDP offer.

#include <fstream>
#include <iterator>

#include "CallSessionPeerSupport.h"

namespace {

using namespace CallSessionTest;
using namespace callsessionpeer;

// The refusing scenario with its status line filled in, written in the core's home.
std::string RefusingScenario(const std::string& dir, int code, const char* reason)
{
    std::ifstream in(Scenario("callsess-refuse.xml"));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string status = "SIP/2.0 " + std::to_string(code) + " " + reason;
    text.replace(text.rfind("STATUS_LINE"), 11, status);
    const std::string path = dir + "/refuse-" + std::to_string(code) + ".xml";
    std::ofstream(path) << text;
    return path;
}

TEST_F(CallSessionPeerTest, RingingEarlyMediaAnswerAndOurHangUp)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-answer.xml")}));
    PlaceCall(sipp.port);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << sipp.Log() << kamailio.Log();
    EXPECT_TRUE(media.Played("Play 5 repeat")) << "ringback on the 180";
    EXPECT_TRUE(call->IsEarlyMediaSet()) << "the 183 with SDP";
    EXPECT_EQ(media.Count("StartSession"), 1);
    EXPECT_EQ(media.Count("UpdateMediaSession"), 1) << "the answer updates the early media";
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Delivered", "Delivered", "Established -1"}));

    ASSERT_TRUE(call->End());
    EXPECT_EQ(call->GetState(), eSS_ENDING);
    ASSERT_TRUE(Drive([] { return false; })) << "the local disconnect";
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(observer.reports.back(), "Ended local");
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(CallSessionPeerTest, HoldResumeAndTheFarEndsReInvites)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-hold.xml")}));
    PlaceCall(sipp.port);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << sipp.Log() << kamailio.Log();
    observer.reports.clear();

    // Our hold: sendonly, accepted recvonly.
    ASSERT_EQ(call->Hold(false, false), 0);
    EXPECT_EQ(call->GetState(), eSS_HOLDING);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_HELD; })) << Seen() << sipp.Log();
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Held"});

    // Our resume: the full offer again, answered sendrecv.
    ASSERT_EQ(call->Unhold(false), 0);
    EXPECT_EQ(call->GetState(), eSS_UNHOLDING);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << sipp.Log();
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Held", "Resumed", "Established -1"}));

    // The far end asks for an offer and answers it in its ACK: the audio follows the answer.
    const int updates = media.Count("UpdateMediaSession");
    observer.reports.clear();
    ASSERT_TRUE(Drive([&] { return media.Count("UpdateMediaSession") > updates; })) << Seen() << sipp.Log();
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Established -1"});

    // The far end holds us: we answer recvonly and stop the audio.
    const int stops = media.Count("EndSession");
    ASSERT_TRUE(Drive([&] { return call->IsHeldByFarEnd(); })) << sipp.Log();
    EXPECT_EQ(media.Count("EndSession"), stops + 1);
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);

    ASSERT_TRUE(call->End());
    ASSERT_TRUE(Drive([] { return false; })) << "the local disconnect";
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(CallSessionPeerTest, DigitsAfterTheAnswerArePacedByTheBusTimers)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-answer.xml")}));
    PlaceCall(sipp.port);
    call->SetRemainingDigitsDialed(L"123");
    call->SetAccessCode(L"45");
    ASSERT_TRUE(Drive([&] { return media.digits.sent.size() == 5 && !call->IsPausing(); },
                      std::chrono::milliseconds(15000)))
        << sipp.Log();
    ASSERT_EQ(media.digits.sent.size(), 5u);
    const auto& at = media.digits.sentAt;
    const auto gap = [&](size_t i) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
    };
    // 250 ms after each digit; 2 s more before the access code. The bus's timer thread counts in
    // 100 ms ticks, so a pause ends within a tick of its length, and a loaded machine adds delay.
    for (size_t i : {1u, 2u, 4u}) {
        EXPECT_GE(gap(i), 250 - 100) << i;
        EXPECT_LE(gap(i), 250 + 500) << i;
    }
    EXPECT_GE(gap(3), 2250 - 100);
    EXPECT_LE(gap(3), 2250 + 1000);

    ASSERT_TRUE(call->End());
    ASSERT_TRUE(Drive([] { return false; }));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(CallSessionPeerTest, FarEndHangsUp)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-hangup.xml")}));
    PlaceCall(sipp.port);
    ASSERT_TRUE(Drive([] { return false; })) << sipp.Log();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Delivered", "Established -1", "Ended remote"}));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(CallSessionPeerTest, CancelBeforeTheAnswer)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-cancel.xml")}));
    PlaceCall(sipp.port);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_RINGING; })) << sipp.Log();
    ASSERT_TRUE(call->End());
    EXPECT_TRUE(Reported("Ended local"));
    // sipp saw the CANCEL and answered it and the INVITE (487); whatever the line reports after
    // that leaves the call without an error tone. The owner removes the call on its end report.
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    Drive([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(media.Played("Play 0") || media.Played("Play 2")) << "no error tone for our own cancel";
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Delivered", "Ended local"}));
}

TEST_F(CallSessionPeerTest, ErrorResponsesFailTheCallWithTheirTones)
{
    struct Row {
        int code;
        const char* reason;
        std::vector<std::string> tones;
        std::vector<std::string> reports;
    } rows[] = {
        {404, "Not Found", {"Play 1"}, {"Failed 45 tone"}},
        {408, "Request Timeout", {}, {"Failed 49 silent", "Ended local"}},
        {480, "Temporarily Unavailable", {"Play 0"}, {"Failed 48 tone"}},
        {486, "Busy Here", {"Play 2"}, {"Failed 52 tone"}},
        {503, "Service Unavailable", {"Play 0"}, {"Failed 47 tone"}},
        {488, "Not Acceptable Here", {"Play 2"}, {"Failed 46 tone"}},
    };
    for (const Row& row : rows) {
        adaptorpeer::Sipp sipp;
        ASSERT_TRUE(sipp.Start({"-sf", RefusingScenario(core.home, row.code, row.reason)})) << sipp.Log();
        media.tones.clear();
        observer.reports.clear();
        PlaceCall(sipp.port);
        // A 408 ends the call (no tone); the others leave it failed with the tone of the code.
        EXPECT_TRUE(Drive([&] { return observer.reports.size() >= row.reports.size(); })) << row.code << sipp.Log();
        EXPECT_EQ(media.tones, row.tones) << row.code;
        EXPECT_EQ(observer.reports, row.reports) << row.code;
        // A 408 leaves no dialog: that call has deleted itself.
        EXPECT_EQ(call == nullptr, row.code == 408) << row.code;
        if (call != nullptr) {
            call->End();
            delete call;
            call = nullptr;
        }
        EXPECT_EQ(sipp.Wait(10000), 0) << row.code << sipp.Log();
    }
}

} // namespace
