// What the session manager makes of its sessions' reports and of the core's status events: the
// events posted with their fields, the session list afterwards, the pending transfer answered, the
// secure-media retry, the call-session list.

#include <functional>

#include "SessionTestSupport.h"
#include "manager/session/RemoteSessionManager.h"

using namespace SessionTest;

namespace {

class SessionReports : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eSipDomain, L"example.com"), 0);
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eSipUserAccount,
                                                                           L"sip:alice@example.com"),
                  0);
        ASSERT_TRUE(manager->Start(false));
        Settled<Msg::CBaseMessage>();
        collector->Clear();
    }
    std::vector<int> SessionEventTypes()
    {
        std::vector<int> types;
        for (const Msg::CBaseMessage& message : Settled<Msg::CBaseMessage>())
            if (message.messageCategory == Msg::ctSESSION)
                types.push_back(message.messageType);
        return types;
    }
    Control::CSessionManager& Observer() { return *manager; }
};

TEST_F(SessionReports, EachReportPostsItsEventsAndLeavesTheListAsItSays)
{
    struct Row {
        const char* report;
        std::function<void(CFakeCall&)> prepare;
        std::function<void(Control::CSessionManager&, CFakeCall&)> run;
        std::vector<int> events;
        int listedAfter;
        std::function<void(RuntimeTest::CBusCollector&, CFakeCall&)> check;
    };
    const std::vector<Row> rows = {
        {"established", [](CFakeCall& c) { c.SetMedia(Utils::MEDIA_TYPE_AUDIO_VIDEO); },
         [](auto& m, CFakeCall& c) { m.SessionEstablished(c, 1); }, {43}, 1,
         [](RuntimeTest::CBusCollector& t, CFakeCall& c) {
             const auto e = t.Of<Msg::CEstablishedEvent>().at(0);
             EXPECT_EQ(e.connectionId, c.GetSessionID());
             EXPECT_EQ(e.lineId, 0) << "the line appearance less one";
             EXPECT_TRUE(e.mediaType == L"video");
             EXPECT_EQ(c.GetLineAppearanceId(), 1);
         }},
        {"failed", nullptr, [](auto& m, CFakeCall& c) { m.SessionFailed(c, static_cast<eReturnCode>(48), false); },
         {44}, 1,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) { EXPECT_EQ(t.Of<Msg::CFailedEvent>().at(0).errorCode, 48); }},
        {"failed while joining a bridge",
         [](CFakeCall& c) {
             c.SetStateQuietly(eSS_JOINING);
             c.AddSessionProperty({L"sipJoinType", L"bridge"});
         },
         [](auto& m, CFakeCall& c) { m.SessionFailed(c, static_cast<eReturnCode>(48), false); }, {59}, 0,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) {
             const auto e = t.Of<Msg::CJoinFailedEvent>().at(0);
             EXPECT_EQ(static_cast<int>(e.joinType), 0);
             EXPECT_EQ(e.errorCode, 48);
         }},
        {"failed while joining, no join type", [](CFakeCall& c) { c.SetStateQuietly(eSS_JOINING); },
         [](auto& m, CFakeCall& c) { m.SessionFailed(c, static_cast<eReturnCode>(1), false); }, {59}, 0,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) {
             EXPECT_EQ(static_cast<int>(t.Of<Msg::CJoinFailedEvent>().at(0).joinType), -1);
         }},
        {"delivered", [](CFakeCall& c) { c.SetDestination(L"sip:2001@example.com"); c.SetPrivacyId(true); },
         [](auto& m, CFakeCall& c) { m.SessionDelivered(c); }, {42}, 1,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) {
             const auto e = t.Of<Msg::CDeliveredEvent>().at(0);
             EXPECT_TRUE(e.remoteAddress == L"sip:2001@example.com");
             EXPECT_TRUE(e.IsPrivacyIdSet);
         }},
        {"updated: an IPv4 domain becomes the SIP domain",
         [](CFakeCall& c) {
             c.SetDestination(L"sip:2001@10.1.2.3");
             c.AddSessionProperty({L"isfocus", L"on"});
         },
         [](auto& m, CFakeCall& c) { m.SessionUpdated(c); }, {50}, 1,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) {
             const auto e = t.Of<Msg::CSessionUpdatedEvent>().at(0);
             EXPECT_TRUE(e.remoteAddress == L"2001@example.com") << RuntimeTest::Narrow(e.remoteAddress);
             ASSERT_EQ(e.propertyList.GetSize(), 1u);
             EXPECT_TRUE(e.propertyList[0].name == L"isfocus");
             EXPECT_FALSE(e.hasConferenceId);
         }},
        {"held", nullptr, [](auto& m, CFakeCall& c) { m.SessionHeld(c); }, {67}, 1, nullptr},
        {"resumed", nullptr, [](auto& m, CFakeCall& c) { m.SessionResumed(c); }, {71}, 1, nullptr},
        {"ended", [](CFakeCall& c) { c.SetStateQuietly(eSS_INCOMING_RINGING); },
         [](auto& m, CFakeCall& c) { m.SessionEnded(c, false); }, {62}, 0,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) { EXPECT_TRUE(t.Of<Msg::CSessionEndedEvent>().at(0).missed); }},
        {"ended after being answered elsewhere",
         [](CFakeCall& c) {
             c.SetStateQuietly(eSS_INCOMING_RINGING);
             c.SetAnsweredRemotely(true);
         },
         [](auto& m, CFakeCall& c) { m.SessionEnded(c, false); }, {62}, 0,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) { EXPECT_FALSE(t.Of<Msg::CSessionEndedEvent>().at(0).missed); }},
        {"removed", nullptr, [](auto& m, CFakeCall& c) { m.SessionRemoved(c); }, {}, 0, nullptr},
        {"incoming info", nullptr, [](auto& m, CFakeCall& c) { m.IncomingInfo(c, L"<x/>"); }, {}, 1, nullptr},
        {"message failed", nullptr, [](auto& m, CFakeCall& c) { m.MessageFailed(c, 10000); }, {80}, 1,
         [](RuntimeTest::CBusCollector& t, CFakeCall&) {
             EXPECT_EQ(t.Of<Msg::CIMMessageFailedEvent>().at(0).errorCode, 10000);
         }},
        {"participant failed", nullptr,
         [](auto& m, CFakeCall& c) {
             Control::CConferenceParticipant participant;
             m.ConferenceParticipantFailed(participant, static_cast<eReturnCode>(3)); // no session: nothing
             participant.m_pSession = &c;
             m.ConferenceParticipantFailed(participant, static_cast<eReturnCode>(3));
         },
         {640}, 1, nullptr},
        {"feature result without a feature", nullptr,
         [](auto& m, CFakeCall& c) { m.FeatureInvocationResult(c, L"call-park", L"on", eRC_SUCCESS); }, {}, 1,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.report);
        collector->Clear();
        auto* call = AddCall(eSS_ACTIVE, 3);
        std::unique_ptr<CFakeCall> owned; // a call taken out of the list is no longer the list's
        if (row.prepare)
            row.prepare(*call);
        row.run(*manager, *call);
        EXPECT_EQ(SessionEventTypes(), row.events);
        EXPECT_EQ(list.GetNumBasicCallSessions(), row.listedAfter);
        if (row.check)
            row.check(*collector, *call);
        if (row.listedAfter == 0)
            owned.reset(call);
        list.RemoveAll();
    }
}

TEST_F(SessionReports, TheLastCallOfTheLineEndingPostsOneIdleEvent)
{
    CFakeCall* first = AddCall(eSS_ACTIVE, 1);
    CFakeCall* second = AddCall(eSS_HELD, 2);
    CLineFacade otherLine;
    AddCall(eSS_ACTIVE, 3, &otherLine); // another line's call does not keep this line busy
    manager->SetOnCall(true);

    manager->SessionEnded(*first, true);
    delete first;
    EXPECT_EQ(SessionEventTypes(), (std::vector<int>{62}));
    collector->Clear();
    manager->SessionEnded(*second, true);
    delete second;
    EXPECT_EQ(SessionEventTypes(), (std::vector<int>{62, 38}));
    const auto idle = Settled<Msg::CCallStateIdleEvent>();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].targetId, kManagerId);
    EXPECT_FALSE(manager->IsOnCall());
}

TEST_F(SessionReports, APendingTransferIsAnsweredByTheTransferReport)
{
    CFakeCall* transferred = AddCall(eSS_TRANSFERRING, 1);
    CFakeCall* consultation = AddCall(eSS_HELD, 2);
    const int transferredId = transferred->GetSessionID();
    const int consultationId = consultation->GetSessionID();

    manager->SessionTransferred(*transferred, eRC_SUCCESS); // nothing pending: nothing answered
    EXPECT_TRUE(Settled<Msg::CTransferSessionResponse>().empty());

    Msg::CTransferSessionRequest request;
    request.sourceQueueId = collector->QueueId();
    request.requestId = 91;
    request.clientId = 4;
    request.connectionId = transferredId;
    request.transferTargetConnectionId = consultationId;
    request.hasTransferTargetConnectionId = true;
    request.displayTransferStatus = false;
    manager->AddPendingRequest(request);
    ASSERT_EQ(manager->GetPendingRequestCount(), 1);
    collector->Clear();

    manager->SessionTransferred(*transferred, eRC_SUCCESS);
    const auto responses = WaitFor<Msg::CTransferSessionResponse>(1);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].requestId, 91);
    EXPECT_EQ(responses[0].clientId, 4);
    EXPECT_EQ(responses[0].statusCode, 0);
    EXPECT_EQ(responses[0].connectionId, transferredId);
    EXPECT_FALSE(responses[0].displayTransferStatus);
    EXPECT_EQ(manager->GetPendingRequestCount(), 0);
    EXPECT_FALSE(list.HasCallSessions()) << "both calls are out of the list";
    EXPECT_EQ(Settled<Msg::CSessionEndedEvent>().size(), 2u);
    EXPECT_EQ(Settled<Msg::CCallStateIdleEvent>().size(), 1u);
    delete transferred;
}

TEST_F(SessionReports, TheSecureMediaRetryHappensOnlyWhenUnencryptedMediaIsAllowed)
{
    CFakeCall* call = AddCall(eSS_STARTING, 1);
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eMediaEncryptionParameters, L"1"), 0);
    EXPECT_EQ(manager->SessionHandleSRTPFailure(*call, eSS_STARTING), 1);
    EXPECT_EQ(call->restarts, 0);

    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eMediaEncryptionParameters, L"1,9"), 0);
    EXPECT_EQ(manager->SessionHandleSRTPFailure(*call, eSS_STARTING), 0);
    EXPECT_EQ(call->redone, std::vector<std::string>{"Start true,false,false"}) << "with a line reservation";
}

// A bridged call taken over here and refused for its secure media is set up again on the same
// dialog: joined again while it was joining, answered again while it was starting, the Call-ID and
// the tags taken by the dialog's direction; without its bridged appearance a join is not retried.
TEST_F(SessionReports, TheSecureMediaRetryOfABridgedCallRepeatsItsDialog)
{
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eMediaEncryptionParameters, L"1,9"), 0);
    Control::CRemoteSessionManager remotes(kManagerId);
    manager->SetRemoteSessionManager(&remotes);
    struct Row {
        const char* what;
        int direction; // -1: no bridged appearance
        etSessionState state;
        int joinResult;
        int answerResult;
        int result;
        std::vector<std::string> redone;
    } rows[] = {
        {"joining, we initiated", 1, eSS_JOINING, 4, 0, 0, {"Join call-7 ltag rtag"}},
        {"joining, we received", 2, eSS_JOINING, 4, 0, 0, {"Join call-7 rtag ltag"}},
        {"joining, the join fails", 2, eSS_JOINING, -1, 0, 1, {"Join call-7 rtag ltag"}},
        {"joining without an appearance", -1, eSS_JOINING, 4, 0, 1, {}},
        {"starting, we received", 2, eSS_STARTING, 4, 0, 0, {"Answer call-7 rtag ltag"}},
        {"starting, the answer fails", 1, eSS_STARTING, 4, 1, 1, {"Answer call-7 ltag rtag"}},
        {"starting without an appearance", -1, eSS_STARTING, 4, 0, 0, {"Start true,false,false"}},
        {"any other state", 1, eSS_RINGING, 4, 0, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CFakeCall* call = AddCall(row.state, 1);
        call->joinResult = row.joinResult;
        call->answerResult = row.answerResult;
        if (row.direction >= 0) {
            SipEvents::CDialogInfo dialog;
            dialog.m_sId = L"d-7";
            dialog.m_sCallId = L"call-7";
            dialog.m_sLocalTag = L"ltag";
            dialog.m_sRemoteTag = L"rtag";
            dialog.m_nDirection = row.direction;
            Control::CRemoteSession remote(dialog);
            remote.SetID(call->GetSessionID());
            ASSERT_TRUE(remotes.AddSession(remote));
        }
        EXPECT_EQ(manager->SessionHandleSRTPFailure(*call, row.state), row.result);
        EXPECT_EQ(call->redone, row.redone);
        remotes.RemoveSession(call->GetSessionID());
    }
    manager->SetRemoteSessionManager(nullptr);
}

TEST_F(SessionReports, CapabilitiesKeepTheLocalAppearancesLoadTheDialPlanAndTheNumberFormats)
{
    Msg::CCapabilitiesUpdatedEvent capabilities;
    for (const wchar_t* owner : {L"", L"alice@example.com", L"bob@example.com"}) {
        Msg::CLineAppearance appearance;
        appearance.id = static_cast<int>(capabilities.lineAppearance.GetSize()) + 1;
        appearance.owner = owner;
        capabilities.lineAppearance.Add(appearance);
    }
    capabilities.dialPlan.Add(L"[2-9]xxx");
    Msg::CNumberFormatRule rule;
    rule.extLength = 5;
    rule.intraLocation = L"x-xxxx";
    capabilities.listOfNumberFormatRules.Add(rule);
    manager->OnMessageReceived(&capabilities);

    ASSERT_EQ(manager->GetLineAppearances().GetSize(), 2u);
    EXPECT_EQ(manager->GetLineAppearances()[1].id, 2);
    EXPECT_TRUE(manager->GetDialPlanManager().IsDialPlanLoaded());
    EXPECT_TRUE(Control::CNumberFormatTable::Instance().ApplyFormattingRule(L"12345") == L"1-2345");

    Msg::CCapabilitiesUpdatedEvent empty; // no appearances: the local list stays
    manager->OnMessageReceived(&empty);
    EXPECT_EQ(manager->GetLineAppearances().GetSize(), 2u);
}

TEST_F(SessionReports, LoginAndRegistrationStatusReachTheManager)
{
    struct Row {
        bool registered;
        bool inactive;
        int state;
    };
    for (const Row& row : {Row{true, false, 5}, Row{true, true, 6}, Row{false, true, 0}}) {
        Msg::CLoginStatusEvent login;
        login.registered = row.registered;
        login.inactive = row.inactive;
        manager->OnMessageReceived(&login);
        EXPECT_EQ(manager->GetLoginState(), row.state);
    }
    Msg::CRegistrationStateChangeEvent registration;
    registration.state = static_cast<Msg::etREGISTRATION_STATE>(1);
    manager->OnMessageReceived(&registration);
    EXPECT_TRUE(manager->IsRegistrationInactive());
    registration.state = static_cast<Msg::etREGISTRATION_STATE>(0);
    manager->OnMessageReceived(&registration);
    EXPECT_FALSE(manager->IsRegistrationInactive());
}

TEST_F(SessionReports, ATransportFailurePreservesActiveCallsAndEndsTheOthers)
{
    CLineFacade otherLine;
    CFakeCall* active = AddCall(eSS_ACTIVE, 1);
    AddCall(eSS_HELD, 2);
    AddCall(eSS_RINGING, 3);
    CFakeCall* foreign = AddCall(eSS_RINGING, 4, &otherLine);
    CFakeConference* conference = AddConference(eSS_ACTIVE, 5);

    Msg::CSignalNetworkErrorEvent elsewhere;
    elsewhere.targetId = kManagerId + 1;
    manager->OnMessageReceived(&elsewhere);
    EXPECT_EQ(list.GetNumBasicCallSessions(), 4) << "another manager's transport";

    Msg::CSignalNetworkErrorEvent error;
    error.targetId = kManagerId;
    manager->OnMessageReceived(&error);
    ASSERT_EQ(list.GetNumBasicCallSessions(), 2);
    EXPECT_EQ(list.m_aCallSessions[0], active);
    EXPECT_EQ(list.m_aCallSessions[1], foreign);
    EXPECT_TRUE(active->IsPreservedCall());
    EXPECT_TRUE(conference->IsPreservedCall());
    const auto preserved = WaitFor<Msg::CSendCallPreservedEvent>(2);
    ASSERT_EQ(preserved.size(), 2u);
    EXPECT_EQ(preserved[0].connectionId, active->GetSessionID());
    EXPECT_EQ(preserved[1].conferenceId, conference->GetConferenceID());
    const auto alerts = WaitFor<Msg::CPlayAlertRequest>(1);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].alertId == L"StopCallPickupAlerting");

    // In the network-error state an end of audio ends its call at once.
    Msg::CEndAudioEvent endAudio;
    endAudio.connectionId = active->GetSessionID();
    endAudio.reasonCode = 0;
    manager->OnMessageReceived(&endAudio);
    EXPECT_EQ(list.FindCallSession(endAudio.connectionId, false), nullptr);
}

TEST_F(SessionReports, AnEndOfAudioByRtcpByeIsIgnoredWithoutANetworkError)
{
    CFakeCall* call = AddCall(eSS_ACTIVE, 1);
    Msg::CEndAudioEvent endAudio;
    endAudio.connectionId = call->GetSessionID();
    endAudio.reasonCode = 0;
    manager->OnMessageReceived(&endAudio);
    endAudio.reasonCode = 1; // kept until a transport failure
    manager->OnMessageReceived(&endAudio);
    EXPECT_EQ(call->ends, 0);
    Msg::CSignalNetworkErrorEvent error;
    error.targetId = kManagerId + 1; // another line's failure still processes the kept event
    manager->OnMessageReceived(&error);
    EXPECT_EQ(call->ends, 0) << "not in the network-error state";
}

TEST_F(SessionReports, TheCallSessionListIsAnsweredWithNoneAndWithFifty)
{
    auto ask = [&](int requestId) {
        Msg::CCallSessionInfoListRequest request;
        Ask(request, requestId, 6);
        const auto responses = WaitFor<Msg::CCallSessionInfoListResponse>(1);
        EXPECT_EQ(responses.size(), 1u);
        collector->Clear();
        return responses.empty() ? Msg::CCallSessionInfoListResponse() : responses[0];
    };
    const Msg::CCallSessionInfoListResponse none = ask(1);
    EXPECT_EQ(none.statusCode, 0);
    EXPECT_EQ(none.requestId, 1);
    EXPECT_EQ(none.callList.GetSize(), 0u);
    EXPECT_EQ(none.confList.GetSize(), 0u);

    const etSessionState listed[] = {eSS_LINE_RESERVED, eSS_RINGING, eSS_INCOMING_RINGING, eSS_ACTIVE, eSS_HELD};
    for (int i = 0; i < 50; ++i) {
        CFakeCall* call = AddCall(listed[i % 5], i, nullptr, i % 2 ? Control::eSK_INCOMING_CALL : Control::eSK_OUTGOING_CALL);
        call->SetMedia(Utils::MEDIA_TYPE_AUDIO);
    }
    AddCall(eSS_FAILED, 60);
    AddCall(eSS_STARTING, 61);
    CFakeConference* conference = AddConference(eSS_ACTIVE, 70);
    conference->AddParticipant(L"Bob");
    conference->AddParticipant(L"Carol");
    AddConference(eSS_INCOMING_RINGING, 71);

    const Msg::CCallSessionInfoListResponse fifty = ask(2);
    EXPECT_EQ(fifty.statusCode, 0);
    ASSERT_EQ(fifty.callList.GetSize(), 50u);
    EXPECT_EQ(fifty.callList[0].connectionId, list.m_aCallSessions[0]->GetSessionID());
    EXPECT_TRUE(fifty.callList[0].mediaType == L"audio");
    EXPECT_TRUE(fifty.callList[0].outgoing);
    EXPECT_FALSE(fifty.callList[1].outgoing);
    EXPECT_EQ(fifty.callList[3].connectionState, static_cast<int>(eSS_ACTIVE));
    ASSERT_EQ(fifty.confList.GetSize(), 1u);
    EXPECT_EQ(fifty.confList[0].conferenceId, conference->GetConferenceID());
    ASSERT_EQ(fifty.confList[0].participantId.GetSize(), 2u);
    EXPECT_TRUE(fifty.confList[0].participantId[1] == L"Carol");
}

} // namespace

namespace {

TEST_F(SessionReports, KeypadDigitsGoToTheOffHookCallFirstAndAreCollected)
{
    CFakeCall* active = AddCall(eSS_ACTIVE, 1);
    CFakeCall* dialling = AddCall(eSS_LINE_RESERVED, 2);
    manager->SetOffHookSession(dialling);
    ASSERT_TRUE(manager->GetDialPlanManager().GoOffHook());

    Msg::CDigitPressedEvent pressed;
    pressed.digit = L'5';
    manager->OnMessageReceived(&pressed);
    EXPECT_EQ(dialling->pressed, "5");
    EXPECT_EQ(active->pressed, "") << "the off-hook call comes before the active one";

    manager->PlayPublicDialTone();
    Msg::CDigitReleasedEvent released;
    for (wchar_t digit : {L'5', L'6'}) {
        released.digit = digit;
        manager->OnMessageReceived(&released);
    }
    EXPECT_EQ(dialling->released, "56");
    EXPECT_EQ(media.audio.calls, (std::vector<std::string>{"PlayTone 4"})) << "the public dial tone starts once";
    EXPECT_EQ(dialling->GetToneId(), 100);
    const auto updates = WaitFor<Msg::CSessionUpdatedEvent>(2);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_TRUE(updates[1].inDialingState);
    EXPECT_EQ(updates[1].connectionId, dialling->GetSessionID());
    EXPECT_TRUE(updates[1].remoteAddress == L"56");

    // Stopped, the keypad is ignored.
    manager->Stop(false);
    manager->OnMessageReceived(&pressed);
    EXPECT_EQ(active->pressed, "");
}

TEST_F(SessionReports, NoDigitInTimeFailsTheOffHookCallWithTheReorderTone)
{
    CFakeCall* dialling = AddCall(eSS_LINE_RESERVED, 2);
    manager->SetOffHookSession(dialling);
    manager->DialToneTimedout();
    EXPECT_EQ(media.audio.calls, (std::vector<std::string>{"PlayTone 0"}));
    EXPECT_EQ(dialling->GetState(), eSS_FAILED);
    EXPECT_EQ(manager->GetOffHookSession(), nullptr);
}

} // namespace

namespace {

class CPickupAlerting : public Control::CFeatureManagerStandIn {
public:
    Utils::CStringW GetFeatureState(const Utils::CStringW& feature) override
    {
        return feature == L"call-pickup" ? Utils::CStringW(L"alerting") : Utils::CStringW();
    }
};

TEST_F(SessionReports, TheCallPickupAlertStartsAgainWhenNoCallIsActive)
{
    CPickupAlerting pickup;
    ASSERT_TRUE(manager->Initialize(L"alice", &facade, &media, &pickup, &list, L"", collector->QueueId(), nullptr));
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eCallPickupRingType, L"3"), 0);
    struct Row {
        int indication;
        bool alerts;
    };
    for (const Row& row : {Row{1, true}, Row{3, true}, Row{0, false}, Row{2, false}}) {
        SCOPED_TRACE(row.indication);
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eCallPickupIndication,
                                                                           row.indication),
                  0);
        collector->Clear();
        CFakeCall* call = AddCall(eSS_INCOMING_RINGING, 1, nullptr, Control::eSK_INCOMING_CALL);
        manager->SessionEnded(*call, false);
        delete call;
        const auto alerts = Settled<Msg::CPlayAlertRequest>();
        ASSERT_EQ(alerts.size(), row.alerts ? 1u : 0u);
        if (row.alerts) {
            EXPECT_TRUE(alerts[0].alertId == L"PlayCallPickupAlerting");
            EXPECT_EQ(alerts[0].alertValue, 2) << "the ring type less one";
            EXPECT_TRUE(alerts[0].continuous);
        }
    }
    // An active call keeps the alert off.
    AddCall(eSS_ACTIVE, 2);
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(Config::eCallPickupIndication, 1), 0);
    collector->Clear();
    CFakeCall* ringing = AddCall(eSS_INCOMING_RINGING, 3, nullptr, Control::eSK_INCOMING_CALL);
    manager->SessionEnded(*ringing, false);
    delete ringing;
    EXPECT_TRUE(Settled<Msg::CPlayAlertRequest>().empty());
}

TEST_F(SessionReports, AHoldMadeOnBehalfOfAnotherCallResumesThatCall)
{
    CFakeCall* waiting = AddCall(eSS_HELD, 1);
    CFakeCall* holding = AddCall(eSS_HOLDING, 2);
    holding->SetAutoUnhold(waiting->GetSessionID(), -1);
    manager->SessionHeld(*holding);
    EXPECT_EQ(waiting->unholds, 1);
    EXPECT_EQ(SessionEventTypes(), (std::vector<int>{67}));
    holding->SetAutoUnhold(987654, -1); // gone meanwhile: skipped
    manager->SessionHeld(*holding);
    EXPECT_EQ(waiting->unholds, 1);
}

} // namespace
