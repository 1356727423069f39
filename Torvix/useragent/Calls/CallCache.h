#pragma once
// The service's calls in the order they came, with lookups, walks by visitors, and the list of calls
// still to be moved into a conference one after the other. Main thread only.

#include <string>

#include "useragent/Calls/WJCall.h"

class CallCacheVisitor {
public:
    virtual ~CallCacheVisitor() = default;
    virtual void visitCall(const WJCallRef& call) = 0;
    // Asked after each visit: true ends the walk.
    virtual bool shouldStop() const = 0;
};

class AbstractCallVisitor : public CallCacheVisitor {
public:
    void visitCall(const WJCallRef&) override {}
    bool shouldStop() const override { return m_bShouldStop; }
    void setShouldStop(bool value) { m_bShouldStop = value; }

private:
    bool m_bShouldStop = false;
};

class CallCache {
public:
    // A walk must not add or remove calls.
    void accept(CallCacheVisitor& visitor) const;
    const WJCallList& allCalls() const { return m_Calls; }
    bool hasCalls() const { return !m_Calls.empty(); }
    // Logged and ignored: none, the same object twice, a second call with a session id already held
    // (calls without one, id 0, are all kept).
    void addCall(const WJCallRef& call);
    // Logged and ignored: none, or a call not held.
    void removeCall(const WJCallRef& call);
    bool containsCall(const WJCallRef& call) const;
    WJCallRef lookupPossibleCallWithId(int callId) const;
    // Also logs when there is none.
    WJCallRef lookupExpectedCallWithId(int callId) const;
    // The first call whose far party's extension is exactly the text; none for an empty text.
    WJCallRef findCallWithNumber(const std::string& number) const;
    bool hasActiveCallWithNumber(const std::string& number) const { return findCallWithNumber(number) != nullptr; }
    bool hasPresentCalls() const;
    // The first call on call; a second one is logged.
    WJCallRef activeCall() const;
    // At least two calls, one on call, and two answered.
    bool allowConference() const;
    // The first conference with that id.
    WJCallRef findConferenceWithId(int conferenceId) const;
    // Asks each call to end; they stay until the core reports them ended.
    void endAllCalls() const;
    void setPhoneMuted(bool muted);
    bool phoneMuted() const { return m_bPhoneMuted; }

    // Empty when no merge is under way.
    void setPendingSessionsForConference(WJCallList calls) { m_PendingConference = std::move(calls); }
    const WJCallList& pendingConferenceSessions() const { return m_PendingConference; }
    // Sends the first pending call into the conference; nothing with no pending call.
    void moveNextSessionToConferenceWithConferenceId(int conferenceId) const;
    void handleSuccessMovedSessionToConference(const WJCallRef& call);
    // Takes the call out of the pending list; false when it was not in it.
    bool removePendingConferenceCall(const WJCallRef& call);
    void handleFailedMoveSessionToConference(const WJCallRef& call);

    // For log lines.
    std::string description() const;

private:
    bool hasMoreThanTwoCallsInAnswerState() const;

    WJCallList m_Calls;
    bool m_bPhoneMuted = false;
    WJCallList m_PendingConference;
};

// ---- Visitors: each made fresh for one walk ----

class HasActiveCallsVisitor : public AbstractCallVisitor {
public:
    void visitCall(const WJCallRef& call) override;
    bool hasActiveCalls() const { return m_bFound; }

private:
    bool m_bFound = false;
};

class HasOnStateCallVisitor : public AbstractCallVisitor {
public:
    void visitCall(const WJCallRef& call) override;
    bool hasOnStateCall() const { return m_bFound; }

private:
    bool m_bFound = false;
};

class HasRingingCallVisitor : public AbstractCallVisitor {
public:
    void visitCall(const WJCallRef& call) override;
    bool hasRingingCalls() const { return m_bFound; }

private:
    bool m_bFound = false;
};

class HeldCallsListVisitor : public AbstractCallVisitor {
public:
    HeldCallsListVisitor(bool excludeConferenceCalls = false, bool videoOnlyCalls = false)
        : m_bExcludeConferenceCalls(excludeConferenceCalls), m_bVideoOnlyCalls(videoOnlyCalls)
    {
    }
    void visitCall(const WJCallRef& call) override;
    const WJCallList& heldCallsList() const { return m_Calls; }

private:
    bool m_bExcludeConferenceCalls;
    bool m_bVideoOnlyCalls;
    WJCallList m_Calls;
};

class PresentCallsListVisitor : public AbstractCallVisitor {
public:
    void visitCall(const WJCallRef& call) override;
    const WJCallList& presentCallsList() const { return m_Calls; }

private:
    WJCallList m_Calls;
};

class ConferenceCallVisitor : public AbstractCallVisitor {
public:
    void visitCall(const WJCallRef& call) override;
    const WJCallRef& conferenceCall() const { return m_pConference; }

private:
    WJCallRef m_pConference;
};

// The chosen call first, then the other answered calls; a conference call becomes the host.
class ConferencePendingCallsVisitor : public AbstractCallVisitor {
public:
    explicit ConferencePendingCallsVisitor(const WJCallRef& call);
    void visitCall(const WJCallRef& call) override;
    const WJCallRef& conferenceHost() const { return m_pHost; }
    const WJCallList& pendingCallsList() const { return m_Pending; }

private:
    WJCallRef m_pChosen;
    WJCallRef m_pHost;
    WJCallList m_Pending;
};

class SetCallMuteStateVisitor : public AbstractCallVisitor {
public:
    explicit SetCallMuteStateVisitor(bool muted) : m_bMuted(muted) {}
    void visitCall(const WJCallRef& call) override;

private:
    bool m_bMuted;
};
