#pragma once
// What the session tests stand on: a facade that hands out lines, a media manager that records
// calls and can lack its audio manager, call sessions and conferences whose state the test sets,
// and a fixture with a configuration home, a bus collector, the session list and a manager.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../support/FakeMediaManager.h"
#include "core/media/IMediaManager.h"
#include "config/ConfigParameters.h"
#include "manager/session/NumberFormatTable.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/session/Sessions.h"
#include "manager/signal/ISignalInterface.h"

namespace SessionTest {

// Every operation answers what the facade answers without an adaptor.
class CNullFacade : public ISignalInterface {
public:
    int InitializeSip(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, etAdaptorType, int,
                      const Utils::CStringW&, etTransportType, int, bool, int) override
    {
        return 0;
    }
    int InitializeH323(etAdaptorType) override { return 1; }
    int Terminate() override { return 0; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define SIGNAL_OPERATION(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    result name params override { return noAdaptor; }
#include "manager/signal/SignalOperations.def"
#pragma GCC diagnostic pop
};

// Lines from 1 on; EndSession answers `endResult` and records the line.
class CLineFacade : public CNullFacade {
public:
    int nextLine = 1;
    int endResult = 0;
    std::vector<int> endedLines;

    int StartSession(bool) override { return nextLine++; }
    int EndSession(unsigned int line, bool) override
    {
        endedLines.push_back(static_cast<int>(line));
        return endResult;
    }
    Utils::CIPAddress GetVirtualLocalIPAddress() override { return Utils::CIPAddress(L"127.0.0.1"); }
    Utils::CIPAddress GetNativeLocalIPAddress() override { return Utils::CIPAddress(L"127.0.0.1"); }
};

using MediaTest::CFakeAudioManager;
using MediaTest::CFakeMediaManager;

// A call session whose state, line, kind and owner the test sets; counts End calls.
class CFakeCall : public Control::CCallSession {
public:
    CFakeCall(ISignalInterface* signal, etSessionState state, int line = -1, int kind = Control::eSK_OUTGOING_CALL)
    {
        m_pSignalInterface = signal;
        m_State = Control::CSessionState();
        m_nUALineID = line;
        m_nSessionType = kind;
        SetStateQuietly(state);
    }
    void SetStateQuietly(etSessionState state) { m_State.SetState(state); }
    void SetEarlyMedia(bool on) { m_bEarlyMediaInProgress = on; }
    void SetHoldRequestedWhileRinging(bool on) { m_bHoldRequestedWhileRinging = on; }
    void SetEditDialing(bool on) { m_bEditDialing = on; }
    void SetFailureReason(int reason) { m_nFailureReason = reason; }
    void SetAnsweredRemotely(bool on) { m_bCallAnsweredRemotely = on; }
    void SetDestination(const wchar_t* url) { m_strDestinationURL = url; }
    void SetDisplayName(const wchar_t* name) { m_strRemoteUserDisplayName = name; }
    void SetMedia(Utils::etMediaType media) { m_eMediaType = media; }
    // ---- media of its own for the media actions: an audio and optionally a sending video stream ----
    void GiveMedia(Media::IMediaManager* manager, bool sendingVideo)
    {
        m_pMediaManager = manager;
        Utils::CAudioConnection audio;
        m_MediaSession.AddMediaConnection(&audio);
        m_MediaSession.GetAudioConnection()->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
        if (sendingVideo) {
            Utils::CVideoConnection added;
            m_MediaSession.AddMediaConnection(&added);
            Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
            video->SetLocalAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), 5002));
            video->SetRemoteAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), 6002));
            video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
        }
    }

    bool End() override
    {
        ++ends;
        return endResult;
    }
    int Start(bool reserveLine, bool secondStart, bool third) override
    {
        ++restarts;
        redone.push_back(std::string("Start ") + Flag(reserveLine) + "," + Flag(secondStart) + "," + Flag(third));
        return 3;
    }
    // A bridged call set up again: what it asked of the dialog, as "Join callId from to".
    int Join(const Utils::CStringW& callId, const Utils::CStringW& fromTag, const Utils::CStringW& toTag,
             bool) override
    {
        redone.push_back("Join " + Narrow(callId) + " " + Narrow(fromTag) + " " + Narrow(toTag));
        return joinResult;
    }
    using CCallSession::Answer;
    int Answer(const Utils::CStringW& callId, const Utils::CStringW& fromTag, const Utils::CStringW& toTag) override
    {
        redone.push_back("Answer " + Narrow(callId) + " " + Narrow(fromTag) + " " + Narrow(toTag));
        return answerResult;
    }
    void OnSignalingEvent(Msg::CSignalBaseEvent*) override { ++signalEvents; }
    // Holds record their audio choice ("sendonly" or "inactive") and answer holdResult.
    int Hold(bool, bool inactive) override
    {
        holds.push_back(inactive ? "inactive" : "sendonly");
        return holdResult;
    }
    int Unhold(bool) override
    {
        ++unholds;
        return unholdResult;
    }
    eReturnCode OnEventDigitPressed(wchar_t digit, bool, bool) override
    {
        pressed += static_cast<char>(digit);
        return static_cast<eReturnCode>(0);
    }
    eReturnCode OnEventDigitReleased(wchar_t digit) override
    {
        released += static_cast<char>(digit);
        return static_cast<eReturnCode>(0);
    }
    void OnActiveVideoConfirmationTimeout() override { ++videoTimeouts; }

    int ends = 0;
    bool endResult = true;
    int restarts = 0;
    int joinResult = 4;
    int answerResult = 0;
    std::vector<std::string> redone;
    int signalEvents = 0;
    int videoTimeouts = 0;
    int unholds = 0;
    int unholdResult = 0;
    int holdResult = 0;
    std::vector<std::string> holds;
    std::string pressed;
    std::string released;

private:
    static const char* Flag(bool on) { return on ? "true" : "false"; }
    static std::string Narrow(const Utils::CStringW& text)
    {
        std::string out;
        for (int i = 0; i < text.GetLength(); ++i)
            out += static_cast<char>(text[i]);
        return out;
    }
};

class CFakeConference : public Control::CBaseConferenceSession {
public:
    CFakeConference(ISignalInterface* signal, etSessionState state, int line = -1)
        : CBaseConferenceSession(nullptr, nullptr, nullptr), m_nLine(line)
    {
        m_pSignalInterface = signal;
        m_eConferenceState.SetState(state);
    }
    // A joined participant without a call.
    void AddParticipant(const wchar_t* name)
    {
        Control::CConferenceParticipant participant;
        participant.m_strDisplayName = name;
        participant.m_bJoined = true;
        m_Participants.Add(participant);
    }
    bool HasLineID(int line) override { return line >= 0 && line == m_nLine; }
    int End() override
    {
        ++ends;
        return 0;
    }
    void OnSignalingEvent(Msg::CSignalBaseEvent*) override { ++signalEvents; }
    void SetPreservedCall(bool preserved) override { m_bPreserved = preserved; }
    bool IsPreservedCall() override { return m_bPreserved; }
    int ends = 0;
    int signalEvents = 0;

private:
    int m_nLine;
    bool m_bPreserved = false;
};

// A configuration home, a collector of session-category events and responses, the session list,
// a facade, a fake media manager and a started manager with id 1.
class SessionFixture : public ::testing::Test {
protected:
    static constexpr int kManagerId = 1;

    void SetUp() override
    {
        ASSERT_TRUE(home.ok);
        collector = std::make_unique<RuntimeTest::CBusCollector>(
            std::initializer_list<int>{Msg::ctSESSION, Msg::ctMEDIA, Msg::ctSIG});
        manager = std::make_unique<Control::CSessionManager>(kManagerId);
        ASSERT_TRUE(manager->Initialize(L"alice", &facade, &media, &features, &list, L"example.com",
                                        collector->QueueId(), nullptr));
    }
    void TearDown() override
    {
        manager.reset();
        list.RemoveAll();
        collector.reset();
        Control::CNumberFormatTable::Instance().Terminate();
        CCoreMsgManager::Destroy();
    }

    CFakeCall* AddCall(etSessionState state, int line = -1, ISignalInterface* signal = nullptr,
                       int kind = Control::eSK_OUTGOING_CALL)
    {
        auto* call = new CFakeCall(signal != nullptr ? signal : &facade, state, line, kind);
        list.m_aCallSessions.Add(call);
        return call;
    }
    CFakeConference* AddConference(etSessionState state, int line = -1, ISignalInterface* signal = nullptr)
    {
        auto* conference = new CFakeConference(signal != nullptr ? signal : &facade, state, line);
        list.m_aConferenceSessions.Add(conference);
        return conference;
    }
    // Sends the request as the requester whose queue is the collector's, with ids to echo.
    template <class Request>
    void Ask(Request& request, int requestId = 77, int clientId = 5)
    {
        request.sourceQueueId = collector->QueueId();
        request.requestId = requestId;
        request.clientId = clientId;
        manager->OnMessageReceived(&request);
    }
    template <class T>
    std::vector<T> WaitFor(size_t count)
    {
        collector->WaitUntil(
            [&](const auto& messages) {
                size_t n = 0;
                for (const auto& message : messages)
                    n += dynamic_cast<const T*>(message.get()) != nullptr ? 1 : 0;
                return n >= count;
            },
            std::chrono::seconds(5));
        return collector->Of<T>();
    }
    // Everything posted so far has arrived once a marker posted behind it has (the queue keeps
    // the order); then returns the messages of a class, the marker left out.
    template <class T>
    std::vector<T> Settled()
    {
        static constexpr int kMarkerType = 987654;
        Msg::CBaseMessage marker;
        marker.messageCategory = Msg::ctAPP;
        marker.messageType = kMarkerType;
        marker.clientId = ++m_nMarker;
        CCoreMsgManager::Instance()->PutMessage(&marker, collector->QueueId());
        const int expected = m_nMarker;
        collector->WaitUntil(
            [&](const auto& messages) {
                for (const auto& m : messages)
                    if (m->messageType == kMarkerType && m->clientId == expected)
                        return true;
                return false;
            },
            std::chrono::seconds(5));
        std::vector<T> out;
        for (const T& message : collector->Of<T>())
            if (message.messageType != kMarkerType)
                out.push_back(message);
        return out;
    }

    RuntimeTest::CConfigHome home;
    std::unique_ptr<RuntimeTest::CBusCollector> collector;
    CLineFacade facade;
    CFakeMediaManager media;
    Control::CFeatureManagerStandIn features;
    Control::CSessionList list;
    std::unique_ptr<Control::CSessionManager> manager;

private:
    int m_nMarker = 0;
};

} // namespace SessionTest
