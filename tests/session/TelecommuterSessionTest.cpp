// The telecommuter arrangement with fake calls on their own lines: the TC call and its
// participants joined, the shuffle of incoming and outgoing participants, the TC call's errors and
// disconnects, participants leaving, and the paths on which the arrangement ends. The observer
// deletes the session in its end report, as the session manager does, so AddressSanitizer shows
// any touch after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "core/media/MediaConnection.h"
#include "manager/session/TelecommuterSession.h"
#include "message/signal/SignalMessages.h"

using namespace SessionTest;
using Control::CTelecommuterSession;

namespace {

// Records the re-INVITEs of the shuffle.
class CShuffleFacade : public CLineFacade {
public:
    std::vector<std::string> reinvites;
    int renegotiateResult = 0;
    int RenegotiateMedia(unsigned int line, Utils::etMediaType, int, const CMediaConnectionList&, bool shuffle) override
    {
        reinvites.push_back("re-INVITE " + std::to_string(line) + (shuffle ? " shuffle" : ""));
        return renegotiateResult;
    }
};

// A call that, like the real one, deletes itself when its line disconnects.
class CTCCall : public CFakeCall {
public:
    CTCCall(ISignalInterface* signal, etSessionState state, int line, int kind, int* destroyed)
        : CFakeCall(signal, state, line, kind), m_pDestroyed(destroyed)
    {
        m_strDestinationURL = L"sip:2001@example.com";
    }
    ~CTCCall() override { ++*m_pDestroyed; }
    void OnSignalingEvent(Msg::CSignalBaseEvent* event) override
    {
        ++signalEvents;
        if (event->messageType == 775 || event->messageType == 776)
            delete this;
    }
    // Far-end audio the TC call can take over in a shuffle.
    void GiveFarEndAudio()
    {
        Utils::CAudioConnection added;
        m_MediaSession.AddMediaConnection(&added);
        Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
        audio->GetReceivedFarEndCapabilities().AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 50, 160, 1));
        audio->SetRemoteAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), 7000));
    }
    void GiveOwnAudio()
    {
        Utils::CAudioConnection audio;
        m_MediaSession.AddMediaConnection(&audio);
    }

private:
    int* m_pDestroyed;
};

class CObserver : public Control::ITelecommuterObserver,
                  public Control::ISessionObserver,
                  public Control::ISessionHelper {
public:
    explicit CObserver(ISignalInterface* signal) : m_pSignal(signal) {}
    std::vector<std::string> reports;
    std::unique_ptr<CTelecommuterSession> session;

    void TelecommuterTCEstablished(Control::CCallSession* call) override
    {
        reports.push_back("Established " + std::to_string(call != nullptr ? call->GetSessionID() : -1));
    }
    // Deletes the session here, as the session manager does.
    void TelecommuterEnded(const CTelecommuterSession&) override
    {
        reports.push_back("Ended");
        session.reset();
    }
    // The arrangement frees a participant it ends right after this report; its End() count is kept.
    void SessionRemoved(const Control::CBaseSession& call) override
    {
        removed[&call] = static_cast<const CFakeCall&>(call).ends;
    }
    // -1 while the call was not handed back, else how often it was ended before.
    int EndsBeforeRemoval(const void* call) const
    {
        const auto found = removed.find(call);
        return found != removed.end() ? found->second : -1;
    }
    std::map<const void*, int> removed;
    ISignalInterface* GetSignalingInterface() override { return m_pSignal; }
    Media::IMediaManager* GetMediaManager() override { return nullptr; }
    bool IsKelvaneEnvironment() const override { return true; }
    bool GetActiveSessions(Control::CBaseSession*) override { return false; }
    int GetNumBasicCallSessions() override { return 0; }

private:
    ISignalInterface* m_pSignal;
};

template <class Event>
std::unique_ptr<Event> On(int line)
{
    auto event = std::make_unique<Event>();
    event->lineId = line;
    return event;
}

class TelecommuterSessionTest : public SessionFixture {
protected:
    static constexpr int kTCLine = 50;

    void SetUp() override
    {
        SessionFixture::SetUp();
        Config::CConfigurationManager::Instance()->SetParameter(Config::eTelecommuteNumber, L"5551234");
        observer.session = std::make_unique<CTelecommuterSession>(&observer, &observer, &observer);
        tc = new CTCCall(&shuffle, eSS_ACTIVE, kTCLine, Control::eSK_OUTGOING_CALL, &destroyed);
        ASSERT_EQ(Session()->JoinParticipant(tc, true), 0);
    }
    void TearDown() override
    {
        // An arrangement still running at the end owns its TC call.
        if (observer.session != nullptr && observer.session->GetTCSession() != nullptr)
            delete observer.session->GetTCSession();
        observer.session.reset();
        for (CTCCall* call : participants)
            if (!IsGone(call))
                delete call;
        SessionFixture::TearDown();
    }
    CTelecommuterSession* Session() { return observer.session.get(); }
    CTCCall* Participant(etSessionState state, int line, int kind)
    {
        auto* call = new CTCCall(&shuffle, state, line, kind, &destroyed);
        participants.push_back(call);
        EXPECT_EQ(Session()->JoinParticipant(call, false), 0);
        return call;
    }
    // A participant that deleted itself on a disconnect is not deleted again.
    bool IsGone(CTCCall* call)
    {
        return std::find(gone.begin(), gone.end(), call) != gone.end() || observer.EndsBeforeRemoval(call) >= 0;
    }
    void Deliver(Msg::CSignalBaseEvent& event) { Session()->OnSignalingEvent(&event); }
    // Answers the TC call: its state goes from idle to set-up and the observer hears of it.
    void AnswerTCCall()
    {
        auto connect = On<Msg::CSignalRemoteConnectEvent>(kTCLine);
        Deliver(*connect);
    }

    CShuffleFacade shuffle;
    CObserver observer{&shuffle};
    CTCCall* tc = nullptr;
    int destroyed = 0;
    std::vector<CTCCall*> participants;
    std::vector<CTCCall*> gone;
};

} // namespace

TEST(TelecommuterSessionIds, RunFromOneToAHundredThenAgain)
{
    int first = CTelecommuterSession::GenerateLocalTCID();
    std::vector<int> seen{first};
    for (int i = 0; i < 100; ++i)
        seen.push_back(CTelecommuterSession::GenerateLocalTCID());
    // A hundred values each round: the 101st is the first again.
    EXPECT_EQ(seen[100], first);
    for (int id : seen) {
        EXPECT_GE(id, 1);
        EXPECT_LE(id, 100);
    }
    EXPECT_STREQ(CTelecommuterSession::GetTCCallStateString(static_cast<Control::etTCCallSessionState>(9)),
                 L"unknown");
}

TEST_F(TelecommuterSessionTest, JoinsOneTCCallAndEachParticipantOnce)
{
    EXPECT_EQ(Session()->GetTCTelNum(), Utils::CStringW(L"5551234"));
    EXPECT_EQ(Session()->GetSessionState(), eSS_ACTIVE);
    EXPECT_EQ(Session()->JoinParticipant(nullptr, false), 1);
    // The same TC call again changes nothing; another is refused.
    EXPECT_EQ(Session()->JoinParticipant(tc, true), 0);
    int otherDestroyed = 0;
    CTCCall other(&shuffle, eSS_ACTIVE, 51, Control::eSK_OUTGOING_CALL, &otherDestroyed);
    EXPECT_EQ(Session()->JoinParticipant(&other, true), 1);
    EXPECT_EQ(Session()->GetTCSession(), tc);

    CTCCall* call = Participant(eSS_ACTIVE, 60, Control::eSK_INCOMING_CALL);
    EXPECT_EQ(Session()->JoinParticipant(call, false), 0);
    EXPECT_EQ(Session()->GetNumberOfParticipants(), 1);
    EXPECT_EQ(Session()->GetParticipants()[0].m_strHandle, Utils::CStringW(L"2001"));

    EXPECT_TRUE(Session()->HasLineID(kTCLine));
    EXPECT_TRUE(Session()->HasLineID(60));
    EXPECT_FALSE(Session()->HasLineID(51));
    EXPECT_TRUE(Session()->HasSession(tc->GetSessionID()));
    EXPECT_TRUE(Session()->HasSession(call->GetSessionID()));
    EXPECT_FALSE(Session()->HasSession(other.GetSessionID()));
    EXPECT_EQ(Session()->GetActiveParticipant(false), call);

    // An event of a line nobody owns is only logged.
    auto stray = On<Msg::CSignalRemoteConnectEvent>(99);
    Deliver(*stray);
    EXPECT_EQ(call->signalEvents + tc->signalEvents, 0);
}

TEST_F(TelecommuterSessionTest, StartNeedsItsObserversAndSignalling)
{
    EXPECT_EQ(Session()->Start(Utils::CIPAddress(L"127.0.0.1")), 0);
    CTelecommuterSession bare(nullptr, nullptr, nullptr);
    EXPECT_EQ(bare.Start(Utils::CIPAddress(L"127.0.0.1")), CTelecommuterSession::kNotInitialized);
}

TEST_F(TelecommuterSessionTest, IncomingParticipantAloneIsShuffledWithoutReInvite)
{
    AnswerTCCall();
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Established " + std::to_string(tc->GetSessionID())});
    EXPECT_EQ(Session()->GetTCCallState(), Control::eTCS_SETUP);

    CTCCall* call = Participant(eSS_ACTIVE, 60, Control::eSK_INCOMING_CALL);
    auto ack = On<Msg::CSignalRemoteConnectAckEvent>(60);
    Deliver(*ack);
    EXPECT_TRUE(shuffle.reinvites.empty());
    EXPECT_EQ(Session()->GetTCCallState(), Control::eTCS_ACTIVE);
    EXPECT_EQ(Session()->GetParticipants()[0].m_eShuffleState, Control::eTCS_ACTIVE);
    // Shuffled once: later media events change nothing.
    auto change = On<Msg::CSignalRemoteMediaChangeEvent>(60);
    Deliver(*change);
    EXPECT_TRUE(shuffle.reinvites.empty());
    EXPECT_EQ(call->signalEvents, 2);
}

TEST_F(TelecommuterSessionTest, OutgoingParticipantIsShuffledByReInviteOnTheTCCall)
{
    AnswerTCCall();
    tc->GiveOwnAudio();
    CTCCall* call = Participant(eSS_ACTIVE, 60, Control::eSK_OUTGOING_CALL);
    call->GiveFarEndAudio();
    auto connect = On<Msg::CSignalRemoteConnectEvent>(60);
    Deliver(*connect);
    EXPECT_EQ(shuffle.reinvites, std::vector<std::string>{"re-INVITE 50 shuffle"});
    ASSERT_NE(observer.session, nullptr);
    EXPECT_EQ(Session()->GetTCCallState(), Control::eTCS_SHUFFLING);
    ASSERT_NE(tc->GetAudioConnection(), nullptr);
    EXPECT_EQ(tc->GetAudioConnection()->GetLocalAddress().GetPort(), 7000);

    // The TC phone's answer to the re-INVITE completes the shuffle.
    auto offer = On<Msg::CSignalRemoteMediaOfferEvent>(kTCLine);
    Deliver(*offer);
    EXPECT_EQ(Session()->GetTCCallState(), Control::eTCS_ACTIVE);
    EXPECT_EQ(observer.reports.size(), 1u);
}

TEST_F(TelecommuterSessionTest, ShuffleOutcomesByTCAndParticipantState)
{
    struct Row {
        const char* name;
        etSessionState tcState;
        etSessionState participantState;
        bool farEndAudio;
        int renegotiateResult;
        bool ends;
        Control::etTCCallSessionState participantShuffle;
    };
    const Row rows[] = {
        // The TC call still ringing: the shuffle waits, and the participant is not shuffled later.
        {"TC call not active delays", eSS_RINGING, eSS_ACTIVE, true, 0, false, Control::eTCS_SETUP},
        // Nothing to take over from the participant: the arrangement ends.
        {"no media to shuffle ends", eSS_ACTIVE, eSS_ACTIVE, false, 0, true, Control::eTCS_IDLE},
        {"refused re-INVITE ends", eSS_ACTIVE, eSS_ACTIVE, true, 1, true, Control::eTCS_IDLE},
        // An incoming call still ringing here is no active participant.
        {"participant ringing here ends", eSS_ACTIVE, eSS_INCOMING_RINGING, true, 0, true, Control::eTCS_IDLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        observer.reports.clear();
        shuffle.renegotiateResult = row.renegotiateResult;
        if (observer.session == nullptr) {
            observer.session = std::make_unique<CTelecommuterSession>(&observer, &observer, &observer);
            tc = new CTCCall(&shuffle, eSS_ACTIVE, kTCLine, Control::eSK_OUTGOING_CALL, &destroyed);
            Session()->JoinParticipant(tc, true);
        }
        AnswerTCCall();
        tc->SetStateQuietly(row.tcState);
        tc->GiveOwnAudio();
        CTCCall* call = Participant(row.participantState, 60 + static_cast<int>(participants.size()),
                                    Control::eSK_OUTGOING_CALL);
        if (row.farEndAudio)
            call->GiveFarEndAudio();
        const int before = destroyed;
        auto connect = On<Msg::CSignalRemoteConnectEvent>(call->GetUALineID());
        Deliver(*connect);
        if (row.ends) {
            EXPECT_EQ(observer.session, nullptr);
            EXPECT_EQ(observer.reports.back(), "Ended");
            EXPECT_EQ(observer.EndsBeforeRemoval(call), 1);
            EXPECT_EQ(destroyed, before + 2); // the TC call and the participant, deleted by the arrangement
        } else {
            ASSERT_NE(observer.session, nullptr);
            EXPECT_EQ(Session()->GetParticipants()[0].m_eShuffleState, row.participantShuffle);
            // A later media event finds the participant half-way and leaves it.
            Deliver(*connect);
            EXPECT_EQ(Session()->GetParticipants()[0].m_eShuffleState, row.participantShuffle);
            observer.session.reset();
            delete tc;
        }
    }
}

TEST_F(TelecommuterSessionTest, TCCallErrorsIgnoredOnlyForSecureClientsOtherwiseEndEverything)
{
    struct Row {
        int code;
        bool srtp;
        bool ends;
    };
    const Row rows[] = {{488, true, false}, {480, true, false}, {415, true, false},
                        {488, false, true}, {486, true, true}};
    auto* config = Config::CConfigurationManager::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + (row.srtp ? " srtp" : ""));
        config->SetParameter(Config::eSipSignalTransportType, row.srtp ? static_cast<int>(eTransportTLS) : 0);
        config->SetParameter(Config::eMediaEncryptionParameters, row.srtp ? L"1" : L"");
        if (observer.session == nullptr) {
            observer.session = std::make_unique<CTelecommuterSession>(&observer, &observer, &observer);
            tc = new CTCCall(&shuffle, eSS_ACTIVE, kTCLine, Control::eSK_OUTGOING_CALL, &destroyed);
            Session()->JoinParticipant(tc, true);
        }
        observer.reports.clear();
        CTCCall* call = Participant(eSS_ACTIVE, 70 + static_cast<int>(participants.size()), Control::eSK_INCOMING_CALL);
        const int before = destroyed;
        const int joined = Session()->GetNumberOfParticipants();
        auto error = On<Msg::CSignalRemoteErrorEvent>(kTCLine);
        error->responseCode = row.code;
        Deliver(*error);
        if (row.ends) {
            EXPECT_EQ(observer.session, nullptr);
            // The TC call ended and freed without a report, then one report for everything.
            EXPECT_EQ(observer.reports, std::vector<std::string>{"Ended"});
            // Every participant is ended, handed back and freed too, so none is left behind.
            EXPECT_EQ(destroyed, before + 1 + joined);
            EXPECT_EQ(observer.EndsBeforeRemoval(call), 1);
        } else {
            ASSERT_NE(observer.session, nullptr);
            EXPECT_TRUE(observer.reports.empty());
            EXPECT_EQ(Session()->GetTCSession(), tc);
            EXPECT_EQ(call->ends, 0);
        }
    }
    config->SetParameter(Config::eSipSignalTransportType, 0);
    config->SetParameter(Config::eMediaEncryptionParameters, L"");
}

TEST_F(TelecommuterSessionTest, TCCallDisconnectEndsParticipantsAndReportsOnce)
{
    CTCCall* first = Participant(eSS_ACTIVE, 60, Control::eSK_INCOMING_CALL);
    CTCCall* second = Participant(eSS_HELD, 61, Control::eSK_OUTGOING_CALL);
    auto bye = On<Msg::CSignalRemoteDisconnectEvent>(kTCLine);
    Deliver(*bye);
    EXPECT_EQ(observer.session, nullptr);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Ended"});
    // The TC call freed itself and nobody deleted it again; both participants were ended and freed.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(observer.EndsBeforeRemoval(first), 1);
    EXPECT_EQ(observer.EndsBeforeRemoval(second), 1);
}

TEST_F(TelecommuterSessionTest, ParticipantEventsThatRemoveIt)
{
    struct Row {
        const char* name;
        etSessionState state;
        unsigned int type;
        bool removed;
    };
    const Row rows[] = {
        {"refer notification, not transferring", eSS_ACTIVE, 795, true},
        {"remote error while joining", eSS_JOINING, 778, true},
        {"remote error while active", eSS_ACTIVE, 778, false},
        {"alert without media", eSS_RINGING, 773, false},
        {"media query", eSS_ACTIVE, 772, false},
    };
    // A second participant keeps the arrangement running while the first leaves.
    CTCCall* stays = Participant(eSS_HELD, 59, Control::eSK_INCOMING_CALL);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CTCCall* call = Participant(row.state, 60 + static_cast<int>(participants.size()), Control::eSK_OUTGOING_CALL);
        std::unique_ptr<Msg::CSignalLineEvent> event;
        switch (row.type) {
        case 795:
            event = On<Msg::CSignalReferNotificationEvent>(call->GetUALineID());
            break;
        case 778:
            event = On<Msg::CSignalRemoteErrorEvent>(call->GetUALineID());
            break;
        case 773:
            event = On<Msg::CSignalRemoteAlertEvent>(call->GetUALineID());
            break;
        default:
            event = On<Msg::CSignalRemoteMediaQueryEvent>(call->GetUALineID());
            break;
        }
        Deliver(*event);
        EXPECT_EQ(call->signalEvents, 1);
        EXPECT_EQ(Session()->HasSession(call->GetSessionID()), !row.removed);
        if (!row.removed)
            Session()->DropParticipant(call->GetSessionID());
        EXPECT_EQ(Session()->GetNumberOfParticipants(), 1);
    }
    EXPECT_TRUE(observer.reports.empty());
    EXPECT_EQ(stays->ends, 0);
}

TEST_F(TelecommuterSessionTest, LosingTheLastParticipant)
{
    // A drop while the arrangement belongs to a conference keeps it and its TC call.
    CTCCall* first = Participant(eSS_ACTIVE, 60, Control::eSK_INCOMING_CALL);
    Session()->SetTCConferenceID(4);
    EXPECT_EQ(Session()->DropParticipant(first->GetSessionID()), 0);
    ASSERT_NE(observer.session, nullptr);
    EXPECT_EQ(Session()->GetTCSession(), tc);
    EXPECT_EQ(Session()->GetNumberOfParticipants(), 0);

    // A disconnect of the last participant ends it whatever the conference id.
    CTCCall* second = Participant(eSS_ACTIVE, 61, Control::eSK_OUTGOING_CALL);
    auto bye = On<Msg::CSignalRemoteDisconnectEvent>(61);
    gone.push_back(second);
    Deliver(*bye);
    EXPECT_EQ(observer.session, nullptr);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Ended"});
    EXPECT_EQ(destroyed, 2); // the participant freed itself, the TC call was deleted
}

TEST_F(TelecommuterSessionTest, DropWithoutConferenceEndsOnLastAndDropWithoutTCCallFails)
{
    CTCCall* call = Participant(eSS_ACTIVE, 60, Control::eSK_INCOMING_CALL);
    EXPECT_EQ(Session()->DropParticipant(call->GetSessionID()), 0);
    EXPECT_EQ(observer.session, nullptr);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Ended"});
    EXPECT_EQ(call->ends, 0); // a dropped participant is not ended by the arrangement

    CTelecommuterSession bare(&observer, &observer, &observer);
    EXPECT_EQ(bare.DropParticipant(3), 1);
    // Ending an arrangement without a TC call sends no report; it stays for reuse.
    EXPECT_EQ(bare.End(), CTelecommuterSession::kNotFound);
    EXPECT_EQ(observer.reports.size(), 1u);
}

TEST_F(TelecommuterSessionTest, SessionEndedEvents)
{
    CTCCall* call = Participant(eSS_ACTIVE, 60, Control::eSK_INCOMING_CALL);
    Msg::CSessionEndedEvent ended;
    ended.connectionId = call->GetSessionID();
    EXPECT_EQ(Session()->ProcessSessionEndedEvent(&ended), CTelecommuterSession::kNotFound);
    EXPECT_EQ(Session()->GetNumberOfParticipants(), 1);

    // The TC call's end while the arrangement rings ends the TC call before the clean-up.
    auto alert = On<Msg::CSignalRemoteAlertEvent>(kTCLine);
    tc->SetStateQuietly(eSS_RINGING);
    Deliver(*alert);
    EXPECT_EQ(Session()->GetSessionState(), eSS_RINGING);
    ended.connectionId = tc->GetSessionID();
    EXPECT_EQ(Session()->ProcessSessionEndedEvent(&ended), 0);
    EXPECT_EQ(observer.session, nullptr);
    EXPECT_EQ(observer.reports, std::vector<std::string>{"Ended"});
    EXPECT_EQ(observer.EndsBeforeRemoval(call), 1);
    EXPECT_EQ(destroyed, 2);
}
