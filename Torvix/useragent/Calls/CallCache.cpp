/*
 * Holds the current calls as shared references in order of arrival and answers questions about
 * them by walking that list from the front, so the earliest match wins. Visitors carry the state
 * of one walk: accept hands them the calls in turn, and they gather a result or ask to stop. A
 * merge into a conference uses a second list, separate from the first: the front entry is sent,
 * stays in place until its success is reported, and is then taken off so that the next one can be
 * sent.
 */
#include "useragent/Calls/CallCache.h"

#include <algorithm>

#include "useragent/WJCoreLogger.h"

// The stop flag is read after the visit, so a visitor sees the first call even if it was told to
// stop beforehand. The loop runs over the live list, which is why a visitor must not change it.
void CallCache::accept(CallCacheVisitor& visitor) const
{
    for (const WJCallRef& call : m_Calls) {
        visitor.visitCall(call);
        if (visitor.shouldStop())
            break;
    }
}

// Calls are compared by object identity, not by id; a null reference is never contained.
bool CallCache::containsCall(const WJCallRef& call) const
{
    return call && std::find(m_Calls.begin(), m_Calls.end(), call) != m_Calls.end();
}

// The order of the checks matters: containsCall answers false for null, so null must be turned
// away before the id check uses the call.
void CallCache::addCall(const WJCallRef& call)
{
    constexpr const char* kTag = "-[CallCache addCall:]";
    if (!call) {
        WJCoreLogger::logErrorInMethod(kTag, "%s", "Nil call object received; IGNORED.\n");
        return;
    }
    if (containsCall(call)) {
        WJCoreLogger::logErrorInMethod(kTag, "Call %s already in managed call list; IGNORED.\n",
                                       call->description().c_str());
        return;
    }
    // Calls still waiting for their create request are exempt from the id check, so several of
    // them can be held side by side.
    if (!call->isPendingCreateRequestCall() && lookupPossibleCallWithId(call->callId())) {
        WJCoreLogger::logErrorInMethod(kTag, "Duplicate call (callId: %d) already in managed call list; IGNORED.\n",
                                       call->callId());
        return;
    }
    m_Calls.push_back(call);
    if (!call->isPendingCreateRequestCall())
        WJCoreLogger::logTraceInMethod(kTag, "Added %s.\n", call->description().c_str());
}

// The pending conference list is not touched here; a call waiting there has to be taken out with
// removePendingConferenceCall.
void CallCache::removeCall(const WJCallRef& call)
{
    constexpr const char* kTag = "-[CallCache removeCall:]";
    if (!call) {
        WJCoreLogger::logErrorInMethod(kTag, "%s", "Nil call object received; IGNORED.\n");
        return;
    }
    const auto found = std::find(m_Calls.begin(), m_Calls.end(), call);
    if (found == m_Calls.end()) {
        WJCoreLogger::logErrorInMethod(kTag, "%s not in managed call list; IGNORED.\n", call->description().c_str());
        return;
    }
    // Logged before the erase, because the argument may be a reference to the very list element
    // that is about to go.
    WJCoreLogger::logTraceInMethod(kTag, "Removing %s.\n", call->description().c_str());
    m_Calls.erase(found);
}

// When several calls share an id, as those without a session do, the earliest added is returned.
WJCallRef CallCache::lookupPossibleCallWithId(int callId) const
{
    for (const WJCallRef& call : m_Calls)
        if (call->callId() == callId)
            return call;
    return nullptr;
}

// For callers holding an id that ought to be known: the result is the same as that of
// lookupPossibleCallWithId, null included, with a log line on a miss.
WJCallRef CallCache::lookupExpectedCallWithId(int callId) const
{
    WJCallRef call = lookupPossibleCallWithId(callId);
    if (!call)
        WJCoreLogger::logErrorInMethod("-[CallCache lookupExpectedCallWithId:]", "Call (callId %d) not found.\n",
                                       callId);
    return call;
}

// The comparison is exact, without E.164 normalisation: "1001" finds a far party at "1001@host",
// but "+1001" does not. Calls without a remote address are passed over.
WJCallRef CallCache::findCallWithNumber(const std::string& number) const
{
    if (number.empty())
        return nullptr;
    for (const WJCallRef& call : m_Calls) {
        if (!call->remoteAddress())
            continue;
        const std::string extension = call->remoteAddress()->extension();
        if (!extension.empty() && extension == number)
            return call;
    }
    return nullptr;
}

bool CallCache::hasPresentCalls() const
{
    return std::any_of(m_Calls.begin(), m_Calls.end(), [](const WJCallRef& call) { return call->isPresentCall(); });
}

// The walk goes on past the first hit solely to detect a second one, and ends there, so one call
// of this method logs at most one pair. The first call is returned even then.
WJCallRef CallCache::activeCall() const
{
    WJCallRef first;
    for (const WJCallRef& call : m_Calls) {
        if (!call->isStateOnCall())
            continue;
        if (!first) {
            first = call;
            continue;
        }
        WJCoreLogger::logErrorInMethod("-[CallCache activeCall]", "Multiple active calls found; %s and %s.\n",
                                       first->description().c_str(), call->description().c_str());
        break;
    }
    return first;
}

// Two answered calls are enough: the count reaches 2 at the second one and the walk ends.
bool CallCache::hasMoreThanTwoCallsInAnswerState() const
{
    int answered = 0;
    for (const WJCallRef& call : m_Calls)
        if (call->isAnswered() && ++answered >= 2)
            return true;
    return false;
}

bool CallCache::allowConference() const
{
    // The size test comes first, so that activeCall, which may write an error line, is not run
    // with fewer than two calls.
    return m_Calls.size() >= 2 && activeCall() != nullptr && hasMoreThanTwoCallsInAnswerState();
}

// The id alone does not decide: conference() must hold too, so an ordinary call carrying the same
// id is passed over.
WJCallRef CallCache::findConferenceWithId(int conferenceId) const
{
    for (const WJCallRef& call : m_Calls)
        if (call->conference() && call->conferenceId() == conferenceId)
            return call;
    return nullptr;
}

void CallCache::endAllCalls() const
{
    // The requests' answers come later through the main loop, so the list stays as it is meanwhile;
    // the copy keeps the walk safe should a user agent answer at once.
    const WJCallList calls = m_Calls;
    for (const WJCallRef& call : calls)
        call->endCall();
}

// The flag is remembered for phoneMuted(), and the calls held now are told at once. addCall does
// not apply it to calls that come later.
void CallCache::setPhoneMuted(bool muted)
{
    m_bPhoneMuted = muted;
    SetCallMuteStateVisitor visitor(muted);
    accept(visitor);
}

// The front call is not removed here. Until handleSuccessMovedSessionToConference takes it off, a
// second call of this method would send the same one again.
void CallCache::moveNextSessionToConferenceWithConferenceId(int conferenceId) const
{
    if (m_PendingConference.empty())
        return;
    // The call may leave the list while it is being sent; the reference keeps it alive meanwhile.
    const WJCallRef next = m_PendingConference.front();
    next->conferenceWith(conferenceId);
}

bool CallCache::removePendingConferenceCall(const WJCallRef& call)
{
    const auto found = std::find(m_PendingConference.begin(), m_PendingConference.end(), call);
    if (found == m_PendingConference.end())
        return false;
    m_PendingConference.erase(found);
    return true;
}

// This does not send the next call; the caller has to follow with
// moveNextSessionToConferenceWithConferenceId. With B and C pending, success for B leaves C at the
// front.
void CallCache::handleSuccessMovedSessionToConference(const WJCallRef& call)
{
    if (!removePendingConferenceCall(call))
        WJCoreLogger::logErrorInMethod("-[CallCache handleSuccessMovedSessionToConference:]",
                                       "%s was NOT a pending participant for %s\n",
                                       call ? call->description().c_str() : "(none)", description().c_str());
}

// One failure abandons the whole merge, whichever call it concerns: the remaining entries are
// dropped from the pending list, while the calls themselves stay in the cache.
void CallCache::handleFailedMoveSessionToConference(const WJCallRef&) { m_PendingConference.clear(); }

std::string CallCache::description() const
{
    std::string text = "<CallCache calls=(";
    for (size_t i = 0; i < m_Calls.size(); ++i)
        text += (i > 0 ? ", " : "") + m_Calls[i]->description();
    return text + ")>";
}

// The first hit settles the answer, so the walk is stopped. The found flag is not reset, hence a
// fresh visitor for each walk; the next two visitors work the same way.
void HasActiveCallsVisitor::visitCall(const WJCallRef& call)
{
    if (call->isCallInProgress()) {
        m_bFound = true;
        setShouldStop(true);
    }
}

void HasOnStateCallVisitor::visitCall(const WJCallRef& call)
{
    if (call->isStateOnCall()) {
        m_bFound = true;
        setShouldStop(true);
    }
}

void HasRingingCallVisitor::visitCall(const WJCallRef& call)
{
    if (call->isRinging()) {
        m_bFound = true;
        setShouldStop(true);
    }
}

// Collects without stopping. With both options off each held call is listed; the options narrow
// this to calls with video, or to calls that are neither a conference nor a leg of one.
void HeldCallsListVisitor::visitCall(const WJCallRef& call)
{
    if (!call->isOnHold())
        return;
    if (m_bVideoOnlyCalls && !call->hasVideo())
        return;
    if (m_bExcludeConferenceCalls && (call->conference() || call->isConferenceLeg()))
        return;
    m_Calls.push_back(call);
}

void PresentCallsListVisitor::visitCall(const WJCallRef& call)
{
    if (call->isPresentCall())
        m_Calls.push_back(call);
}

// Goes by a positive conference id rather than by conference(), and keeps the first such call.
void ConferenceCallVisitor::visitCall(const WJCallRef& call)
{
    if (call->conferenceId() > 0) {
        m_pConference = call;
        setShouldStop(true);
    }
}

// The chosen call is entered before the walk so that it is the first to be moved; with null the
// list starts empty.
ConferencePendingCallsVisitor::ConferencePendingCallsVisitor(const WJCallRef& call) : m_pChosen(call)
{
    if (call)
        m_Pending.push_back(call);
}

// With A and B answered, C a conference with id 7 and B chosen, the list starts as [B], A makes it
// [B, A], B is skipped as already present, and C becomes the host.
void ConferencePendingCallsVisitor::visitCall(const WJCallRef& call)
{
    if (call->conferenceId() > 0) {
        // Matters when the chosen call is itself the conference: the constructor already listed
        // it, and a host must not be moved into itself. A later conference replaces an earlier
        // host.
        m_Pending.erase(std::remove(m_Pending.begin(), m_Pending.end(), call), m_Pending.end());
        m_pHost = call;
        return;
    }
    if (call != m_pChosen && call != m_pHost && call->isAnswered())
        m_Pending.push_back(call);
}

void SetCallMuteStateVisitor::visitCall(const WJCallRef& call) { call->setMuted(m_bMuted); }
