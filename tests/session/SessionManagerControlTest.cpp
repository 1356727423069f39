// The session manager making room for a call (auto-hold), ringing, and the call-control requests on
// a running call: deny and ignore, INFO, media actions, the fast-update request and the camera
// change with its worker thread.

#include <thread>

#include "SessionTestSupport.h"
#include "../support/VirtualClock.h"
#include "config/ConfigurationManager.h"
#include "manager/session/ServerConference.h"

using namespace SessionTest;

namespace {

// Records what the manager sends on its line; each operation answers its field.
class CControlFacade : public CLineFacade {
public:
    std::vector<std::string> sent;
    int denyResult = 0;
    int dataResult = 0;
    // The text argument is not recorded; only the line and the code are.
    int DenySession(unsigned int line, unsigned int code, const Utils::CStringW&) override
    {
        sent.push_back("DenySession " + std::to_string(line) + " " + std::to_string(code));
        return denyResult;
    }
    int SendData(unsigned int line, const Utils::CStringW&, etInfoDataType type) override
    {
        sent.push_back("SendData " + std::to_string(line) + " " + std::to_string(static_cast<int>(type)));
        return dataResult;
    }
    // The answers of the next video mute changes, in turn; 0 once they are used up.
    std::vector<int> muteResults;
    int CallMute(unsigned int line, bool mute, Utils::etMediaType, int, const CMediaConnectionList&) override
    {
        sent.push_back("CallMute " + std::to_string(line) + (mute ? " on" : " off"));
        // Each call uses up one answer from the front. With {1, 0} the first change is refused,
        // the second accepted, and any later one answered 0.
        if (muteResults.empty())
            return 0;
        const int result = muteResults.front();
        muteResults.erase(muteResults.begin());
        return result;
    }
};

// RingCall is replaced by a note of the session id, so a test sees which call StartRinging picked
// without the base's ringing being run.
class CControlManager : public Control::CSessionManager {
public:
    using CSessionManager::CSessionManager;
    std::vector<int> rung;

protected:
    int RingCall(Control::CCallSession& session, Utils::CArray<Utils::CStringW>&, bool) override
    {
        rung.push_back(session.GetSessionID());
        return 0;
    }
};

// Swaps the manager of the base fixture for one that records its ringing and works on a recording
// line. Its timers run on a virtual clock, while the camera worker stays a real thread in real
// time.
class SessionControlTest : public SessionFixture {
protected:
    void SetUp() override
    {
        SessionFixture::SetUp();
        // The earlier manager goes before its replacement is created, so two managers never work
        // on the same list at once.
        manager.reset();
        auto own = std::make_unique<CControlManager>(kManagerId);
        // Taken before the move, since the unique pointer is empty afterwards. It refers to the
        // same object as manager and dangles once that is reset.
        control = own.get();
        manager = std::move(own);
        ASSERT_TRUE(manager->Initialize(L"alice", &line, &media, &features, &list, L"example.com",
                                        collector->QueueId(), nullptr));
        ASSERT_TRUE(manager->Start(false));
        clock.dispatch = [this](const Msg::CBaseMessage& timer) {
            // The handler takes a message it may change, but the clock hands out a const one,
            // hence the copy. It is handled on the test's own thread, inside the call that
            // advances the clock.
            std::unique_ptr<Msg::CBaseMessage> copy(timer.Clone());
            manager->OnMessageReceived(copy.get());
        };
        // Messages posted while the manager starts are let through and then thrown away, so that
        // the counts in the tests cover only what the tests cause.
        Settled<Msg::CBaseMessage>();
        collector->Clear();
    }
    CFakeCall* Call(etSessionState state, int lineId) { return AddCall(state, lineId, &line); }
    // Asks and returns the status of the one response to it.
    template <class Response, class Request>
    int StatusOf(Request& request)
    {
        // Responses are matched by this id and not by type alone, because the answer to an earlier
        // request may arrive in between or still lie in the collector.
        const int id = ++m_nRequest;
        Ask(request, id);
        collector->WaitUntil(
            [&](const auto& messages) {
                for (const auto& m : messages)
                    if (auto* r = dynamic_cast<const Response*>(m.get()); r != nullptr && r->requestId == id)
                        return true;
                return false;
            },
            std::chrono::seconds(8));
        for (const Response& response : collector->Of<Response>())
            if (response.requestId == id)
                return response.statusCode;
        // No answer arrived within the eight seconds. None of the expected statuses is -1, so a
        // missing answer always fails the comparison.
        return -1;
    }
    // Hands the camera worker's message to the manager, as its queue would.
    bool DeliverCameraWaitOver()
    {
        bool found = false;
        // The worker's message ends up in the collector, because the manager was given the
        // collector's queue id. No listener takes it from there, so a camera change stays pending
        // until the test hands the message on.
        collector->WaitUntil(
            [&](const auto& messages) {
                for (const auto& m : messages)
                    if (m->messageCategory == Msg::ctTIMER && m->messageType == Control::CSessionManager::kSetCameraDoneTimerId)
                        return true;
                return false;
            },
            std::chrono::seconds(8));
        for (const Msg::CBaseMessage& m : collector->Of<Msg::CBaseMessage>())
            if (m.messageCategory == Msg::ctTIMER && m.messageType == Control::CSessionManager::kSetCameraDoneTimerId) {
                // The collector answers const messages while the handler wants one it may change.
                // Category and type, by which the message was picked, are part of the base and
                // survive the copy.
                Msg::CBaseMessage copy(m);
                manager->OnMessageReceived(&copy);
                found = true;
            }
        return found;
    }
    static Utils::CStringW Camera()
    {
        // An empty text stands for no stored camera.
        return Config::CConfigurationManager::Instance()->GetStringParameter(Config::eVideoPreferredCamera, L"");
    }

    TestSupport::CVirtualClock clock;
    CControlFacade line;
    CControlManager* control = nullptr;

private:
    // The first request gets 501. The camera tests number their own requests from 601, so the two
    // ranges stay apart.
    int m_nRequest = 500;
};

// ---- auto-hold ---------------------------------------------------------------------------------------

TEST_F(SessionControlTest, AutoHoldHoldsEndsOrRefusesByState)
{
    struct Row {
        const char* name;
        std::vector<etSessionState> states;
        bool autoUnhold;
        bool telecommuter;
        // 532 says that calls were held and are to be resumed later, which takes autoUnhold and at
        // least one hold. 531 is a refusal. 0 covers the rest, also autoUnhold with nothing to
        // hold.
        int result;
        std::vector<std::string> holds; // per call: its holds, joined
        // 1 marks a call that is expected to have ended and left the list.
        std::vector<int> ends;
        // One event for each call that was really held. In the row "changing media refuses" the
        // first call is held and announced before the second one refuses, so a refusal does not
        // take back earlier holds.
        int startedEvents;
    } rows[] = {
        {"one active, resumes later", {eSS_ACTIVE}, true, false, 532, {"sendonly"}, {0}, 1},
        {"two active", {eSS_ACTIVE, eSS_ACTIVE}, false, false, 0, {"sendonly", "sendonly"}, {0, 0}, 2},
        {"already holding stops the walk", {eSS_HOLDING, eSS_ACTIVE}, false, false, 0, {"", ""}, {0, 0}, 0},
        {"ringing at the far end is dropped", {eSS_RINGING, eSS_ACTIVE}, false, false, 0, {"", "sendonly"}, {1, 0}, 1},
        {"held and incoming left alone", {eSS_HELD, eSS_INCOMING_RINGING}, true, false, 0, {"", ""}, {0, 0}, 0},
        {"changing media refuses", {eSS_ACTIVE, eSS_ADDING_VIDEO}, false, false, 531, {"sendonly", ""}, {0, 0}, 1},
        {"resuming refuses", {eSS_UNHOLDING}, false, false, 531, {""}, {0}, 0},
        {"telecommuter holds inactive", {eSS_ACTIVE}, false, true, 0, {"inactive"}, {0}, 1},
        {"telecommuter refuses while one rings", {eSS_STARTING}, false, true, 531, {""}, {0}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Mode 3 goes with the telecommuter rows. There a hold is "inactive" instead of
        // "sendonly", and a call that is still starting refuses the new one.
        Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, row.telecommuter ? 3 : 1);
        if (row.telecommuter && manager->GetTelecommuterSession() == nullptr) {
            // An arrangement whose phone call could not be placed (the manager was stopped) stays.
            const bool started = manager->IsStarted();
            // Needed once only: the second telecommuter row finds the arrangement in place and
            // skips this block. The manager is started again afterwards if it was running, so that
            // the rows run under the same conditions.
            manager->Stop(false);
            EXPECT_EQ(manager->StartTelecommuterSession(nullptr, 13), nullptr);
            ASSERT_NE(manager->GetTelecommuterSession(), nullptr);
            if (started)
                manager->Start(false);
        }
        std::vector<CFakeCall*> calls;
        for (etSessionState state : row.states)
            calls.push_back(Call(state, static_cast<int>(calls.size()) + 1));
        // Stands for the call that room is made for. It is active and would be held like the
        // others, adding one to the count of events, if its id were not passed as the exception.
        CFakeCall* exempt = Call(eSS_ACTIVE, 9);
        // The ids are noted before the walk, because a call that it ends may no longer be used
        // through its pointer afterwards.
        const std::vector<int> ids = [&] {
            std::vector<int> v;
            for (CFakeCall* c : calls)
                v.push_back(c->GetSessionID());
            return v;
        }();
        EXPECT_EQ(manager->AutoHoldActiveSession(exempt->GetSessionID(), row.autoUnhold), row.result);
        EXPECT_TRUE(exempt->holds.empty()) << "the new call is left alone";
        for (size_t i = 0; i < ids.size(); ++i) {
            Control::CCallSession* listed = list.FindCallSession(ids[i], false);
            if (row.ends[i] == 1) {
                EXPECT_EQ(listed, nullptr) << i;
                continue;
            }
            ASSERT_NE(listed, nullptr) << i;
            // Every call in this list was made by Call(), so the cast back to the fake type holds.
            std::string joined;
            for (const std::string& h : static_cast<CFakeCall*>(listed)->holds)
                joined += h;
            EXPECT_EQ(joined, row.holds[i]) << i;
        }
        EXPECT_EQ(static_cast<int>(Settled<Msg::CAutoHoldSessionStartedEvent>().size()), row.startedEvents);
        // Events and calls must both go before the next row, or its counts would include those of
        // this one.
        collector->Clear();
        list.RemoveAll();
    }
    // The configuration is one shared instance, so the login mode is put back for whatever runs
    // next.
    Config::CConfigurationManager::Instance()->SetParameter(Config::eLoginMode, 1);
}

TEST_F(SessionControlTest, AFailedHoldRefusesAndALinkedLegFollowsAfterAPause)
{
    CFakeCall* refusing = Call(eSS_ACTIVE, 1);
    refusing->holdResult = 1;
    // An id of -1 exempts no call.
    EXPECT_EQ(manager->AutoHoldActiveSession(-1, false), 531);
    list.RemoveAll();

    CFakeCall* call = Call(eSS_ACTIVE, 1);
    CFakeCall* leg = Call(eSS_HELD, 2);
    // The link is set on one side only, yet after the auto-hold the leg names the call as its
    // partner too.
    call->SetLinkedSession(leg);
    EXPECT_EQ(manager->AutoHoldActiveSession(-1, true), 532);
    EXPECT_EQ(call->holds, std::vector<std::string>{"sendonly"});
    EXPECT_EQ(leg->GetLinkedSession(), call);
    EXPECT_TRUE(leg->holds.empty()) << "not at once";
    // The leg is held 500 milliseconds after its call: nothing at 499, the hold at one more. It
    // goes "inactive" even though the leg was in the held state already.
    clock.Advance(499);
    EXPECT_TRUE(leg->holds.empty());
    clock.Advance(1);
    EXPECT_EQ(leg->holds, std::vector<std::string>{"inactive"});

    // A leg that is gone by then is not looked for.
    CFakeCall* other = Call(eSS_ACTIVE, 3);
    CFakeCall* gone = Call(eSS_HELD, 4);
    other->SetLinkedSession(gone);
    // With the earlier pair put back to held, the next walk finds only the third call to hold, so
    // the result speaks for that call alone.
    leg->SetStateQuietly(eSS_HELD);
    call->SetStateQuietly(eSS_HELD);
    EXPECT_EQ(manager->AutoHoldActiveSession(-1, false), 0);
    // The link is cut before the leg is deleted, so that the call keeps no pointer to it.
    other->SetLinkedSession(nullptr);
    // Used for its side effect: with true the lookup takes the leg out of the list, which leaves
    // the delete to the test.
    list.FindCallSession(gone->GetSessionID(), true);
    delete gone;
    // Goes well past the 500 milliseconds, so the pending timer falls due with its leg already
    // deleted.
    clock.Advance(1000);
    EXPECT_EQ(other->holds, std::vector<std::string>{"sendonly"});
}

// There are no calls in the list, so each result comes from the conference alone.
TEST_F(SessionControlTest, ConferencesAreHeldAfterTheCalls)
{
    CFakeConference* conference = AddConference(eSS_ACTIVE, 5, &line);
    EXPECT_EQ(manager->AutoHoldActiveSession(-1, false), 531) << "a conference that cannot hold";
    conference->SetState(eSS_HELD);
    // Nothing had to be held, so the answer is 0 and not 532, although resuming was asked for.
    EXPECT_EQ(manager->AutoHoldActiveSession(-1, true), 0);
    conference->SetState(eSS_ADDING_VIDEO);
    // This overload names the exempt conference by pointer. The same state refuses with 531 in the
    // next step, where nothing is exempt.
    EXPECT_EQ(manager->AutoHoldActiveSession(conference, false), 0) << "the conference itself is left alone";
    EXPECT_EQ(manager->AutoHoldActiveSession(-1, false), 531);
}

// ---- ringing ----------------------------------------------------------------------------------------------

TEST_F(SessionControlTest, RingingStartsForTheFirstRingingCallOnlyWithoutAnotherCall)
{
    // A held call counts as a call going on: ringing waits until it ends.
    CFakeCall* held = Call(eSS_HELD, 1);
    // Two calls ring, but only the first in entry order is rung.
    CFakeCall* ringing = Call(eSS_INCOMING_RINGING, 2);
    CFakeCall* second = Call(eSS_INCOMING_RINGING, 3);
    control->StartRinging();
    EXPECT_TRUE(control->rung.empty());
    // Ending the held call takes away what kept the ringing back; the two ringing calls do not
    // block each other.
    EXPECT_EQ(manager->EndSession(held->GetSessionID()), 0);
    control->StartRinging();
    EXPECT_EQ(control->rung, std::vector<int>{ringing->GetSessionID()});

    CFakeCall* active = Call(eSS_ACTIVE, 4);
    control->rung.clear();
    control->StartRinging();
    EXPECT_TRUE(control->rung.empty()) << "another call is going on";

    // The active call gets a tone as well, to show that StopRinging goes by state and not by tone:
    // two tones are stopped out of three.
    ringing->SetToneId(40);
    second->SetToneId(41);
    active->SetToneId(42);
    media.calls.clear();
    control->StopRinging();
    EXPECT_EQ(media.calls, (std::vector<std::string>{"StopPlay", "StopPlay"}));
    EXPECT_EQ(ringing->GetToneId(), -1);
    EXPECT_EQ(active->GetToneId(), 42) << "only ringing calls";
    media.calls.clear();
    // The tone ids were set to -1 by the first call, so a second one has nothing left to stop.
    control->StopRinging();
    EXPECT_TRUE(media.calls.empty());
}

// ---- deny, INFO, media actions, key frames ---------------------------------------------------------------

TEST_F(SessionControlTest, DenyDeclinesOrIgnoresAndAlwaysAnnounces)
{
    CFakeCall* call = Call(eSS_INCOMING_RINGING, 6);
    // A denial code other than 0 declines on the line, while 0 ignores the call: nothing is sent,
    // and the status is 0 even for an unknown id. Declining an unknown id answers 19. The line is
    // given 403 whatever code was asked for, as the row with 486 shows.
    struct Row {
        int id;
        int denialCode;
        int facadeResult;
        int status;
        std::vector<std::string> sent;
    } rows[] = {
        {call->GetSessionID(), 403, 0, 0, {"DenySession 6 403"}},
        {call->GetSessionID(), 486, 1, 1, {"DenySession 6 403"}},
        {987654, 403, 0, 19, {}},
        {987654, 0, 0, 0, {}},
        {call->GetSessionID(), 0, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id * 1000 + row.denialCode);
        line.sent.clear();
        line.denyResult = row.facadeResult;
        collector->Clear();
        Msg::CDenySessionRequest request;
        request.connectionId = row.id;
        request.denialCode = row.denialCode;
        EXPECT_EQ(StatusOf<Msg::CDenySessionResponse>(request), row.status);
        EXPECT_EQ(line.sent, row.sent);
        // The event comes exactly once in every row, also after a failure. It carries the code of
        // the request, so the second row announces 486 although the line was given 403.
        const auto denied = Settled<Msg::CSessionDeniedEvent>();
        ASSERT_EQ(denied.size(), 1u);
        EXPECT_EQ(denied[0].connectionId, row.id);
        EXPECT_EQ(denied[0].denialCode, row.denialCode);
    }
    EXPECT_EQ(list.FindCallSession(call->GetSessionID(), false), call) << "a declined call stays listed";
}

// The request names no call: the manager picks the active one, and without one it answers 19
// whatever the type.
TEST_F(SessionControlTest, InfoGoesToTheActiveCallWithItsBodyType)
{
    Msg::CSendInfoMessageRequest request;
    request.data = L"<x/>";
    request.type = Msg::eINFO_TYPE_MEDIA_CONTROL;
    EXPECT_EQ(StatusOf<Msg::CSendInfoMessageResponse>(request), 19) << "no active call";
    Call(eSS_ACTIVE, 3);
    // A type without a body type of its own, be it the unknown one or a value outside the
    // enumeration, answers 10 before the line is touched. A failure of the line comes back as 1.
    struct Row {
        Msg::etINFO_TYPE type;
        int facadeResult;
        int status;
        std::vector<std::string> sent;
    } rows[] = {
        {Msg::eINFO_TYPE_MEDIA_CONTROL, 0, 0, {"SendData 3 2"}},
        {Msg::eINFO_TYPE_TORVIX_XML, 0, 0, {"SendData 3 3"}},
        {Msg::eINFO_TYPE_VORKL, 0, 0, {"SendData 3 4"}},
        {Msg::eINFO_TYPE_UNKNOWN, 0, 10, {}},
        {static_cast<Msg::etINFO_TYPE>(7), 0, 10, {}},
        {Msg::eINFO_TYPE_VORKL, 1, 1, {"SendData 3 4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.type));
        line.sent.clear();
        line.dataResult = row.facadeResult;
        request.type = row.type;
        EXPECT_EQ(StatusOf<Msg::CSendInfoMessageResponse>(request), row.status);
        EXPECT_EQ(line.sent, row.sent);
    }
}

TEST_F(SessionControlTest, MediaActionsReachTheCallAndItsMediaManager)
{
    // A second facade whose call sits in the same list and is active too. The manager must refuse
    // actions on it, as that call belongs to another line.
    CLineFacade otherLine;
    CFakeCall* call = Call(eSS_ACTIVE, 3);
    // With false the call gets audio but no video, which is why muting its video below fails with
    // 1.
    call->GiveMedia(&media, false);
    CFakeCall* foreign = AddCall(eSS_ACTIVE, 4, &otherLine);
    foreign->GiveMedia(&media, false);
    // A refused row must also leave the media manager alone, so its list of media calls is empty.
    // UPDATE on audio is one of these, although the call itself is fine.
    struct Row {
        int id;
        Msg::etMEDIA_ACTION action;
        Msg::etMEDIA_TYPE type;
        int status;
        std::vector<std::string> media;
    } rows[] = {
        {call->GetSessionID(), Msg::eMEDIA_ACTION_MUTE, Msg::eMEDIA_TYPE_AUDIO, 0, {"MuteSession"}},
        {call->GetSessionID(), Msg::eMEDIA_ACTION_UNMUTE, Msg::eMEDIA_TYPE_AUDIO, 0, {"UnMuteSession"}},
        {call->GetSessionID(), Msg::eMEDIA_ACTION_MUTE, Msg::eMEDIA_TYPE_VIDEO, 1, {}},
        {call->GetSessionID(), Msg::eMEDIA_ACTION_UPDATE, Msg::eMEDIA_TYPE_AUDIO, 1, {}},
        {foreign->GetSessionID(), Msg::eMEDIA_ACTION_MUTE, Msg::eMEDIA_TYPE_AUDIO, 1, {}},
        {987654, Msg::eMEDIA_ACTION_MUTE, Msg::eMEDIA_TYPE_AUDIO, 1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id * 10 + static_cast<int>(row.action));
        media.calls.clear();
        collector->Clear();
        Msg::CSessionMediaActionRequest request;
        request.connectionId = row.id;
        request.action = row.action;
        request.mediaType = row.type;
        EXPECT_EQ(StatusOf<Msg::CSessionMediaActionResponse>(request), row.status);
        EXPECT_EQ(media.calls, row.media);
        // One response per request, and it repeats the id, action and type asked for even when the
        // action failed, so the requester can tell what it was about.
        const auto responses = collector->Of<Msg::CSessionMediaActionResponse>();
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].connectionId, row.id);
        EXPECT_EQ(responses[0].action, row.action);
        EXPECT_EQ(responses[0].mediaType, row.type);
    }
}

// The line refuses a pause or resume while another request of ours is open (our key-frame INFO):
// the call undoes the change and the request is answered as failed, whether the undo went out
// (the line free again by then) or not, so that the user hears of it and can press again.
TEST_F(SessionControlTest, AVideoPauseOrResumeTheLineRefusesIsUndoneAndAnsweredAsFailed)
{
    // The first line answer is for the change and the second for its undo. With {1, 0} the undo
    // gets through, with {1, 1} it is refused as well; the expected messages and the status are
    // the same either way.
    struct Row {
        Msg::etMEDIA_ACTION action;
        std::vector<int> lineAnswers;
        std::vector<std::string> sent;
    } rows[] = {
        {Msg::eMEDIA_ACTION_MUTE, {1, 0}, {"CallMute 3 on", "CallMute 3 off"}},
        {Msg::eMEDIA_ACTION_MUTE, {1, 1}, {"CallMute 3 on", "CallMute 3 off"}},
        {Msg::eMEDIA_ACTION_UNMUTE, {1, 0}, {"CallMute 3 off", "CallMute 3 on"}},
        {Msg::eMEDIA_ACTION_UNMUTE, {1, 1}, {"CallMute 3 off", "CallMute 3 on"}},
    };
    CFakeCall* call = Call(eSS_ACTIVE, 3);
    call->GiveMedia(&media, true);
    Utils::CVideoConnection* video = call->GetVideoConnection();
    ASSERT_NE(video, nullptr);
    for (const Row& row : rows) {
        const bool pausing = row.action == Msg::eMEDIA_ACTION_MUTE;
        SCOPED_TRACE((pausing ? "pause, undo answered " : "resume, undo answered ") +
                     std::to_string(row.lineAnswers[1]));
        // A resume starts from paused video.
        video->SetMuteState(!pausing);
        // Mute state and start mode have to agree before each row, as the checks below compare
        // both with what is set here.
        video->SetMediaUserStartMode(pausing ? Utils::MEDIA_USER_START_RUN : Utils::MEDIA_USER_START_MUTED);
        line.sent.clear();
        // Change and undo use up both answers, so none is left over for the next row.
        line.muteResults = row.lineAnswers;
        media.calls.clear();
        collector->Clear();

        Msg::CSessionMediaActionRequest request;
        request.connectionId = call->GetSessionID();
        request.action = row.action;
        request.mediaType = Msg::eMEDIA_TYPE_VIDEO;
        EXPECT_EQ(StatusOf<Msg::CSessionMediaActionResponse>(request), 1);
        EXPECT_EQ(line.sent, row.sent);
        // The video as it was: the call active, the camera neither paused nor resumed.
        EXPECT_EQ(call->GetState(), eSS_ACTIVE);
        EXPECT_EQ(video->IsMuted(), !pausing);
        EXPECT_EQ(video->GetMediaUserStartMode(),
                  pausing ? Utils::MEDIA_USER_START_RUN : Utils::MEDIA_USER_START_MUTED);
        // The media manager hears nothing, because the change is given up before the local video
        // is touched.
        EXPECT_EQ(media.calls, std::vector<std::string>{});
        EXPECT_TRUE(collector->Of<Msg::CMuteStateEvent>().empty());
    }

    // A camera change whose pause the line refuses is answered at once, and nothing waits.
    video->SetMuteState(false);
    // The last row was a refused resume and left the video paused. It has to be running again for
    // the camera change to have something to pause.
    video->SetMediaUserStartMode(Utils::MEDIA_USER_START_RUN);
    // The pause made for a camera change runs into the same refusal and undo as one asked for by
    // the user.
    line.muteResults = {1, 0};
    Msg::CSetCameraRequest camera;
    camera.cameraName = L"Second camera";
    EXPECT_EQ(StatusOf<Msg::CSetCameraResponse>(camera), 1);
    EXPECT_FALSE(manager->IsSetCameraPending());
}

// An id of -1 means whichever call is active. Any other id must be that of the active call, or the
// answer is 1 and nothing is sent.
TEST_F(SessionControlTest, FastUpdateRequestGoesOnlyToTheActiveCall)
{
    Msg::CRequestSendVideoKeyFrameRequest request;
    request.connectionId = -1;
    EXPECT_EQ(StatusOf<Msg::CRequestSendVideoKeyFrameResponse>(request), 1) << "no call";
    CFakeCall* call = Call(eSS_ACTIVE, 3);
    struct Row {
        int id;
        int facadeResult;
        int status;
        // Type 2 is the one that the INFO test gets for a media control body, so the fast update
        // travels as such a message.
        std::vector<std::string> sent;
    } rows[] = {
        {-1, 0, 0, {"SendData 3 2"}},
        {call->GetSessionID(), 0, 0, {"SendData 3 2"}},
        {call->GetSessionID() + 1, 0, 1, {}},
        {call->GetSessionID(), 1, 1, {"SendData 3 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        line.sent.clear();
        line.dataResult = row.facadeResult;
        request.connectionId = row.id;
        EXPECT_EQ(StatusOf<Msg::CRequestSendVideoKeyFrameResponse>(request), row.status);
        EXPECT_EQ(line.sent, row.sent);
    }
}

// A conference at the call server: its media actions and its fast update go to its call to the
// focus (a call the request names decides the answer); the fast update only while no call is active.
TEST_F(SessionControlTest, ConferenceMediaActionsAndFastUpdatesReachTheFocusCall)
{
    auto* focus = new CFakeCall(&line, eSS_ACTIVE, 8);
    focus->GiveMedia(&media, false);
    auto* conference = new Control::CZTFConferenceSession(manager.get(), manager.get(), manager.get(), focus);
    list.m_aConferenceSessions.Add(conference);
    const int conferenceId = conference->GetConferenceID();
    // Held, so that no call is active: an active one would take the fast updates away from the
    // conference. It has audio only.
    CFakeCall* other = Call(eSS_HELD, 3);
    other->GiveMedia(&media, false);

    // Conference and call are both tried when both are named, and the call's result is the one
    // answered. In the second row the call without video turns the answer into 1; in the last its
    // success gives 0 although the conference is unknown.
    struct ActionRow {
        const char* what;
        int sessionId;
        int conferenceId;
        Msg::etMEDIA_TYPE type;
        int status;
        std::vector<std::string> media;
    } actions[] = {
        {"the conference alone", -1, conferenceId, Msg::eMEDIA_TYPE_AUDIO, 0, {"MuteSession"}},
        {"a call's failure replaces the conference's success", other->GetSessionID(), conferenceId,
         Msg::eMEDIA_TYPE_VIDEO, 1, {}},
        {"an unknown conference", -1, conferenceId + 1000, Msg::eMEDIA_TYPE_AUDIO, 1, {}},
        {"a call beside an unknown conference", other->GetSessionID(), conferenceId + 1000, Msg::eMEDIA_TYPE_AUDIO, 0,
         {"MuteSession"}},
    };
    for (const ActionRow& row : actions) {
        SCOPED_TRACE(row.what);
        media.calls.clear();
        Msg::CSessionMediaActionRequest request;
        request.connectionId = row.sessionId;
        request.conferenceId = row.conferenceId;
        // The conference id comes with its own flag, which has to be set along with it.
        request.hasConferenceId = true;
        request.action = Msg::eMEDIA_ACTION_MUTE;
        request.mediaType = row.type;
        EXPECT_EQ(StatusOf<Msg::CSessionMediaActionResponse>(request), row.status);
        EXPECT_EQ(media.calls, row.media);
    }

    // No call is active: the fast update goes on the focus call, also for a session the
    // conference does not hold; the send's failure is the answer.
    struct FastUpdateRow {
        int sessionId;
        int facadeResult;
        int status;
    } updates[] = {{-1, 0, 0}, {focus->GetSessionID(), 0, 0}, {other->GetSessionID(), 0, 0}, {-1, 1, 1}};
    for (const FastUpdateRow& row : updates) {
        SCOPED_TRACE(row.sessionId);
        line.sent.clear();
        line.dataResult = row.facadeResult;
        Msg::CRequestSendVideoKeyFrameRequest request;
        request.connectionId = row.sessionId;
        EXPECT_EQ(StatusOf<Msg::CRequestSendVideoKeyFrameResponse>(request), row.status);
        EXPECT_EQ(line.sent, std::vector<std::string>{"SendData 8 2"});
    }
    // A held conference is not the active one.
    conference->SetState(eSS_HELD);
    line.sent.clear();
    // The line would accept a message now, so the 1 below comes from finding no active conference
    // and not from a failed send.
    line.dataResult = 0;
    Msg::CRequestSendVideoKeyFrameRequest request;
    EXPECT_EQ(StatusOf<Msg::CRequestSendVideoKeyFrameResponse>(request), 1);
    EXPECT_TRUE(line.sent.empty());
}

// ---- the number dialled on the open line ------------------------------------------------------------------

TEST_F(SessionControlTest, DialledNumberBecomesTheOffHookCallOrEndsIt)
{
    // A dialled number equal to this one marks the call as an emergency call.
    Config::CConfigurationManager::Instance()->SetParameter(Config::eEmergencyNumber, L"911");
    manager->DigitsDialed(L"2000", L"");
    EXPECT_TRUE(Settled<Msg::CSessionUpdatedEvent>().empty()) << "no off-hook session";

    // With no name given, the number itself is shown, so the first row expects 911 as the name.
    struct Row {
        const wchar_t* number;
        const wchar_t* name;
        bool emergency;
        const wchar_t* shownName;
    } rows[] = {
        {L"911", L"", true, L"911"},
        {L"2000", L"Front desk", false, L"Front desk"},
    };
    for (const Row& row : rows) {
        collector->Clear();
        CFakeCall* offHook = Call(eSS_LINE_RESERVED, 7);
        manager->SetOffHookSession(offHook);
        manager->DigitsDialed(row.number, row.name);
        // The session stops being the off-hook one but goes on as an ordinary call, and so each
        // row needs a new one.
        EXPECT_EQ(manager->GetOffHookSession(), nullptr);
        EXPECT_EQ(offHook->IsEmergencySession(), row.emergency);
        EXPECT_TRUE(offHook->GetRemoteUserDisplayName() == row.shownName)
            << RuntimeTest::Narrow(offHook->GetRemoteUserDisplayName()) << " " << RuntimeTest::Narrow(offHook->GetDestinationURL());
        const auto updated = Settled<Msg::CSessionUpdatedEvent>();
        ASSERT_EQ(updated.size(), 1u);
        EXPECT_TRUE(updated[0].remoteAddress == row.number) << "the number as dialled";
        EXPECT_TRUE(updated[0].inDialingState);
        EXPECT_EQ(updated[0].connectionId, offHook->GetSessionID());
    }

    // Nothing dialled: the off-hook session ends.
    collector->Clear();
    CFakeCall* offHook = Call(eSS_LINE_RESERVED, 8);
    // Read beforehand, because the call is ended by the empty number and must not be used after
    // that.
    const int id = offHook->GetSessionID();
    manager->SetOffHookSession(offHook);
    manager->DigitsDialed(L"", L"");
    EXPECT_EQ(manager->GetOffHookSession(), nullptr);
    EXPECT_EQ(list.FindCallSession(id, false), nullptr);
    const auto ended = Settled<Msg::CSessionEndedEvent>();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].cause == L"ended locally due to error");
    EXPECT_EQ(ended[0].connectionId, id);
}

// ---- camera change --------------------------------------------------------------------------------------

TEST_F(SessionControlTest, CameraWithoutVideoBeingSentIsOnlyStored)
{
    // Audio only, so there is no video to pause: the camera is stored and the request answered
    // right away.
    Call(eSS_ACTIVE, 3)->GiveMedia(&media, false);
    Msg::CSetCameraRequest request;
    request.cameraName = L"Desk camera";
    EXPECT_EQ(StatusOf<Msg::CSetCameraResponse>(request), 0);
    EXPECT_TRUE(Camera() == L"Desk camera");
    EXPECT_FALSE(manager->IsSetCameraPending());
    EXPECT_TRUE(line.sent.empty());
}

TEST_F(SessionControlTest, CameraChangePausesTheVideoAndWaitsForTheFarEnd)
{
    CFakeCall* call = Call(eSS_ACTIVE, 3);
    call->GiveMedia(&media, true);
    ASSERT_NE(call->GetVideoConnection(), nullptr);
    // These two conditions are what leads to a pause. If either failed, the camera could be stored
    // at once and the waiting would go untested.
    ASSERT_EQ(call->GetVideoConnection()->GetMediaState().GetTxState(), Utils::MEDIA_STATE_ACTIVE);
    ASSERT_EQ(list.GetActiveCallSession(false), call);
    // A connect processed before the request does not count for it.
    Msg::CRemoteConnectionProcessedEvent earlier;
    manager->OnMessageReceived(&earlier);

    Msg::CSetCameraRequest request;
    request.cameraName = L"Second camera";
    // Asked without waiting for the answer, which comes only after the far end has reacted and the
    // worker's message has been delivered.
    Ask(request, 601);
    EXPECT_TRUE(manager->IsSetCameraPending());
    EXPECT_EQ(line.sent, std::vector<std::string>{"CallMute 3 on"});
    Msg::CSetCameraRequest another;
    another.cameraName = L"Third camera";
    // The second request is refused while the first goes on undisturbed, as the stored camera
    // shows at the end.
    EXPECT_EQ(StatusOf<Msg::CSetCameraResponse>(another), 1) << "one change at a time";

    // The worker runs in real time, which the virtual clock cannot move, so the test really sleeps
    // to let it get into its wait before the event arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Msg::CRemoteConnectionProcessedEvent processed;
    manager->OnMessageReceived(&processed);
    ASSERT_TRUE(DeliverCameraWaitOver());
    const auto answers = WaitFor<Msg::CSetCameraResponse>(2);
    // The refusal of the second request was answered first, so the answer to 601 is the later of
    // the two.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].requestId, 601);
    EXPECT_EQ(answers[1].statusCode, 0);
    EXPECT_TRUE(Camera() == L"Second camera");
    EXPECT_FALSE(manager->IsSetCameraPending());
}

TEST_F(SessionControlTest, CameraChangeWithoutAnAnswerFailsAndSurvivesTheCallEnding)
{
    // A known value to start from, so that the failed change can be seen to leave this camera
    // stored.
    Config::CConfigurationManager::Instance()->SetParameter(Config::eVideoPreferredCamera, L"First camera");
    CFakeCall* call = Call(eSS_ACTIVE, 3);
    call->GiveMedia(&media, true);
    Msg::CSetCameraRequest request;
    request.cameraName = L"Second camera";
    Ask(request, 602);
    ASSERT_TRUE(manager->IsSetCameraPending());
    // The call ends while the worker waits; the worker never touches it.
    EXPECT_EQ(manager->EndSession(call->GetSessionID()), 0);
    // No processed event is sent here, so the wait has to run out by itself. The manager then
    // finishes the request without the call it was made for.
    ASSERT_TRUE(DeliverCameraWaitOver());
    const auto answers = WaitFor<Msg::CSetCameraResponse>(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].statusCode, 1);
    EXPECT_TRUE(Camera() == L"First camera");

    // A manager that goes while its worker waits takes the worker down with it, at once.
    CFakeCall* next = Call(eSS_ACTIVE, 4);
    next->GiveMedia(&media, true);
    Msg::CSetCameraRequest again;
    again.cameraName = L"Third camera";
    Ask(again, 603);
    ASSERT_TRUE(manager->IsSetCameraPending());
    // The steady clock is read just before the reset, so the limit covers only the destruction of
    // the manager together with the end of its worker.
    const auto before = std::chrono::steady_clock::now();
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
}

} // namespace
