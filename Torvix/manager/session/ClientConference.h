#pragma once
// A conference the client runs itself against a conference server's focus: it learns the
// conference URI from the conference factory (or is given it with a call already connected),
// calls that URI, subscribes to the "conference" event package and keeps its participants in line
// with the notifications; it brings calls in by transferring them to the conference URI and drops
// participants by ending their calls or by a REFER with ";method=BYE".
//
// Nothing in the system creates it: its owner drives it as the session manager drives the
// server-hosted conference. It deletes itself after the report that ends it (a failed creation or
// ConferenceEnded); the owner must not touch it after such a report.

#include "manager/session/ConferenceBase.h"

namespace SipEvents {
class CConferenceEvent;
}

namespace Control {

class CC2CConferenceSession : public CBaseConferenceSession {
public:
    static constexpr etConferenceTypes kEmptyConference = 2;
    static constexpr etConferenceTypes kConferenceFromCall = 3;

    CC2CConferenceSession(IConferenceSessionObserver* conferenceObserver, ISessionObserver* sessionObserver,
                          ISessionHelper* helper);
    CC2CConferenceSession(IConferenceSessionObserver* conferenceObserver, ISessionObserver* sessionObserver,
                          ISessionHelper* helper, CCallSession* call, Utils::CStringW conferenceURI);
    ~CC2CConferenceSession() override;

    int Start(Utils::CIPAddress& localAddress) override;
    int End() override;
    CConferenceParticipantResponse AddParticipant(CConferenceParticipant& participant) override;
    using CBaseConferenceSession::AddParticipant;
    int JoinParticipant(CBaseSession* session) override;
    int DropParticipant(int sessionId) override;
    using CBaseConferenceSession::DropParticipant;
    bool HasSession(int sessionId) override;
    bool HasLineID(int line) override;
    // May delete the conference (see above).
    void OnSignalingEvent(Msg::CSignalBaseEvent* event) override;
    int Hold() override;
    int Unhold() override;
    int Transfer() override;
    void SignalingLinkFailed() override;
    void SignalingLinkRecovered() override;
    CBaseSession* GetSessionFromLineInformation(int lineId, const Utils::CStringW& owner) override;
    int SendCallData(const Utils::CStringW& data, etInfoDataType type) override;
    bool HasSubscriptionSession(int id) const override { return id != 0 && static_cast<unsigned int>(id) == m_nSubscriptionID; }
    CCallSession* GetConferenceSession() override { return m_pConferenceSession; }

    bool IsLineAssociatedWithRefer(int line);
    void LogSessions();
    void ReplaceConfereeInformation(SipEvents::CConferenceEvent& document);
    void ConsolidateConfereeInformation(SipEvents::CConferenceEvent& document);
    unsigned int GetSubscriptionID() const { return m_nSubscriptionID; }

protected:
    // Each returns true when the conference deleted itself.
    bool OnConferenceServerFactoryEvent(Msg::CSignalBaseEvent* event);
    bool OnConferenceSessionEvent(Msg::CSignalBaseEvent* event);
    bool OnConferenceSubscriptionEvent(Msg::CSignalBaseEvent* event);
    void OnReferRelatedEvent(Msg::CSignalBaseEvent* event);
    void OnConferenceLegEvent(Msg::CSignalBaseEvent* event, int index);
    // Places a call of the conference; null when it cannot start (a seam for tests).
    virtual CCallSession* CreateCall(const Utils::CStringW& address, bool withMedia);
    int StartStateSubscription();
    void EndStateSubscription();
    // Reports a failed creation and deletes the conference; always true.
    bool FailCreation(int code);
    // Calls the conference URI; false when the call cannot start.
    bool StartConferenceCall();

    unsigned int m_nSubscriptionID = 0;
    int m_nSubscriptionDuration = 0;
    Utils::CArray<int> m_ReferLines;
    CCallSession* m_pConferenceSession = nullptr;
    CCallSession* m_pConferenceFactorySession = nullptr;
    Utils::CIPAddress m_LocalAddress;
    Utils::CStringW m_strEventPackage{L"conference"};
    Utils::CStringW m_strLocalUserURI;
};

} // namespace Control
