// Line set: call transfer by REFER in both roles, the NOTIFYs that report its progress and the
// new calls placed on the application's behalf.

#include <cstring>
#include <memory>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMLineSetText.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/OrvuUtilities.h"
#include "external/nqsip/Source/Utilities/Platform.h"

using namespace NQSIP::LineSetText;

namespace {

// One "message/sipfrag" record holding a status line; the record points into the caller's text,
// which already ends with its CRLF (SipFragBody).
sLMContent Fragment(const std::string& statusLine)
{
    sLMContent content{};
    std::snprintf(content.contentType, sizeof content.contentType, "%s", "message/sipfrag");
    // The record holds only a pointer, so the string must outlive the NotifyForRefer call that
    // reads it. Callers keep it in a named local; a temporary would be gone before the NOTIFY is
    // built.
    content.data = const_cast<char*>(statusLine.c_str());
    content.length = (int32_t)statusLine.size();
    return content;
}

// Prefers the response's own status line, so the transferor reads the target's real answer, and
// falls back when there is no response or its line is blank. Both ways pass through SipFragBody:
// "SIP/2.0 180 Ringing" is 19 characters and leaves here as 21 with its CRLF.
std::string StatusLine(CSipMessage* response, const char* fallback)
{
    NQSIP::CStr line;
    if (response && response->GetResponseStatusLine(line) && !NQSIP::IsBlank(line.GetBuf()))
        return SipFragBody(line.GetBuf());
    return SipFragBody(fallback);
}

} // namespace

// ---- NOTIFYs of the transferee ----

uint32_t CLineSet::NotifyForRefer(int lineId, const char* subscriptionState, const char* reason, int expires,
                                  const sLMContent* contents, int contentCount)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::NotifyForRefer: Line %d\n", lineId);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    // The line holds this state from the moment RequestReferInDialog accepts the REFER for
    // handling until the terminating NOTIFY below puts it back to connected.
    if (line->mLineState != LINESTATE_INBOUNDTRANSFER) {
        Log().ErrorSB(kNQSIPLogCategory, "NotifyForRefer: Line <%d>. Incorrect state. Current state= %s.\n", lineId,
                      GetLineStateString(line->mLineState));
        return LMError(12);
    }
    // AcceptTransfer sets 6 once the 202 is out, and the first NOTIFY that does not terminate sets
    // 7. Any other value means that no accepted REFER is open here, so no NOTIFY may go out.
    if (line->mReferState != 6 && line->mReferState != 7)
        return LMError(12);
    CSipMessage* dialog = line->mCurrentSessionRequest;
    auto notify = std::make_unique<CSipMessage>();
    if (!CreateNotify(line, *notify))
        return LMError(8);
    notify->SetEventName("refer");
    if (contents && contentCount > 0 && !AddBodies(notify.get(), contents, contentCount))
        return LMError(8);
    int lifetime = expires;
    // Zero asks for the lifetime that AcceptTransfer stored on the session request.
    // ReportTransferEnd relies on this, as it knows no lifetime of its own.
    if (lifetime == 0)
        dialog->GetExpiresInfo(lifetime);
    // The lifetime counts from the acceptance, not from this NOTIFY. With 3600 seconds granted and
    // 30 gone since the 202, 3570 remain. An overdue subscription still reports 1, never zero or a
    // negative number.
    int remaining = lifetime + line->mAcceptanceTime - (int)GetAbsoluteTime();
    if (remaining < 1)
        remaining = 1;
    const bool terminated = SetNotifyState(*notify, subscriptionState, reason, "noresource", remaining);
    if (!terminated)
        line->mReferState = 7;
    // A failed send resets the line, so callers must look a context up again after this method
    // instead of trusting a pointer they already held.
    if (SendOwnedRequest(line, notify) == -1) {
        ResetLine(line);
        return LMError(22);
    }
    // Only a terminating NOTIFY that was sent closes the transfer. The call is connected again,
    // which RequestReferInDialog requires before it takes another REFER.
    if (terminated) {
        line->mReferState = 0;
        line->mLineState = LINESTATE_CONNECTED;
    }
    return NQSIP::kSuccess;
}

// ---- REFER sent ----

uint32_t CLineSet::Refer(int lineId, const char* target, const char* referTo, const char* targetDialog)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::Refer\n");
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    if (NQSIP::IsBlank(target))
        return LMError(13);
    // This REFER opens a dialog of its own, so it needs a reserved line with no call on it.
    // Transfers of a running call go through SendInDialogRefer instead.
    if (line->mLineState != LINESTATE_RESERVED) {
        Log().ErrorSB(kNQSIPLogCategory, "Refer: Line <%d>. Incorrect state. Current state= %s.\n", lineId,
                      GetLineStateString(line->mLineState));
        return LMError(12);
    }
    if (!ConnectLine(line))
        return LMError(22);
    auto refer = std::make_unique<CSipMessage>();
    if (!CreateDialogRequest(line, *refer, "REFER", target, target, "_I")) {
        ResetLine(line);
        return LMError(8);
    }
    StampDialogRequest(line, *refer, "_I");
    SetAllowsInfo(refer.get());
    if (!refer->SetReferToInfo(referTo) || !refer->SetReferredByInfo(line->mLocalUri.GetBuf()))
        return LMError(8);
    if (!NQSIP::IsBlank(targetDialog))
        refer->SetTargetDialogInfo(targetDialog);
    // The line takes the request over before it is sent, and the send then uses the line's
    // pointer, since the local one is empty after the release. The stored request is what later
    // requests in this dialog are built from.
    line->SetCurrentSessionRequest(refer.release());
    if (SendRequest(line, line->mCurrentSessionRequest, 0) < 0) {
        ResetLine(line);
        return LMError(3);
    }
    // The states change only after a successful send. ReferResponse recognises this kind of REFER
    // by LINESTATE_OUTBOUNDREFER, and then adopts the remote tag or, on a refusal, resets the
    // line.
    line->mDialogType = DIALOG_OUTGOING_REFER;
    line->mLineState = LINESTATE_OUTBOUNDREFER;
    line->mReferState = 1;
    return NQSIP::kSuccess;
}

// Sends a REFER inside the line's existing call for both transfer kinds. The callers check the
// line state first and set mTransferType afterwards, on success only. A null embedded text gives a
// plain Refer-To, text starting with "join=" gives a Join, and other text is taken as Replaces
// data.
uint32_t CLineSet::SendInDialogRefer(CSessionContext* line, const char* referTo, const char* embedded)
{
    CSipMessage* dialog = line->mCurrentSessionRequest;
    auto refer = std::make_unique<CSipMessage>();
    // getNextOutCSeq moves the counter on, and the branch below reads the same number back through
    // getCurrentOutCSeq. ReferResponse compares against it too, so no other number may be drawn in
    // between. Without a stored request the test stops early and no number is used up.
    if (!dialog || !refer->CreateRequest(dialog, line->mRemoteTarget.GetBuf(), "REFER", mAddress.GetBuf(), mLocalPort,
                                         line->mTransport, line->getNextOutCSeq(), 0))
        return LMError(8);
    NQSIP::CStr branch;
    GenerateTransactionID(branch, line->getCurrentOutCSeq(), "_Ref");
    refer->SetViaParam(0, "branch", branch.GetBuf());
    // A local port of 5060 becomes 0 here and is left out of the Contact; 5070 is written as it
    // is.
    refer->SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    // The prefix only selects the header and is no part of the dialog data, hence the skip of its
    // five characters: "join=abc" hands on "abc".
    const int referToSet = embedded ? (std::strncmp(embedded, "join=", 5) == 0
                                           ? refer->SetReferToInfoWithJoin(referTo, embedded + 5)
                                           : refer->SetReferToInfoWithReplaces(referTo, embedded))
                                    : refer->SetReferToInfo(referTo);
    if (!referToSet || !refer->SetReferredByInfo(line->mLocalUri.GetBuf()))
        return LMError(8);
    // A REFER that cannot be sent costs the whole line, not just the transfer attempt, because the
    // line is reset.
    if (SendOwnedRequest(line, refer) < 0) {
        ResetLine(line);
        return LMError(3);
    }
    // The call counts as in transfer until ReferResponse sees a final answer and sets it back to
    // connected.
    line->mLineState = LINESTATE_OUTBOUNDTRANSFER;
    line->mReferState = 1;
    return NQSIP::kSuccess;
}

// Transfers the call to a target without a consultation call. A line already in outbound transfer
// is let through, so a new REFER may follow one that is still unanswered. ReferResponse then
// matches only the newest CSeq, and a late answer to the earlier REFER is dropped.
uint32_t CLineSet::UnattendedTransfer(int lineId, const char* target)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::UnattendedTransfer\n");
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    if (line->mLineState != LINESTATE_CONNECTED && line->mLineState != LINESTATE_OUTBOUNDTRANSFER) {
        Log().ErrorSB(kNQSIPLogCategory, "Line state error: CLineSet::UnattendedTransfer: Line state= %s.\n",
                      GetLineStateString(line->mLineState));
        return LMError(12);
    }
    const uint32_t result = SendInDialogRefer(line, target, nullptr);
    if (NQSIP::IsSuccess(result))
        line->mTransferType = 1;
    return result;
}

// Transfers the call on one line to the party of a second, consultation line. The REFER travels in
// the first line's dialog, while its Refer-To names the consultation's remote target and
// identifies the consultation's dialog, so that the transferee's new call can replace or join it.
uint32_t CLineSet::AttendedTransfer(int lineId, int consultationLineId, bool useJoin)
{
    Log().DebugSB(kNQSIPLogCategory,
                  "CLineSet::AttendedTransfer(line Id= %d, transfer target line Id= %d, bUseJoin= %d\n", lineId,
                  consultationLineId, (int)useJoin);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    if (line->mLineState != LINESTATE_CONNECTED) {
        Log().ErrorSB(kNQSIPLogCategory, "Line state error: CLineSet::AttendedTransfer: Line state= %s.\n",
                      GetLineStateString(line->mLineState));
        return LMError(12);
    }
    CSessionContext* consultation = GetSessionContext(consultationLineId);
    if (!consultation)
        return LMError(11);
    // The consultation call need not be answered yet: a line still negotiating an outgoing call is
    // accepted as well.
    const int state = consultation->mLineState;
    if (state != LINESTATE_CONNECTED && state != LINESTATE_OUTBOUNDNEGOTIATION &&
        state != LINESTATE_OUTBOUNDNEGOTIATION_PRRESP_RECVD) {
        Log().ErrorSB(kNQSIPLogCategory, "Line state error: CLineSet::AttendedTransfer: Transfer line state= %s.\n",
                      GetLineStateString(state));
        return LMError(12);
    }
    // The escaping works in place, so it is done on local strings; the consultation line still
    // needs its identifiers unescaped for its own requests.
    NQSIP::CStr callId(consultation->mCallId), remoteTag(consultation->mRemoteTag), localTag(consultation->mLocalTag);
    NQSIP::EscapeURIString(callId);
    NQSIP::EscapeURIString(remoteTag);
    NQSIP::EscapeURIString(localTag);
    // The value sits inside a URI, so ";" and "=" are written as %3B and %3D. Call id "a1", remote
    // tag "r2" and local tag "l3" give "a1%3Bto-tag%3Dr2%3Bfrom-tag%3Dl3". The remote tag goes
    // into to-tag because the consultation's peer receives the new call, and that tag is the
    // peer's own.
    std::string dialog = std::string(useJoin ? "join=" : "") + Safe(callId.GetBuf()) + "%3Bto-tag%3D" +
                         Safe(remoteTag.GetBuf()) + "%3Bfrom-tag%3D" + Safe(localTag.GetBuf());
    const uint32_t result = SendInDialogRefer(line, consultation->mRemoteTarget.GetBuf(), dialog.c_str());
    if (NQSIP::IsSuccess(result)) {
        line->mTransferType = 2;
        // Only a Replaces transfer ties the consultation line to this one, since its dialog is the
        // one to be replaced. A Join adds to that dialog and leaves no such link.
        if (!useJoin)
            consultation->mReplacesReferLineId = lineId;
    }
    return result;
}

// Handles the answers to REFERs sent by Refer and SendInDialogRefer. A final answer ends the wait,
// moves the line to its next state and is posted to the application as REFER_RESPONSE. How the
// target itself answers arrives later, through RequestNotifyForRefer.
void CLineSet::ReferResponse(CSipMessage* response, int lineId, int code, const char* reason)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::ReferResponse: responseCode = %d reason = |%s|\n", code, Safe(reason));
    CSessionContext* line = ResponseLineFor("ReferResponse", lineId);
    if (!line)
        return;
    if (line->mLineState == LINESTATE_RELAYINVITE) {
        ResponseRelay(response, line);
        return;
    }
    const int state = line->mLineState;
    if (state != LINESTATE_OUTBOUNDTRANSFER && state != LINESTATE_OUTBOUNDREFER && state != LINESTATE_REFERACCEPTED &&
        state != LINESTATE_TERMINATED) {
        Log().DebugSB(kNQSIPLogCategory,
                      "CLineSet::ReferResponse: lineID <%d> - line has transitioned to an unexpected state\n", lineId);
        line->mReferState = 0;
        return;
    }
    // An answer counts only for the last request sent on the line; a missing response or an older
    // CSeq changes neither state nor payload.
    if (!response || response->GetCSeqNum() != line->getCurrentOutCSeq()) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ReferResponse: Seq number error\n");
        return;
    }
    // Provisional answers decide nothing, so the line keeps waiting and the application is not
    // told.
    if (code < 200)
        return;
    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    payload.Append("&responseCode=");
    payload.AppendInt(code);
    // The reset is only noted here and carried out after the event is posted, so that the
    // application gets its answer before the line is cleared.
    bool reset = false;
    if (code >= 300) {
        if (code < 400)
            Log().ErrorSB(kNQSIPLogCategory,
                          "CLineSet::ReferResponse: ERROR: Logic not available to handle redirect for refer\n");
        else
            Log().ErrorSB(kNQSIPLogCategory,
                          "CLineSet::ReferResponse: REFER was rejected by remote party. SIP Error Code= %d\n", code);
        // What a refusal such as 486 does depends on the state. During a transfer the call lives
        // on as connected. A line that carried nothing but the REFER has no call to return to and
        // is reset. Redirects take the same path as refusals.
        line->mReferState = 0;
        // A call the peer ended meanwhile waited only for this answer.
        reset = state == LINESTATE_OUTBOUNDREFER || state == LINESTATE_TERMINATED;
        if (!reset)
            line->mLineState = LINESTATE_CONNECTED;
    } else {
        // Other 2xx codes are logged as errors but still treated as an acceptance.
        if (code == 200 || code == 202)
            Log().DebugSB(kNQSIPLogCategory, "CLineSet::ReferResponse: SUCCESS: 200/202 response received\n");
        else
            Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ReferResponse: ERROR: Received an unexpected success response\n");
        if (state == LINESTATE_OUTBOUNDREFER) {
            // The NOTIFYs come in the dialog the REFER made.
            line->AdoptRemoteTag(response);
            line->mLineState = LINESTATE_REFERACCEPTED;
        } else if (state != LINESTATE_TERMINATED) {
            // An ended call is not brought back: it waits for the final NOTIFY.
            line->mLineState = LINESTATE_CONNECTED;
        }
    }
    PostEvent("REFER_RESPONSE", payload);
    if (reset)
        ResetLine(line);
}

// Takes a NOTIFY about a REFER this side sent, answers it and passes the progress on as
// REMOTE_NOTIFICATION. The subscription state tells whether more reports follow; the sipfrag body
// tells how the target answered the new call.
uint32_t CLineSet::RequestNotifyForRefer(int lineId, CSipMessage* request)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestNotifyForRefer: Line <%d>\n", lineId);
    if (!request)
        return LMError(12);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::RequestNotifyForRefer: no session context for lineID <%d>\n",
                      lineId);
        GenerateResponse(nullptr, nullptr, request, 481, "Call Leg/Transaction does not exist", nullptr);
        return LMError(12);
    }
    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    AppendField(payload, "from", UrlOf(request, LMHDR_FROM, 0).c_str());
    AppendField(payload, "to", UrlOf(request, LMHDR_TO, 0).c_str());
    AppendField(payload, "package", "refer");
    const char* reported = "";
    // The state is judged before anything is answered, because a NOTIFY gets exactly one final
    // answer: 400 for an unreadable state, which also keeps it from the application, or the 200
    // below.
    switch (request->GetSubscriptionState()) {
    case 1:
    case 2:
        reported = "active";
        line->mReferState = 3;
        break;
    case 3:
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestNotifyForRefer: Line <%d> - Notify SubscriptionState is complete\n",
                      lineId);
        reported = "terminated";
        // On a call that has already ended, the closing NOTIFY leaves nothing open, so the state
        // goes to 0; on a living call, 4 records that the reports are complete.
        line->mReferState = line->mLineState == LINESTATE_TERMINATED ? 0 : 4;
        break;
    default:
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::RequestNotifyForRefer: Line <%d> - Could not extract subscription state\n", lineId);
        GenerateResponse(nullptr, line, request, 400, "Bad Request (Unknown Subscription State)", nullptr);
        return LMError(12);
    }
    // A failed 200 is only logged. The report itself has arrived and still goes to the
    // application.
    if (GenerateResponse(nullptr, line, request, 200, "OK", nullptr) != 0)
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::RequestNotifyForRefer: Line <%d> - Error occured sending 200 OK response\n", lineId);
    AppendField(payload, "state", reported);
    int fragment = 0;
    // A NOTIFY without a readable sipfrag is reported with responseCode=0, which also keeps the
    // reason phrase out of the payload.
    if (!request->ExtractSipFragResponseCode(fragment))
        fragment = 0;
    payload.Append("&responseCode=");
    payload.AppendInt(fragment);
    // The target's own words for its answer ("Busy Here"), so that a refusal can be told as such;
    // length-prefixed, since a peer's text may hold any character of the payload's grammar.
    NQSIP::CStr phrase;
    if (fragment >= 100 && request->ExtractSipFragReasonPhrase(phrase) && !NQSIP::IsBlank(phrase.GetBuf())) {
        NQSIP::CStr name("reasonPhrase");
        serializeWithOffset(payload, name, phrase);
    }
    AppendAttachments(payload, request, line);
    PostEvent("REMOTE_NOTIFICATION", payload);
    // An ended call is released here only by the closing NOTIFY. An active one has just set the
    // state to 3, so the line goes on waiting. The event is posted before the reset clears the
    // line.
    if ((line->mReferState == 0 || line->mReferState == 4) && line->mLineState == LINESTATE_TERMINATED)
        ResetLine(line);
    return NQSIP::kSuccess;
}

// ---- REFER received ----

void CLineSet::KeepReceivedRefer(int lineId, CSipMessage* request)
{
    // Entries of lines that are gone or no longer wait for an answer are dropped on the way.
    std::vector<SReceivedRefer> kept;
    // An earlier REFER of this same line is dropped as well, so the list holds at most one entry
    // per line and TakeReceivedRefer cannot return a stale one.
    for (auto& entry : mReceivedRefers) {
        CSessionContext* line = GetSessionContext(entry.lineId);
        if (entry.lineId != lineId && line && line->mReferState == 5)
            kept.push_back(std::move(entry));
    }
    mReceivedRefers = std::move(kept);
    auto copy = std::make_unique<CSipMessage>();
    // The application answers much later than this call, so a copy is kept that does not depend on
    // the caller's request. The receive context is set along with it because AcceptTransfer builds
    // and sends the 202 from this copy.
    copy->CloneCSipMessage(request);
    copy->SetReceiveContext(&request->GetReceiveContext());
    mReceivedRefers.push_back({lineId, std::move(copy)});
}

// Hands the stored REFER over to the caller and forgets it, so one REFER can be accepted only
// once. Returns null when nothing waits for that line.
std::unique_ptr<CSipMessage> CLineSet::TakeReceivedRefer(int lineId)
{
    for (auto it = mReceivedRefers.begin(); it != mReceivedRefers.end(); ++it) {
        if (it->lineId != lineId)
            continue;
        // The request must be moved out before the erase, which destroys the entry and invalidates
        // the iterator.
        std::unique_ptr<CSipMessage> request = std::move(it->request);
        mReceivedRefers.erase(it);
        return request;
    }
    return nullptr;
}

// Takes a REFER from the peer of a connected call, checks it and asks the application what to do
// with an ATTENDED_XFER_REQUEST or UNATTENDED_XFER_REQUEST event. Nothing is accepted here: the
// REFER is stored, and the 202 and the new call follow in AcceptTransfer.
uint32_t CLineSet::RequestReferInDialog(int lineId, CSipMessage* request)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestReferInDialog: Line <%d>\n", lineId);
    if (!request)
        return LMError(12);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line) {
        GenerateResponse(nullptr, nullptr, request, 481, "Call Leg/Transaction does not exist", nullptr);
        return LMError(12);
    }
    const int cseq = request->GetCSeqNum();
    // A CSeq not above the last one taken is a repeat. With 7 recorded, another 7 ends here
    // without a second event, and 8 goes on.
    if (cseq <= line->mIncomingCSeq)
        return NQSIP::kSuccess;
    const int kind = line->GetDialogKind();
    if (line->mLineState != LINESTATE_CONNECTED || (kind != DIALOG_INCOMING_INVITE && kind != DIALOG_OUTGOING_INVITE)) {
        GenerateResponse(nullptr, line, request, 400, "Bad Request (State Mismatch)", nullptr);
        return LMError(12);
    }
    // Recorded only after the state check, so a REFER refused for its state does not count as
    // taken and a repeat of it gets the 400 again.
    line->mIncomingCSeq = cseq;
    if (GenerateResponse(nullptr, line, request, 100, "Trying", nullptr) != 0)
        return LMError(3);
    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    request->SerializeURLHeaderData(LMHDR_FROM, payload);
    CSipAddress referTo;
    if (!request->GetURLFromHeader(LMHDR_REFER_TO, 0, referTo)) {
        PostEvent("REMOTE_ERROR", payload);
        // A REFER that names no target is refused outright rather than left to time out.
        GenerateResponse(nullptr, line, request, 400, "Bad Request (Missing Refer-To)", nullptr);
        return LMError(28);
    }
    // A sips: target must be reached over TLS all the way; a line without it cannot place that call
    // (RFC 5630), so the REFER is refused before anything is placed.
    NQSIP::CStr targetUrl;
    referTo.GetUrl(targetUrl, 0);
    // The scheme is compared in lower case, since URI schemes ignore case, and rfind at position 0
    // matches only at the start: "SIPS:" is caught, while a "sips:" further inside the URL is not.
    if (Lower(targetUrl.GetBuf()).rfind("sips:", 0) == 0 && line->mTransport != kLMTransportTLS) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::RequestReferInDialog -> lineID <%d> sips: target on a line without TLS refused\n",
                      lineId);
        GenerateResponse(nullptr, line, request, 403, "Forbidden", nullptr);
        return LMError(12);
    }
    request->SerializeURLHeaderData(LMHDR_REFER_TO, payload);
    // Who asked for the transfer, when the REFER says so: the new call names that party.
    request->SerializeURLHeaderData(LMHDR_REFERRED_BY, payload);
    // States and the stored REFER must be in place before the events below are posted, because the
    // application may answer them with AcceptTransfer, which depends on both.
    line->mLineState = LINESTATE_INBOUNDTRANSFER;
    line->mTransferState = 2;
    line->mReferState = 5;
    KeepReceivedRefer(lineId, request);
    // The address hands its headers out last first: the one taken last is the first written.
    NQSIP::CStr header, first;
    // For a target written with "?Replaces=x&Subject=y" the loop takes Subject, then Replaces, and
    // ends with Replaces in "first". Only that header decides the kind of transfer; without any
    // header the name stays empty and the transfer is unattended.
    while (referTo.RemoveHeader(header))
        first = header;
    NQSIP::CStr name, value;
    ExtractURLHeaderFromString(first.GetBuf(), name, value);
    // Header names ignore case, so "Replaces" and "REPLACES" must both match the comparison below.
    name.ConvertToLowerCase();
    if (std::strcmp(Safe(name.GetBuf()), "replaces") == 0) {
        line->mTransferType = 2;
        AppendField(payload, "replacesData", value.GetBuf());
        PostEvent("ATTENDED_XFER_REQUEST", payload);
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestReferInDialog -> lineID <%d> attended Xfer request received\n",
                      lineId);
    } else {
        line->mTransferType = 1;
        PostEvent("UNATTENDED_XFER_REQUEST", payload);
        Log().DebugSB(kNQSIPLogCategory,
                      "CLineSet::RequestReferInDialog -> lineID <%d> unattended Xfer request received\n", lineId);
    }
    return NQSIP::kSuccess;
}

// ---- acceptance and the new call ----

uint32_t CLineSet::PlaceCall(int newLineId, const char* target, const sLMMediaConn* media, int mediaCount,
                             const sLMSessionAttr* attributes)
{
    // No transfer details are passed along here. AcceptTransfer therefore writes them to the new
    // line's fields before it calls this.
    return NewOutgoingCall(newLineId, target, media, mediaCount, attributes, 0, -1, nullptr, nullptr, nullptr, 0, 0,
                           false, false, nullptr, false, false);
}

// Carries out a transfer the application agreed to: answers the stored REFER with 202, sends a
// first NOTIFY, links the new line to the transferor's line and places the call. From then on
// ReportTransferProgress and ReportTransferEnd report that call's fate through the link.
uint32_t CLineSet::AcceptTransfer(int lineId, int newLineId, const char* target, const char* replacesData,
                                  const sLMMediaConn* media, int mediaCount, const sLMSessionAttr* attributes,
                                  bool attended)
{
    const char* name = attended ? "AcceptAttendedTransfer" : "AcceptUnattendedTransfer";
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::%s\n", name);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    if (line->mLineState != LINESTATE_INBOUNDTRANSFER && line->mTransferState != 2 && line->mReferState != 5) {
        Log().ErrorSB(kNQSIPLogCategory, "%s: Line <%d>. Incorrect state. Line state= %s, refer state= %d.\n", name,
                      lineId, GetLineStateString(line->mLineState), line->mReferState);
        return LMError(12);
    }
    // The new line is checked before the REFER is answered, so that a wrong id leaves the REFER
    // waiting for a better one.
    CSessionContext* newLine = GetSessionContext(newLineId);
    // The new call needs a line of its own, as the transferor's line must stay free to carry the
    // NOTIFYs.
    if (!newLine || newLine == line)
        return LMError(11);
    // From here on the REFER is used up, and a repeated accept for this line is turned away below.
    std::unique_ptr<CSipMessage> refer = TakeReceivedRefer(lineId);
    if (!refer) {
        Log().ErrorSB(kNQSIPLogCategory, "%s: Line <%d>. No REFER waits for an answer.\n", name, lineId);
        return LMError(12);
    }
    NQSIP::CStr toTag;
    refer->GetTagFromToHeader(toTag);
    CSipMessage accepted;
    if (!accepted.CreateResponse(202, "Accepted", refer.get()))
        return LMError(3);
    // A response in a dialog must carry a To tag. One that came with the REFER is kept; otherwise
    // the line's local tag is added, and generated first if the line has none.
    if (NQSIP::IsBlank(toTag.GetBuf())) {
        if (NQSIP::IsBlank(line->mLocalTag.GetBuf()))
            GenerateTag(line->mLocalTag, "_T");
        accepted.AddTagToToHeader(line->mLocalTag.GetBuf());
    }
    accepted.SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    SetCallAttributes(&accepted, attributes);
    if (SendResponse(line, &accepted, refer.get(), 0) != 0) {
        ResetLine(line);
        return LMError(3);
    }
    // NotifyForRefer refuses to send unless the state is 6 or 7, so this must come before the
    // NOTIFY below. The acceptance time starts the clock from which it works out the remaining
    // lifetime.
    line->mReferState = 6;
    line->mAcceptanceTime = (int32_t)GetAbsoluteTime();
    int lifetime = 0;
    // A REFER with no usable Expires gets an hour. The value is stored on the session request,
    // where NotifyForRefer finds it when a later report passes zero.
    if (!refer->GetExpiresInfo(lifetime) || lifetime < 1)
        lifetime = 3600;
    if (line->mCurrentSessionRequest)
        line->mCurrentSessionRequest->SetExpiresInfo(lifetime);
    // The transferor hears at once that the subscription the REFER made is running.
    const std::string trying = SipFragBody("SIP/2.0 100 Trying");
    sLMContent first = Fragment(trying);
    NotifyForRefer(lineId, "active", nullptr, lifetime, &first, 1);
    // The NOTIFY may have failed and reset a line, so the context is fetched again. The result of
    // the NOTIFY itself does not stop the call from being placed.
    newLine = GetSessionContext(newLineId);
    if (!newLine)
        return LMError(11);
    // State 3 together with the line id makes the new line report to the transferor. Both must be
    // set before the call is placed, or its early responses would go unreported.
    newLine->mTransferState = 3;
    newLine->mReferLineId = lineId;
    newLine->mTransferType = attended ? 2 : 1;
    if (attended)
        newLine->mReplacesData.Copy(Safe(replacesData));
    // The INVITE for the REFER carries the REFER's Referred-By (RFC 3892).
    newLine->mReferredByUri.Copy("");
    // Both fields are emptied first, so a REFER without a Referred-By leaves no name from an
    // earlier use of the line.
    newLine->mReferredByName.Copy("");
    if (CSipAddress referredBy; refer->GetURLFromHeader(LMHDR_REFERRED_BY, 0, referredBy) &&
                                referredBy.GetUrl(newLine->mReferredByUri, 2))
        newLine->mReferredByName.Copy(referredBy.GetDisplayName());
    const uint32_t result = PlaceCall(newLineId, target, media, mediaCount, attributes);
    if (NQSIP::IsSuccess(result))
        return result;
    // The REFER is accepted already: its subscription still ends with a final report.
    newLine = GetSessionContext(newLineId);
    // State 3 means that no final report has gone out yet; ReportTransferEnd clears it, so the
    // transferor does not get a second one. With no response to quote, the report says 503.
    if (newLine && newLine->mTransferState == 3)
        ReportTransferEnd(newLine, nullptr, false, name);
    // A failed attended transfer returns one fixed code whatever the cause, while an unattended
    // one passes on the code from placing the call.
    return attended ? LMError(13) : result;
}

uint32_t CLineSet::AcceptUnattendedTransfer(int lineId, int newLineId, const char* target, const sLMMediaConn* media,
                                            int mediaCount, const sLMSessionAttr* attributes)
{
    return AcceptTransfer(lineId, newLineId, target, nullptr, media, mediaCount, attributes, false);
}

uint32_t CLineSet::AcceptAttendedTransfer(int lineId, int newLineId, const char* target, const char* replacesData,
                                          const sLMMediaConn* media, int mediaCount, const sLMSessionAttr* attributes)
{
    return AcceptTransfer(lineId, newLineId, target, replacesData, media, mediaCount, attributes, true);
}

// Places the call for a redirect. The first line id is not used, and the new line gets no link to
// another line, so nothing here asks for transfer reports.
uint32_t CLineSet::AcceptRedirect(int, int newLineId, const char* target, const sLMMediaConn* media, int mediaCount,
                                  const sLMSessionAttr* attributes)
{
    if (!GetSessionContext(newLineId))
        return LMError(11);
    return PlaceCall(newLineId, target, media, mediaCount, attributes);
}

uint32_t CLineSet::AcceptCallManagementScreening(int, int newLineId, const char* screeningUrl,
                                                 const sLMMediaConn* media, int mediaCount,
                                                 const sLMSessionAttr* attributes)
{
    if (!GetSessionContext(newLineId))
        return LMError(11);
    return PlaceCall(newLineId, screeningUrl, media, mediaCount, attributes);
}

// ---- reports to the transferor ----

void CLineSet::ReportTransferProgress(CSessionContext* line, CSipMessage* response)
{
    // Ordinary calls pass through here too; only a line that AcceptTransfer linked to a transferor
    // has anything to report.
    if (!line || line->mTransferState != 3)
        return;
    Log().DebugSB(kNQSIPLogCategory,
                  "CLineSet::InviteResponseInformational -> For lineID <%d> => Notifying transferor of transfer "
                  "progress\n",
                  line->mLineId);
    if (!GetSessionContext(line->mReferLineId)) {
        Log().DebugSB(kNQSIPLogCategory, "For lineID <%d> => Transferor does not exist, no notification sent\n",
                      line->mLineId);
        // Dropping the link lets later responses on this line return at the first check instead of
        // looking for the transferor again.
        line->mTransferState = 0;
        line->mReferLineId = 0;
        return;
    }
    int expires = 0;
    if (!response || !response->GetExpiresInfo(expires) || expires < 1)
        expires = 3600;
    const std::string status = StatusLine(response, "SIP/2.0 180 Ringing");
    sLMContent body = Fragment(status);
    // If the transferor's call has ended, its line is no longer in inbound transfer and
    // NotifyForRefer sends nothing. The outcome is ignored either way, so the new call goes on.
    NotifyForRefer(line->mReferLineId, "active", nullptr, expires, &body, 1);
}

// Sends the transferor the one closing report about the new call, quoting the response if there is
// one, or else a plain 200 or 503. The origin text serves only the log.
void CLineSet::ReportTransferEnd(CSessionContext* line, CSipMessage* response, bool success, const char* origin)
{
    if (!line || line->mTransferState != 3)
        return;
    // The id is saved and the link cleared before anything is sent, so a further end report for
    // this line stops at the check above.
    const int referLineId = line->mReferLineId;
    line->mTransferState = 0;
    line->mReferLineId = 0;
    CSessionContext* referLine = GetSessionContext(referLineId);
    if (!referLine) {
        Log().DebugSB(kNQSIPLogCategory, "%s -> For lineID <%d> => Transferor does not exist, no notification sent\n",
                      origin, line->mLineId);
        return;
    }
    if (success)
        Log().DebugSB(kNQSIPLogCategory, "%s -> For lineID <%d> => Notifying transferor of successful transfer \n",
                      origin, line->mLineId);
    else
        Log().DebugSB(kNQSIPLogCategory, "%s -> For lineID <%d> => Notifying transferor of unsuccessful transfer \n",
                      origin, line->mLineId);
    if (referLine->mLineState == LINESTATE_TERMINATED) {
        // The transferor ended the call meanwhile: its dialog is gone and nothing waits for this line.
        ResetLine(referLine);
        return;
    }
    const std::string status = StatusLine(response, success ? "SIP/2.0 200 OK" : "SIP/2.0 503 Service Unavailable");
    sLMContent body = Fragment(status);
    // The zero lifetime makes NotifyForRefer use the one stored at acceptance. Once sent, this
    // NOTIFY closes the subscription and sets the transferor's call back to connected.
    NotifyForRefer(referLineId, "terminated", "noresource", 0, &body, 1);
    // A target that fails leaves the transferor's call as it was: the transferor learns the failure
    // from the NOTIFY and decides itself.
    if (success && mKelvaneEnvironment && GetSessionContext(referLineId))
        Hangup(referLineId, false);
}
