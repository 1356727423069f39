// A call session transferring its far end: the REFER through the facade, the NOTIFYs that decide
// the outcome, a failed transfer leaving the call on hold, and a call placed for a transferor whose
// failure leaves the transferor's call running.

#include <string>
#include <vector>

#include "CallSessionTestSupport.h"

using namespace CallSessionTest;

namespace {

// Records the transfer requests as well; `transferResult` is what they answer.
class CTransferFacade : public CRecordingFacade {
public:
    int transferResult = 0;
    int UnattendedTransfer(unsigned int line, Utils::CStringW target) override
    {
        requests.push_back("UnattendedTransfer " + std::to_string(line) + " " + Narrow(target));
        return transferResult;
    }
    int AttendedTransfer(unsigned int line, unsigned int other, bool join) override
    {
        requests.push_back("AttendedTransfer " + std::to_string(line) + " " + std::to_string(other) +
                           (join ? " join" : ""));
        return transferResult;
    }
};

class CallTransferTest : public CallFixture {
protected:
    // An answered outgoing call on its own line with PCMU from 127.0.0.1:4000; records cleared.
    CCountedCall* Active(int line)
    {
        xfacade.nextLine = line;
        auto* call = new CCountedCall(&destroyed, &observer, &xhelper, Utils::CStringW(L"sip:bob@example.com"),
                                      Utils::CStringW(L"Bob"), kQueue, -1, Utils::CStringW(), false);
        call->PrepareMediaCapabilities(Utils::CIPAddress(L"127.0.0.1"), Utils::MEDIA_DIRECTION_SENDRECV, false,
                                       eSessionMediaAudio);
        live.push_back(call);
        call->Start(false, false, false);
        auto answer = FarAudio({0});
        auto connect = Connect(line, answer.get());
        Deliver(call, connect);
        EXPECT_EQ(call->GetState(), eSS_ACTIVE);
        xfacade.requests.clear();
        media.calls.clear();
        observer.reports.clear();
        return call;
    }
    static Msg::CSignalReferNotificationEvent Notify(int line, const wchar_t* state, int status)
    {
        auto event = LineEvent<Msg::CSignalReferNotificationEvent>(line);
        event.package = L"refer";
        event.state = state;
        event.responseCode = status;
        return event;
    }
    bool Sent(const std::string& request) const
    {
        for (const std::string& r : xfacade.requests)
            if (r == request)
                return true;
        return false;
    }

    CTransferFacade xfacade;
    CHelper xhelper{&xfacade, &media};
};

TEST_F(CallTransferTest, NotificationResultsBySubscriptionStateStatusAndKind)
{
    struct Row {
        bool attended;
        const wchar_t* state;
        int status;
        int result;
    } rows[] = {
        // Only the target's final answer settles it: ringing is no success, and a refusal ends the
        // transfer even while the transferee keeps its subscription active.
        {false, L"active", 100, 2},     {false, L"active", 180, 2},  {false, L"pending", 183, 2},
        {true, L"active", 180, 2},      {true, L"active", 200, 0},   {true, L"terminated", 200, 0},
        {false, L"terminated", 202, 0}, {true, L"Terminated;reason=noresource", 200, 0},
        {true, L"terminated", 404, 45}, {true, L"terminated", 406, 46}, {true, L"terminated", 480, 48},
        {true, L"terminated", 486, 3},  {false, L"terminated", 180, 1}, {false, L"terminatedx", 180, 2},
        {false, L"active", 404, 45},    {true, L"active", 486, 3},   {false, L"pending", 603, 1},
        {false, L"active", 600, 3},     {false, L"active", 488, 46}, {false, L"terminated", 0, 1},
    };
    for (const Row& row : rows) {
        CCountedCall* call = Active(1);
        CCountedCall* other = row.attended ? Active(2) : nullptr;
        ASSERT_EQ(row.attended ? call->AttendedTransfer(other, false) : call->UnattendedTransfer(L"sip:carol@x"), 0);
        auto notify = Notify(1, row.state, row.status);
        EXPECT_EQ(call->ProcessReferNotificationEvent(&notify), row.result)
            << (row.attended ? "attended " : "blind ") << row.status << " " << Narrow(row.state);
    }
}

TEST_F(CallTransferTest, BlindTransferEndsTheCallOnTheTargetsAnswer)
{
    CCountedCall* call = Active(1);
    ASSERT_EQ(call->UnattendedTransfer(L"sip:carol@example.com"), 0);
    EXPECT_TRUE(Sent("UnattendedTransfer 1 sip:carol@example.com"));
    EXPECT_EQ(call->GetState(), eSS_TRANSFERRING);
    EXPECT_EQ(call->GetTransferType(), 2);
    EXPECT_EQ(call->UnattendedTransfer(L"sip:dave@example.com"), 58) << "one transfer at a time";
    EXPECT_EQ(call->AttendedTransfer(call, false), 58);
    EXPECT_EQ(call->Hold(false, false), 58);

    auto accepted = LineEvent<Msg::CSignalReferResponseEvent>(1);
    accepted.responseCode = 202;
    Deliver(call, accepted);
    auto trying = Notify(1, L"active", 100);
    Deliver(call, trying);
    EXPECT_EQ(call->GetState(), eSS_TRANSFERRING);
    EXPECT_TRUE(observer.reports.empty());

    // The target ringing is no outcome yet: it may still refuse.
    auto ringing = Notify(1, L"active", 180);
    Deliver(call, ringing);
    EXPECT_EQ(call->GetState(), eSS_TRANSFERRING);
    EXPECT_TRUE(observer.reports.empty());

    auto answered = Notify(1, L"terminated;reason=noresource", 200);
    Deliver(call, answered);
    EXPECT_EQ(destroyed, 1) << "the transferred call deletes itself";
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Transferred 0", "Ended local"}));
    EXPECT_TRUE(Sent("EndSession 1")) << "our leg of the dialog is ended";
    EXPECT_EQ(media.Count("EndSession"), 1) << "the media stops";
}

TEST_F(CallTransferTest, AttendedTransferWaitsForTheFinalStatus)
{
    CCountedCall* call = Active(1);
    CCountedCall* consultation = Active(2);
    ASSERT_EQ(call->AttendedTransfer(consultation, false), 0);
    EXPECT_TRUE(Sent("AttendedTransfer 1 2"));
    EXPECT_EQ(call->GetTransferType(), 1);
    EXPECT_EQ(consultation->GetState(), eSS_ACTIVE) << "the consultation call is left to its owner";

    auto ringing = Notify(1, L"active", 180);
    Deliver(call, ringing);
    EXPECT_EQ(call->GetState(), eSS_TRANSFERRING);
    auto done = Notify(1, L"terminated", 200);
    Deliver(call, done);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(observer.reports, (std::vector<std::string>{"Transferred 0", "Ended local"}));
}

TEST_F(CallTransferTest, RefusedRequestLeavesTheCallUntouched)
{
    CCountedCall* call = Active(1);
    xfacade.transferResult = 53;
    EXPECT_EQ(call->UnattendedTransfer(L"sip:carol@example.com"), 53);
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);
    EXPECT_EQ(call->GetTransferType(), 0);
}

// A failure puts the call on hold: a call that was held stays so; one that was active is held by
// re-INVITE, so the far end hears no more than the user believes.
TEST_F(CallTransferTest, FailedTransferLeavesTheCallOnHold)
{
    struct Row {
        const char* name;
        bool heldBefore;
        bool byReferResponse;
        int status;
        std::string report;
        const wchar_t* state = L"terminated";
    } rows[] = {
        {"held, target busy", true, false, 486, "Transferred 3"},
        {"active, target not found", false, false, 404, "Transferred 45"},
        {"active, REFER refused", false, true, 603, "Transferred 1"},
        {"held, REFER refused", true, true, 405, "Transferred 1"},
        // The transferee keeps its subscription open after the refusal: the outcome is known all the same.
        {"held, not found, subscription active", true, false, 404, "Transferred 45", L"active;expires=60"},
        {"held, busy, subscription pending", true, false, 486, "Transferred 3", L"pending"},
    };
    for (const Row& row : rows) {
        CCountedCall* call = Active(1);
        if (row.heldBefore) {
            call->m_State.SetState(eSS_HELD);
        }
        ASSERT_EQ(call->UnattendedTransfer(L"sip:carol@example.com"), 0);
        if (row.byReferResponse) {
            auto refused = LineEvent<Msg::CSignalReferResponseEvent>(1);
            refused.responseCode = row.status;
            Deliver(call, refused);
        } else {
            auto failed = Notify(1, row.state, row.status);
            failed.reasonPhrase = L"Some Words";
            Deliver(call, failed);
            EXPECT_EQ(call->GetTransferSipStatus(), row.status) << row.name;
            EXPECT_EQ(Narrow(call->GetTransferSipReason()), "Some Words") << row.name;
        }
        ASSERT_EQ(observer.reports.size(), 1u) << row.name;
        EXPECT_EQ(observer.reports[0], row.report) << row.name;
        EXPECT_EQ(destroyed, 0) << row.name;
        EXPECT_EQ(Sent("CallHold 1 sendonly"), !row.heldBefore) << row.name;
        EXPECT_EQ(call->GetState(), row.heldBefore ? eSS_HELD : eSS_HOLDING) << row.name;

        // A late NOTIFY after the outcome changes nothing.
        observer.reports.clear();
        auto late = Notify(1, L"terminated", 200);
        Deliver(call, late);
        EXPECT_TRUE(observer.reports.empty()) << row.name;
        EXPECT_EQ(destroyed, 0) << row.name;
    }
}

// While our REFER waits, the far end's offers are answered as the call stands here: a held call
// keeps our hold (sendonly to sendrecv, inactive to sendonly or inactive, RFC 3264 section 8.4),
// an active one stays active, and the transfer stays pending either way. After a refusal the call
// is held here, a resume offer of the far end still keeps our hold, and our own resume makes it
// active with its media running.
TEST_F(CallTransferTest, OffersWhileTransferringKeepOurHold)
{
    struct Row {
        const char* name;
        bool heldBefore;
        Utils::etMediaDirection offered; // from our side
        const char* answered;
    } rows[] = {
        {"held, far end sends and receives", true, Utils::MEDIA_DIRECTION_SENDRECV, "MediaAccept 1 sendonly"},
        {"held, far end holds too", true, Utils::MEDIA_DIRECTION_RECVONLY, "MediaAccept 1 inactive"},
        {"held, far end inactive", true, Utils::MEDIA_DIRECTION_INACTIVE, "MediaAccept 1 inactive"},
        {"active, far end sends and receives", false, Utils::MEDIA_DIRECTION_SENDRECV, "MediaAccept 1 sendrecv"},
        {"active, far end holds", false, Utils::MEDIA_DIRECTION_RECVONLY, "MediaAccept 1 recvonly"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CCountedCall* call = Active(1);
        if (row.heldBefore)
            call->m_State.SetState(eSS_HELD);
        ASSERT_EQ(call->UnattendedTransfer(L"sip:1999@example.com"), 0);
        xfacade.requests.clear();
        auto offer = FarAudio({0}, L"127.0.0.1", 4000, row.offered);
        auto change = LineEvent<Msg::CSignalRemoteMediaChangeEvent>(1);
        change.AddMediaConnection(offer.get());
        Deliver(call, change);
        EXPECT_EQ(xfacade.requests, std::vector<std::string>{row.answered});
        EXPECT_EQ(call->GetState(), eSS_TRANSFERRING);
    }

    CCountedCall* call = Active(1);
    ASSERT_EQ(call->Hold(false, false), 0);
    auto holding = FarAudio({0}, L"127.0.0.1", 4000, Utils::MEDIA_DIRECTION_SENDONLY);
    auto heldAnswer = LineEvent<Msg::CSignalRemoteMediaOfferEvent>(1);
    heldAnswer.AddMediaConnection(holding.get());
    Deliver(call, heldAnswer);
    ASSERT_EQ(call->GetState(), eSS_HELD);
    ASSERT_EQ(call->UnattendedTransfer(L"sip:1999@example.com"), 0);
    observer.reports.clear();
    auto notFound = Notify(1, L"active;expires=60", 404);
    notFound.reasonPhrase = L"Not Found";
    Deliver(call, notFound);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Transferred 45"});
    EXPECT_EQ(call->GetState(), eSS_HELD);
    EXPECT_EQ(destroyed, 0);
    // The far end resumes without a direction: our hold stands.
    xfacade.requests.clear();
    auto resume = FarAudio({0}, L"127.0.0.1", 4000);
    auto resumed = LineEvent<Msg::CSignalRemoteMediaChangeEvent>(1);
    resumed.AddMediaConnection(resume.get());
    Deliver(call, resumed);
    EXPECT_EQ(xfacade.requests, std::vector<std::string>{"MediaAccept 1 sendonly"});
    EXPECT_EQ(call->GetState(), eSS_HELD);
    // Our resume: sendrecv offered, and its answer makes the call active with media.
    xfacade.requests.clear();
    media.calls.clear();
    ASSERT_EQ(call->Unhold(false), 0);
    EXPECT_EQ(xfacade.requests, std::vector<std::string>{"CallUnhold 1 sendrecv"});
    auto both = FarAudio({0}, L"127.0.0.1", 4000);
    auto resumeAnswer = Connect(1, both.get());
    Deliver(call, resumeAnswer);
    EXPECT_EQ(call->GetState(), eSS_ACTIVE);
    EXPECT_EQ(media.Count("StartSession"), 1) << ::testing::PrintToString(media.calls);
}

// We placed a call for a transferor; when it fails, the transferor's call goes on with its media
// and is neither removed nor deleted, blind or attended.
TEST_F(CallTransferTest, FailedCallToTheTargetKeepsTheTransferorsCall)
{
    for (bool attended : {false, true}) {
        CCountedCall* transferor = Active(1);
        transferor->EndMedia(true);
        auto* target = new CCountedCall(&destroyed, &observer, &xhelper, Utils::CStringW(L"carol@example.com"),
                                        Utils::CStringW(L"Carol"), kQueue, -1, Utils::CStringW(), false);
        live.push_back(target);
        target->SetTransferorSessionInfo(transferor, attended);
        media.calls.clear();
        observer.reports.clear();
        auto busy = Error(target->GetUALineID(), 486);
        Deliver(target, busy);
        EXPECT_EQ(target->GetTransferorSessionInfo(), nullptr);
        EXPECT_EQ(destroyed, 0) << attended;
        EXPECT_GE(media.Count("StartSession"), 1) << attended << ": the transferor's media runs again";
        ASSERT_FALSE(observer.reports.empty());
        EXPECT_EQ(observer.reports[0], "Established 0") << attended;
        EXPECT_EQ(transferor->GetState(), eSS_ACTIVE);
    }
}

} // namespace
