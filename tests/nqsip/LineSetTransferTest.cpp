// Line sets: transfer by REFER as transferor and transferee, the sipfrag NOTIFYs of its progress
// and the new calls placed on the application's behalf.

#include "LineSetMediaSupport.h"
#include "external/nqsip/Source/Utilities/Platform.h"

using namespace nqsiptest;

namespace {

uint32_t LMError(int code) { return LMErrorWord(code); }

sLMContent Fragment(const char* type, const char* text)
{
    sLMContent c{};
    std::snprintf(c.contentType, sizeof c.contentType, "%s", type);
    c.data = const_cast<char*>(text);
    c.length = (int32_t)std::strlen(text);
    return c;
}

class TransferTest : public InCallTest {
protected:
    // The call's line as a transferee that accepted a REFER the given seconds ago.
    int AcceptedTransferee(int secondsAgo)
    {
        const int id = ConnectIncoming();
        CSessionContext* line = Line(id);
        line->mLineState = LINESTATE_INBOUNDTRANSFER;
        line->mTransferState = 2;
        line->mReferState = 6;
        line->mAcceptanceTime = (int32_t)GetAbsoluteTime() - secondsAgo;
        return id;
    }
    std::string LastMethod(const std::string& method)
    {
        for (auto it = transport.sent.rbegin(); it != transport.sent.rend(); ++it)
            if (FirstLine(it->text).rfind(method + " ", 0) == 0)
                return it->text;
        return "";
    }
};

TEST_F(TransferTest, NotifyForReferStatesAndExpiry)
{
    struct Case {
        const char* state;
        const char* reason;
        int expires;
        int acceptedAgo;
        const char* header;
        int referState;
        int lineState;
    } cases[] = {
        {"active", nullptr, 3600, 10, "active;expires=3590", 7, LINESTATE_INBOUNDTRANSFER},
        {"pending", nullptr, 3600, 0, "pending;expires=3600", 7, LINESTATE_INBOUNDTRANSFER},
        {"unknown", nullptr, 60, 0, "active;expires=60", 7, LINESTATE_INBOUNDTRANSFER},
        // An end already in the past still tells the peer one second.
        {"active", nullptr, 60, 100, "active;expires=1", 7, LINESTATE_INBOUNDTRANSFER},
        {"terminated", nullptr, 60, 0, "terminated;reason=noresource", 0, LINESTATE_CONNECTED},
        {"terminated", "rejected", 60, 0, "terminated;reason=rejected", 0, LINESTATE_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TearDown();
        SetUp();
        const int id = AcceptedTransferee(c.acceptedAgo);
        sLMContent frag = Fragment("message/sipfrag", "SIP/2.0 180 Ringing");
        ASSERT_EQ(set->NotifyForRefer(id, c.state, c.reason, c.expires, &frag, 1), NQSIP::kSuccess);
        const std::string notify = LastSent();
        EXPECT_EQ(FirstLine(notify), "NOTIFY sip:bob@10.0.0.9:5060 SIP/2.0");
        EXPECT_EQ(Header(notify, "Event"), "refer");
        EXPECT_EQ(Header(notify, "Subscription-State"), c.header);
        EXPECT_EQ(Header(notify, "Content-Type"), "message/sipfrag");
        EXPECT_EQ(Body(notify), "SIP/2.0 180 Ringing");
        EXPECT_EQ(Header(notify, "Call-ID"), "call-1@10.0.0.9");
        EXPECT_EQ(Param(Header(notify, "From"), "tag"), tag);
        EXPECT_EQ(Param(Header(notify, "To"), "tag"), "bob1");
        EXPECT_EQ(Header(notify, "Expires"), c.referState == 0 ? "0" : "");
        EXPECT_EQ(Line(id)->mReferState, c.referState);
        EXPECT_EQ(Line(id)->mLineState, c.lineState);
    }
}

TEST_F(TransferTest, NotifyForReferBodiesAndRefusals)
{
    const int id = AcceptedTransferee(0);
    sLMContent two[] = {Fragment("message/sipfrag", "SIP/2.0 100 Trying"), Fragment("text/plain", "x")};
    ASSERT_EQ(set->NotifyForRefer(id, "active", nullptr, 60, two, 2), NQSIP::kSuccess);
    EXPECT_TRUE(Contains(Header(LastSent(), "Content-Type"), "multipart/mixed"));
    EXPECT_TRUE(Contains(Header(LastSent(), "Content-Type"), "z5x02y7f"));
    // A further report moves the CSeq on and may carry no body.
    const int cseq = std::stoi(Header(LastSent(), "CSeq"));
    ASSERT_EQ(set->NotifyForRefer(id, "active", nullptr, 60, nullptr, 0), NQSIP::kSuccess);
    EXPECT_EQ(std::stoi(Header(LastSent(), "CSeq")), cseq + 1);
    EXPECT_EQ(Body(LastSent()), "");

    EXPECT_EQ(set->NotifyForRefer(id + 50, "active", nullptr, 60, nullptr, 0), LMError(11));
    Line(id)->mReferState = 5;
    EXPECT_EQ(set->NotifyForRefer(id, "active", nullptr, 60, nullptr, 0), LMError(12));
    Line(id)->mReferState = 7;
    Line(id)->mLineState = LINESTATE_CONNECTED;
    EXPECT_EQ(set->NotifyForRefer(id, "active", nullptr, 60, nullptr, 0), LMError(12));
    // A NOTIFY that cannot be sent ends the line.
    Line(id)->mLineState = LINESTATE_INBOUNDTRANSFER;
    transport.failMethod = "NOTIFY";
    EXPECT_EQ(set->NotifyForRefer(id, "terminated", nullptr, 0, nullptr, 0), LMError(22));
    EXPECT_EQ(Line(id), nullptr);
}

} // namespace
