#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AdaptorSippSession.h"
#include "message/catalogue/Calls.h"

namespace {

using namespace adaptorpeer;

class AdaptorTransferPeerTest : public AdaptorSippSession {
protected:
    int Call(const Sipp& sipp, unsigned short mediaPort) { return CallSipp(sipp.port, mediaPort); }

    void End(int line)
    {
        size_t mark = facade.EventCount();
        ASSERT_EQ(adaptor->EndSession(static_cast<unsigned int>(line), false), 0);
        ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, mark), 0);
    }
};

// We transfer the far end: the REFER names the target, its answer and the far end's sipfrag
// NOTIFYs about the new call are reported on the call's line.
TEST_F(AdaptorTransferPeerTest, UnattendedTransferReportsReferAnswerAndProgress)
{
    Sipp sipp;
    ASSERT_TRUE(sipp.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/xfer-transferee.xml"}));
    const int line = Call(sipp, 40010);
    ASSERT_GE(line, 0) << sipp.Log();

    size_t mark = facade.EventCount();
    ASSERT_EQ(adaptor->UnattendedTransfer(static_cast<unsigned int>(line), Utils::CStringW(L"sip:carol@127.0.0.1")), 0);
    int answered = facade.WaitFor(Msg::CSignalReferResponseEvent::kMessageType, mark);
    ASSERT_GE(answered, 0) << sipp.Log();
    auto answer = facade.Kept<Msg::CSignalReferResponseEvent>(answered);
    EXPECT_EQ(answer->responseCode, 202);
    EXPECT_EQ(answer->lineId, line);

    int trying = facade.WaitFor(Msg::CSignalReferNotificationEvent::kMessageType, mark);
    ASSERT_GE(trying, 0) << sipp.Log();
    auto first = facade.Kept<Msg::CSignalReferNotificationEvent>(trying);
    EXPECT_EQ(first->lineId, line);
    EXPECT_EQ(first->responseCode, 100);
    EXPECT_EQ(S(first->package), L"refer");
    int done = facade.WaitFor(Msg::CSignalReferNotificationEvent::kMessageType, static_cast<size_t>(trying) + 1);
    ASSERT_GE(done, 0) << sipp.Log();
    auto second = facade.Kept<Msg::CSignalReferNotificationEvent>(done);
    EXPECT_EQ(second->responseCode, 200);
    EXPECT_EQ(S(second->state), L"terminated");

    End(line);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

// We transfer the far end of one call to the party of the other: the REFER carries Replaces with
// the other call's dialog (sipp checks it) and its progress is reported as for a blind transfer.
TEST_F(AdaptorTransferPeerTest, AttendedTransferReplacesTheOtherCall)
{
    Sipp transferee;
    ASSERT_TRUE(transferee.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/xfer-attended.xml"}));
    Sipp target;
    ASSERT_TRUE(target.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas.xml"}));
    const int line = Call(transferee, 40014);
    ASSERT_GE(line, 0) << transferee.Log();
    const int consultation = Call(target, 40016);
    ASSERT_GE(consultation, 0) << target.Log();

    size_t mark = facade.EventCount();
    ASSERT_EQ(adaptor->AttendedTransfer(static_cast<unsigned int>(line), static_cast<unsigned int>(consultation), false),
              0);
    int answered = facade.WaitFor(Msg::CSignalReferResponseEvent::kMessageType, mark);
    ASSERT_GE(answered, 0) << transferee.Log();
    EXPECT_EQ(facade.Kept<Msg::CSignalReferResponseEvent>(answered)->responseCode, 202);
    EXPECT_EQ(facade.Kept<Msg::CSignalReferResponseEvent>(answered)->lineId, line);
    int trying = facade.WaitFor(Msg::CSignalReferNotificationEvent::kMessageType, mark);
    ASSERT_GE(trying, 0) << transferee.Log();
    int done = facade.WaitFor(Msg::CSignalReferNotificationEvent::kMessageType, static_cast<size_t>(trying) + 1);
    ASSERT_GE(done, 0) << transferee.Log();
    EXPECT_EQ(facade.Kept<Msg::CSignalReferNotificationEvent>(done)->responseCode, 200);
    EXPECT_EQ(facade.Kept<Msg::CSignalReferNotificationEvent>(done)->lineId, line);

    End(line);
    End(consultation);
    EXPECT_EQ(transferee.Wait(10000), 0) << transferee.Log();
    EXPECT_EQ(target.Wait(10000), 0) << target.Log();
}

} // namespace

namespace {

// The far end transfers us: its REFER is reported as an unattended transfer request, accepting it
// places the new call to the target, the transferor learns the outcome from the NOTIFYs it checks,
// and its BYE ends the old call.
TEST_F(AdaptorTransferPeerTest, ReferReceivedReportedAndAccepted)
{
    Sipp carol;
    ASSERT_TRUE(carol.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uas.xml"}));
    const std::string target = "sip:carol@127.0.0.1:" + std::to_string(carol.port);
    Sipp transferor;
    size_t mark = facade.EventCount();
    ASSERT_TRUE(transferor.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/xfer-transferor.xml", "-key", "target",
                                  target, "-s", "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
    int incoming = facade.WaitFor(Msg::CSignalIncomingCallEvent::kMessageType, mark);
    ASSERT_GE(incoming, 0) << transferor.Log() << kamailio.Log();
    const unsigned int line = static_cast<unsigned int>(facade.EventAt(static_cast<size_t>(incoming)).lineId);
    auto audio = AudioAt(40012);
    CMediaConnectionList media;
    media.Add(audio.get());
    ASSERT_EQ(adaptor->AnswerCallSession(line, -1, media, false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalRemoteConnectAckEvent::kMessageType, mark), 0) << transferor.Log();

    int referred = facade.WaitFor(Msg::CSignalInboundUnattendedXferRequestEvent::kMessageType, mark);
    ASSERT_GE(referred, 0) << transferor.Log();
    auto request = facade.Kept<Msg::CSignalInboundUnattendedXferRequestEvent>(referred);
    EXPECT_EQ(request->lineId, static_cast<int>(line));
    // The target is whole, port included; other addresses are reduced to user and host.
    EXPECT_EQ(S(request->referTo.url), std::wstring(target.begin(), target.end()));
    EXPECT_NE(S(request->from.url).find(L"sipp@127.0.0.1"), std::wstring::npos) << S(request->from.url);

    const int newLine = adaptor->StartSession(false);
    ASSERT_GE(newLine, 0);
    size_t placed = facade.EventCount();
    // The target as reported reaches carol on her own port.
    ASSERT_EQ(adaptor->AcceptUnattendedTransfer(request->referTo.url, static_cast<unsigned int>(newLine), line, -1,
                                                media),
              newLine);
    int connected = facade.WaitFor(Msg::CSignalRemoteConnectEvent::kMessageType, placed);
    ASSERT_GE(connected, 0) << carol.Log();
    EXPECT_EQ(facade.EventAt(static_cast<size_t>(connected)).lineId, newLine);
    int released = facade.WaitFor(Msg::CSignalRemoteDisconnectEvent::kMessageType, placed);
    ASSERT_GE(released, 0) << transferor.Log();
    EXPECT_EQ(facade.EventAt(static_cast<size_t>(released)).lineId, static_cast<int>(line));
    EXPECT_EQ(transferor.Wait(10000), 0) << transferor.Log();

    size_t ending = facade.EventCount();
    ASSERT_EQ(adaptor->EndSession(static_cast<unsigned int>(newLine), false), 0);
    ASSERT_GE(facade.WaitFor(Msg::CSignalLocalDisconnectEvent::kMessageType, ending), 0) << carol.Log();
    EXPECT_EQ(carol.Wait(10000), 0) << carol.Log();
}

} // namespace

namespace {

// The far end transfers us to a party whose dialog we must replace: reported as an attended
// transfer request with the Replaces data, and accepting it sends the INVITE with Replaces
// (the target's sipp checks it) while the transferor's sipp checks the progress NOTIFYs.
TEST_F(AdaptorTransferPeerTest, ReferWithReplacesReportedAndAccepted)
{
    Sipp carol;
    ASSERT_TRUE(carol.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/xfer-replaced-uas.xml"}));
    const std::string target = "sip:carol@127.0.0.1:" + std::to_string(carol.port);
    Sipp transferor;
    size_t mark = facade.EventCount();
    ASSERT_TRUE(transferor.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/xfer-attended-transferor.xml", "-key",
                                  "target", target, "-s", "alice", "127.0.0.1:" + std::to_string(kamailio.port)}));
    int incoming = facade.WaitFor(Msg::CSignalIncomingCallEvent::kMessageType, mark);
    ASSERT_GE(incoming, 0) << transferor.Log() << kamailio.Log();
    const unsigned int line = static_cast<unsigned int>(facade.EventAt(static_cast<size_t>(incoming)).lineId);
    auto audio = AudioAt(40018);
    CMediaConnectionList media;
    media.Add(audio.get());
    ASSERT_EQ(adaptor->AnswerCallSession(line, -1, media, false), 0);

    int referred = facade.WaitFor(Msg::CSignalInboundAttendedXferRequestEvent::kMessageType, mark);
    ASSERT_GE(referred, 0) << transferor.Log();
    auto request = facade.Kept<Msg::CSignalInboundAttendedXferRequestEvent>(referred);
    EXPECT_EQ(request->lineId, static_cast<int>(line));
    EXPECT_EQ(S(request->referTo.url), std::wstring(target.begin(), target.end()));
    EXPECT_FALSE(S(request->replacesData).empty());

    const int newLine = adaptor->StartSession(false);
    ASSERT_GE(newLine, 0);
    size_t placed = facade.EventCount();
    ASSERT_EQ(adaptor->AcceptAttendedTransfer(request->referTo.url, static_cast<unsigned int>(newLine), line,
                                              request->replacesData, -1, media),
              newLine);
    int connected = facade.WaitFor(Msg::CSignalRemoteConnectEvent::kMessageType, placed);
    ASSERT_GE(connected, 0) << carol.Log();
    EXPECT_EQ(facade.EventAt(static_cast<size_t>(connected)).lineId, newLine);
    ASSERT_GE(facade.WaitFor(Msg::CSignalRemoteDisconnectEvent::kMessageType, placed), 0) << transferor.Log();
    EXPECT_EQ(transferor.Wait(10000), 0) << transferor.Log();
    End(newLine);
    EXPECT_EQ(carol.Wait(10000), 0) << carol.Log();
}

} // namespace
