// Mid-call control against a sipp UAS through Kamailio: a hold that the far end refuses with 491
// and the line sends again, held inactive as in telecommuter mode; video added, asked for a full
// picture by the far end's INFO, removed, and given up when the far end keeps it on hold.

#include "CallSessionPeerSupport.h"

namespace {

using namespace CallSessionTest;
using namespace callsessionpeer;

TEST_F(CallSessionPeerTest, HoldRefusedWith491IsSentAgainAndTheCallStaysUsable)
{
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-hold-491.xml")}));
    PlaceCall(sipp.port);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << sipp.Log() << kamailio.Log();
    observer.reports.clear();

    // Inactive, as the telecommuter's calls are held; the 491 leaves the hold waiting for the retry.
    ASSERT_EQ(call->Hold(false, true), 0);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_HELD; }, std::chrono::milliseconds(15000)))
        << Seen() << sipp.Log();
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Held"});

    ASSERT_EQ(call->Unhold(false), 0);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << Seen() << sipp.Log();
    EXPECT_TRUE(Reported("Resumed"));

    ASSERT_TRUE(call->End());
    ASSERT_TRUE(Drive([] { return false; }));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(CallSessionPeerTest, VideoAddedFastUpdateRemovedAndHeldVideoGivenUp)
{
    media.withVideo = true;
    adaptorpeer::Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", Scenario("callsess-video.xml")}));
    PlaceCall(sipp.port);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << sipp.Log() << kamailio.Log();
    const auto hasVideo = [&] { return (call->GetConnectionMediaTypes() & Utils::MEDIA_TYPE_VIDEO) != 0; };

    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(call->GetState(), eSS_ADDING_VIDEO);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE && hasVideo(); })) << Seen() << sipp.Log();

    // The far end's RFC 5168 fast update reaches the video manager.
    ASSERT_TRUE(Drive([&] { return media.video.keyFrames == 1; })) << Seen() << sipp.Log();

    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_STOP, Utils::MEDIA_TYPE_VIDEO));
    EXPECT_EQ(call->GetState(), eSS_REMOVING_VIDEO);
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << Seen() << sipp.Log();
    EXPECT_FALSE(hasVideo());

    // Offered again, the video is held by the far end: five seconds later it is given up.
    ASSERT_TRUE(call->ApplyMediaAction(Msg::eMEDIA_ACTION_START, Utils::MEDIA_TYPE_VIDEO));
    ASSERT_TRUE(Drive([&] { return call->GetState() == eSS_ACTIVE; })) << Seen() << sipp.Log();
    const auto answered = std::chrono::steady_clock::now();
    observer.reports.clear();
    ASSERT_TRUE(Drive([&] { return Reported("Established -1"); }, std::chrono::milliseconds(9000)))
        << Seen() << sipp.Log();
    const auto waited = std::chrono::steady_clock::now() - answered;
    EXPECT_GE(waited, std::chrono::milliseconds(4800));
    EXPECT_EQ(call->GetConnectionMediaTypes(), Utils::MEDIA_TYPE_AUDIO);

    ASSERT_TRUE(call->End());
    ASSERT_TRUE(Drive([] { return false; }));
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

} // namespace
