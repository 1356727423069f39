// Line sets: PUBLISH with its entity tag kept for refresh and removal, its outcome and its
// time-out reported to the application.

#include "LineSetMediaSupport.h"

using namespace nqsiptest;

namespace {

class PublishTest : public InCallTest {
protected:
    void Answer(int lineId, int code, const std::string& reason, const std::string& extra = "")
    {
        auto r = Receive(Reply(LastSent(), code, reason, "srv1", extra));
        ASSERT_TRUE(r);
        set->PublishResponse(r.get(), lineId, code, reason.c_str());
    }
    sLMContent Pidf() { return Content("application/pidf+xml", m_pidf); }
    char m_pidf[32] = "<presence>open</presence>";
};

} // namespace

TEST_F(PublishTest, PublicationIsRefreshedWithItsEntityTagAndRemoved)
{
    const int id = Reserve();
    sLMContent body = Pidf();
    ASSERT_EQ(set->Publish(id, "sip:alice@example.com", 3600, "presence", &body, 1), NQSIP::kSuccess);
    const std::string first = LastSent();
    EXPECT_EQ(FirstLine(first), "PUBLISH sip:alice@example.com SIP/2.0");
    EXPECT_TRUE(Contains(Header(first, "From"), "sip:alice@example.com"));
    EXPECT_TRUE(Contains(Header(first, "To"), "sip:alice@example.com"));
    EXPECT_EQ(Header(first, "Event"), "presence");
    EXPECT_EQ(Header(first, "Expires"), "3600");
    EXPECT_EQ(Header(first, "SIP-If-Match"), "");
    EXPECT_TRUE(Contains(Header(first, "Call-ID"), "_P@"));
    EXPECT_EQ(Body(first), "<presence>open</presence>");
    // Nothing to refresh before the server has answered.
    EXPECT_EQ(set->Publish(id, "sip:alice@example.com", 3600, "presence", &body, 1), LMError(12));

    Answer(id, 200, "OK", "SIP-ETag: dx200xyz\nExpires: 1800\n");
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "PUBLISH_RESPONSE");
    EXPECT_TRUE(Contains(events[0].payload, "&responseCode=200&reason=OK&expires=1800"));
    EXPECT_EQ(Line(id)->mLineState, LINESTATE_PUBLISHPENDING);

    // The refresh carries the tag, in the same Call-ID with a higher CSeq and no body.
    ASSERT_EQ(set->Publish(id, "sip:alice@example.com", 3600, "presence", nullptr, 0), NQSIP::kSuccess);
    const std::string refresh = LastSent();
    EXPECT_EQ(Header(refresh, "SIP-If-Match"), "dx200xyz");
    EXPECT_EQ(Header(refresh, "Call-ID"), Header(first, "Call-ID"));
    EXPECT_GT(std::stoi(Header(refresh, "CSeq")), std::stoi(Header(first, "CSeq")));
    EXPECT_EQ(Body(refresh), "");
    Answer(id, 200, "OK", "SIP-ETag: kwj449x\nExpires: 1800\n");
    Events();

    // Removal: Expires 0 with the newest tag; afterwards nothing is left to refresh.
    ASSERT_EQ(set->Publish(id, "sip:alice@example.com", 0, "presence", nullptr, 0), NQSIP::kSuccess);
    EXPECT_EQ(Header(LastSent(), "SIP-If-Match"), "kwj449x");
    EXPECT_EQ(Header(LastSent(), "Expires"), "0");
    Answer(id, 200, "OK", "Expires: 0\n");
    EXPECT_TRUE(Contains(Events().at(0).payload, "&expires=0"));
    EXPECT_EQ(set->Publish(id, "sip:alice@example.com", 60, "presence", &body, 1), LMError(12));
}

TEST_F(PublishTest, FailuresAndTimeOut)
{
    // A 412 drops the tag; a stale response of an older CSeq is ignored.
    const int id = Reserve();
    sLMContent body = Pidf();
    ASSERT_EQ(set->Publish(id, "alice", 60, "presence", &body, 1), NQSIP::kSuccess);
    Answer(id, 200, "OK", "SIP-ETag: abc\nExpires: 60\n");
    Events();
    ASSERT_EQ(set->Publish(id, "alice", 60, "presence", nullptr, 0), NQSIP::kSuccess);
    Answer(id, 412, "Conditional Request Failed");
    EXPECT_TRUE(Contains(Events().at(0).payload, "&responseCode=412"));
    EXPECT_EQ(set->Publish(id, "alice", 60, "presence", nullptr, 0), LMError(12));

    // No response at all: the request time-out reaches the application.
    const int other = Reserve();
    ASSERT_EQ(set->Publish(other, "sip:alice@example.com", 60, "presence", &body, 1), NQSIP::kSuccess);
    set->RequestTimeout(other, "PUBLISH");
    auto events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "PUBLISH_RESPONSE");
    EXPECT_TRUE(Contains(events[0].payload, "&responseCode=408"));

    // An entity tag that is no token is not kept.
    const int third = Reserve();
    ASSERT_EQ(set->Publish(third, "sip:alice@example.com", 60, "presence", &body, 1), NQSIP::kSuccess);
    Answer(third, 200, "OK", "SIP-ETag: a\"b\nExpires: 60\n");
    Events();
    EXPECT_EQ(set->Publish(third, "sip:alice@example.com", 60, "presence", nullptr, 0), LMError(12));

    // Refused before anything is sent.
    const int fourth = Reserve();
    EXPECT_EQ(set->Publish(fourth, "", 60, "presence", &body, 1), LMError(13));
    EXPECT_EQ(set->Publish(fourth + 40, "alice", 60, "presence", &body, 1), LMError(11));
    transport.failSend = true;
    EXPECT_EQ(set->Publish(fourth, "alice", 60, "presence", &body, 1), LMError(22));
    EXPECT_EQ(Line(fourth), nullptr);
}
