// Line set: media of an established call. The own re-INVITE with its 491 back-off, the peer's
// re-INVITE and UPDATE with the application's answer, and the read-out of negotiated media.

#include <cstring>
#include <memory>
#include <string>

#include "core/Logger.h"
#include "core/Platform.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMLineSetText.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

using namespace NQSIP::LineSetText;

namespace {

bool IsCallDialog(const CSessionContext* line)
{
    const int kind = line->GetDialogKind();
    return kind == DIALOG_INCOMING_INVITE || kind == DIALOG_OUTGOING_INVITE;
}

// The peer's own re-INVITE or UPDATE, older than the one now arriving, still waits for its answer.
bool PeerOfferPending(const CSessionContext* line, int cseq)
{
    const int state = line->mLineState;
    return (state == LINESTATE_MEDIACHANGE || state == LINESTATE_MEDIAQUERY || state == LINESTATE_WAITINGFORACK ||
            state == LINESTATE_INBOUNDUPDATE) &&
           line->mReInviteRequest && line->mReInviteRequest->GetCSeqNum() < cseq;
}

std::unique_ptr<CSipMessage> CopyOf(CSipMessage* message)
{
    auto copy = std::make_unique<CSipMessage>();
    copy->CloneCSipMessage(message);
    return copy;
}

} // namespace

// ---- versions ----

int CLineSet::NextAnswerVersion(CSessionContext* line)
{
    if (line->mSdpUnchanged)
        line->mSdpUnchanged = false;
    else
        ++line->mSdpVersion;
    return line->mSdpVersion;
}

void CLineSet::NoteRemoteVersion(CSessionContext* line, const CSdp& received)
{
    if (received.GetVersion() == line->mRemoteSdpVersion) {
        line->mSdpUnchanged = true;
    } else {
        line->mRemoteSdpVersion = received.GetVersion();
        line->mSdpUnchanged = false;
    }
}

// ---- own re-INVITE ----

uint32_t CLineSet::RenegotiateMedia(int lineId, const sLMMediaConn* media, int mediaCount,
                                    const sLMSessionAttr* attributes, bool keepMediaProxy)
{
    return SendReInvite(lineId, media, mediaCount, attributes, keepMediaProxy, nullptr, false);
}

uint32_t CLineSet::RenegotiateMediaForConference(int lineId, const sLMMediaConn* media, int mediaCount,
                                                 const sLMSessionAttr* attributes, const char* conferenceData)
{
    return SendReInvite(lineId, media, mediaCount, attributes, false, conferenceData, true);
}

uint32_t CLineSet::SendReInvite(int lineId, const sLMMediaConn* media, int mediaCount, const sLMSessionAttr* attributes,
                                bool keepMediaProxy, const char* conferenceData, bool conference)
{
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    const int state = line->mLineState;
    const bool stateOk = conference ? state == LINESTATE_CONNECTED
                                    : (state == LINESTATE_CONNECTED || state == LINESTATE_OUTBOUNDTRANSFER ||
                                       state == LINESTATE_INBOUNDTRANSFER);
    if (!IsCallDialog(line) || !stateOk) {
        if (conference)
            Log().ErrorSB(kNQSIPLogCategory,
                          "Line state error: CLineSet::RenegotiateMediaForConference: Line state= %s.\n",
                          GetLineStateString(state));
        else
            Log().ErrorSB(kNQSIPLogCategory,
                          "CLineSet::RenegotiateMedia: Line <%d>. Incorrect State. Current state= %s.\n", lineId,
                          GetLineStateString(state));
        return LMError(12);
    }
    if (!line->mCurrentSessionRequest)
        return LMError(8);
    auto invite = std::make_unique<CSipMessage>();
    const int cseq = line->getNextOutCSeq();
    if (!invite->CreateRequest(line->mCurrentSessionRequest, "INVITE", mAddress.GetBuf(), mLocalPort,
                               line->mTransport, cseq))
        return LMError(8);
    SetCallAttributes(invite.get(), attributes);
    NQSIP::CStr branch;
    GenerateTransactionID(branch, cseq, "_ReI");
    invite->SetViaParam(0, "branch", branch.GetBuf());

    // The new offer replaces the last one only once it has passed its check: a refused one leaves
    // the description last agreed for the next query.
    CSdp offer;
    if (media && mediaCount > 0) {
        if (!BuildLocalSdp(line, offer, media, mediaCount, line->mSdpVersion + 1))
            return LMError(25);
        // The application's lines hold every format it can receive; an established call offers
        // again only what its last answer agreed on, the format in use first.
        offer.KeepAnsweredFormats(line->mSdpAnswer);
    }
    if (!MatchSDPSignature(&offer, &line->mSdpAnswer, false))
        return LMError(25);
    line->mPendingSdpOffer.Clear();
    line->mSdpOffer.Copy(offer);
    if (media && mediaCount > 0) {
        ++line->mSdpVersion;
        invite->AddSdpMessage(&line->mSdpOffer, kLMSdpOffer);
    }

    SetAllowsInfo(invite.get());
    invite->SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    if (conference) {
        invite->SetContactIsfocusParam();
        if (!invite->SetContactConferenceData(conferenceData))
            Log().ErrorSB(kNQSIPLogCategory,
                          "CLineSet::RenegotiateMediaForConference - unable to set conference contact header data\n");
    } else if (keepMediaProxy) {
        invite->SetKeepMProParam(0, "+kelvane-zj-keep-mpro=yes", 0);
    }
    if (mAuthenticate && !mAuthenticate->fromWWWAuthenticate)
        invite->SetAuthenticateInfo(mAuthenticate.get(), line->mRemoteTarget.GetBuf(), mUserName.GetBuf(),
                                    mPassword.GetBuf(), "INVITE");
    invite->SetTransactionContext(nullptr);
    if (SendOwnedRequest(line, invite) < 0) {
        ResetLine(line);
        return LMError(3);
    }
    if (!conference)
        SetFastResponseTimeoutEvent(line, mFastResponseTimeout);
    line->mLineState = LINESTATE_OUTBOUNDNEGOTIATION;
    if (line->mLastOutRequest) {
        line->mCurrentSessionRequest->SetTransactionContext(line->mLastOutRequest->GetTransactionContext());
        line->SetReInviteRequest(CopyOf(line->mLastOutRequest).release());
    }
    return NQSIP::kSuccess;
}

// ---- responses to the own re-INVITE ----

void CLineSet::ReInviteResponseOK(CSipMessage* response, CSessionContext* line, bool postEvents)
{
    if (!response || !line)
        return;
    NQSIP::CStr payload;
    FormatAppEvent(payload, line->mLineId);
    response->SerializeURLHeaderData(LMHDR_FROM, payload);
    response->SerializeURLHeaderData(LMHDR_TO, payload);
    response->SerializeURLHeaderData(LMHDR_CONTACT, payload);
    response->SerializeURLHeaderData(LMHDR_P_ASSERTED_IDENTITY, payload);
    NQSIP::CStr toDisplay;
    response->GetDisplayNameFromToHeader(toDisplay);
    AppendField(payload, "toDisplayText", toDisplay.GetBuf());
    AppendAttachments(payload, response, line);

    CSipMessage* reInvite = line->mReInviteRequest;
    const bool offered = reInvite && reInvite->IncludesSDP();
    NQSIP::CStr toTag;
    response->GetTagFromToHeader(toTag);
    if (!offered && response->IncludesSDP()) {
        line->mSdpOffer.Clear();
        if (response->ExtractSDP(line->mSdpOffer, kLMSdpOffer)) {
            FormatSDPInfo(&line->mSdpOffer, payload);
            line->mRemoteSdpVersion = line->mSdpOffer.GetVersion();
            if (postEvents)
                PostEvent("REMOTE_MEDIAOFFER", payload);
            line->mLineState = LINESTATE_MEDIAOFFER;
            return;
        }
    }
    CSipMessage* acked = reInvite ? reInvite : line->mLastOutRequest;
    GenerateAck(line, acked, true, toTag.GetBuf());
    line->mRequestPendingAnswers = 0;
    line->mLineState = LINESTATE_CONNECTED;
    line->mRemoteOffer = false;
    line->SetReInviteRequest(nullptr);
    // An answer that does not fit leaves the description last agreed in place: later offers are
    // checked against that one.
    CSdp answer;
    const bool read = response->IncludesSDP() && response->ExtractSDP(answer, kLMSdpAnswer);
    if (AnswerFitsOffer(read ? &answer : nullptr, &line->mSdpOffer)) {
        line->mSdpAnswer.Copy(answer);
        if (read)
            line->mRemoteSdpVersion = line->mSdpAnswer.GetVersion();
        payload.Append("&mediaRetrieval=2");
        FormatSDPInfo(&line->mSdpAnswer, payload);
        if (postEvents)
            PostEvent("REMOTE_CONNECT", payload);
    } else {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ReInviteResponseOK -> SDP mismatch\n");
        PostEvent("REMOTE_ERROR", payload);
    }
}

void CLineSet::ReInviteResponseNotOk(CSipMessage* response, CSessionContext* line, int code, const char* reason)
{
    if (!response || !line)
        return;
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::ReInviteResponseNotOk -> For lineID <%d> - response code <%d>\n",
                  line->mLineId, code);
    NQSIP::CStr toTag;
    response->GetTagFromToHeader(toTag);
    GenerateAck(line, line->mLastOutRequest, false, toTag.GetBuf());
    // Glare is tried again after the back-off; a far end that answers 491 to every try has refused
    // the offer, and the application hears so.
    if (code == 491 && line->mRequestPendingAnswers < kRequestPendingRetries) {
        ++line->mRequestPendingAnswers;
        ProcessReinviteRequestPendingResponse(line);
        return;
    }
    line->mRequestPendingAnswers = 0;
    NQSIP::CStr payload;
    FormatAppEvent(payload, line->mLineId);
    payload.Append("&responseCode=");
    payload.AppendInt(code);
    response->SerializeURLHeaderData(LMHDR_FROM, payload);
    response->SerializeURLHeaderData(LMHDR_TO, payload);
    if (!NQSIP::IsBlank(reason))
        AppendField(payload, "reason", reason);
    // This call is the new leg of a transfer: the transferor learns that it failed.
    ReportTransferEnd(line, response, false, "CLineSet::ReInviteResponseNotOk");
    PostEvent("REMOTE_ERROR", payload);
    if (line->mReInviteRequest) {
        line->mLineState = LINESTATE_CONNECTED;
        line->SetReInviteRequest(nullptr);
    }
    line->SetPrackRequest(nullptr);
}

// ---- 491 back-off and retry ----

void CLineSet::PrepareSDPForReInviteRequestPendingResponse(CSessionContext* line)
{
    line->mPendingSdpOffer.Copy(line->mSdpOffer);
    line->mSdpOffer.Clear();
}

uint32_t CLineSet::ProcessReinviteRequestPendingResponse(CSessionContext* line)
{
    if (!line)
        return NQSIP::kFailure;
    PrepareSDPForReInviteRequestPendingResponse(line);
    line->mLineState = LINESTATE_REINVITEPENDING;
    // We own the Call-ID of the calls we placed.
    const int milliseconds = RequestPendingBackOffMs(line->GetDialogKind() == DIALOG_OUTGOING_INVITE);
    Log().ErrorSB(kNQSIPLogCategory, "CLineSet::InviteResponseNotOk -> 491 receievd, will be resending with timer %d ms",
                  milliseconds);
    return SetTimeoutEvent(line, line->mLineId, milliseconds, "RequestPendingTimeout", true);
}

int CLineSet::RequestPendingBackOffMs(bool callIdOwner)
{
    return callIdOwner ? (int)Utils::CRandomNumberGenerator::GetIntRandomValue(2100, 4000)
                       : (int)Utils::CRandomNumberGenerator::GetIntRandomValue(0, 2000);
}

void CLineSet::ReinviteRequestPendingTimeoutExpired(STimeoutContext* context)
{
    if (!context)
        return;
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::ReinviteRequestPendingTimeoutExpired: Line %d\n", context->lineId);
    CSessionContext* line = GetSessionContext(context->lineId);
    if (!line)
        return;
    // The line manager frees the record once this returns.
    if (line->mTimeoutContext == context)
        line->mTimeoutContext = nullptr;
    sendReInviteRequestWithPendingOffer(line);
}

void CLineSet::sendReInviteRequestWithPendingOffer(CSessionContext* line)
{
    if (!line || !line->mCurrentSessionRequest)
        return;
    if (line->mTimeoutContext && line->mTimeoutContext->timerId == 0)
        line->mTimeoutContext = nullptr;
    // A peer's re-INVITE taken during the back-off has moved the call on: the old offer is stale.
    if (line->mLineState != LINESTATE_REINVITEPENDING) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::sendReInviteRequestWithPendingOffer: Line <%d> state= %s, not sent\n",
                      line->mLineId, GetLineStateString(line->mLineState));
        return;
    }
    auto invite = std::make_unique<CSipMessage>();
    const int cseq = line->getNextOutCSeq();
    if (!invite->CreateRequest(line->mCurrentSessionRequest, "INVITE", mAddress.GetBuf(), mLocalPort,
                               line->mTransport, cseq))
        return;
    NQSIP::CStr branch;
    GenerateTransactionID(branch, cseq, "_ReI");
    invite->SetViaParam(0, "branch", branch.GetBuf());
    invite->SetTransactionContext(nullptr);
    SetAllowsInfo(invite.get());
    invite->SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    line->mSdpOffer.Copy(line->mPendingSdpOffer);
    if (line->mSdpOffer.GetMediaCount(nullptr) > 0)
        invite->AddSdpMessage(&line->mSdpOffer, kLMSdpOffer);
    if (mAuthenticate && !mAuthenticate->fromWWWAuthenticate)
        invite->SetAuthenticateInfo(mAuthenticate.get(), line->mRemoteTarget.GetBuf(), mUserName.GetBuf(),
                                    mPassword.GetBuf(), "INVITE");
    if (SendOwnedRequest(line, invite) < 0) {
        ResetLine(line);
        return;
    }
    SetFastResponseTimeoutEvent(line, mFastResponseTimeout);
    line->mLineState = LINESTATE_OUTBOUNDNEGOTIATION;
    if (line->mLastOutRequest) {
        line->mCurrentSessionRequest->SetTransactionContext(line->mLastOutRequest->GetTransactionContext());
        line->SetReInviteRequest(CopyOf(line->mLastOutRequest).release());
    }
}

// ---- the peer's re-INVITE and UPDATE ----

uint32_t CLineSet::RequestReInvite(int lineId, CSipMessage* request)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestReInvite -> lineID <%d>\n", lineId);
    if (!request)
        return LMError(12);
    CSessionContext* line = DialogLineFor("RequestReInvite", lineId, request);
    if (!line)
        return LMError(12);
    if (line->mLineState == LINESTATE_RELAYINVITE)
        return RequestRelay(request, line, true);
    const int cseq = request->GetCSeqNum();
    if (cseq <= line->mIncomingCSeq) {
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestReInvite: Seq number error\n");
        return NQSIP::kSuccess;
    }
    if (!IsCallDialog(line)) {
        GenerateResponse(nullptr, line, request, 400, "Bad Request (State Mismatch)", nullptr);
        return LMError(12);
    }
    const int state = line->mLineState;
    const bool peerPending = PeerOfferPending(line, cseq);
    const bool ownPending = state == LINESTATE_OUTBOUNDNEGOTIATION ||
                            state == LINESTATE_OUTBOUNDNEGOTIATION_PRRESP_RECVD ||
                            state == LINESTATE_WAITINGFORPRACKRESPONSE ||
                            // The 200 to our own re-INVITE still waits for its ACK, which needs the slot.
                            state == LINESTATE_MEDIAOFFER;
    if (peerPending || ownPending) {
        if (GenerateResponse(nullptr, line, request, 491, "Request Pending", nullptr) != 0) {
            ResetLine(line);
            return LMError(3);
        }
        return NQSIP::kSuccess;
    }
    line->mIncomingCSeq = cseq;
    if (GenerateResponse(nullptr, line, request, 100, "Trying", nullptr) != 0) {
        ResetLine(line);
        return LMError(3);
    }
    RefreshRemoteTarget(request, line);

    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    request->SerializeURLHeaderData(LMHDR_FROM, payload);
    request->SerializeURLHeaderData(LMHDR_CONTACT, payload);
    request->SerializeURLHeaderData(LMHDR_P_ASSERTED_IDENTITY, payload);
    NQSIP::CStr alertInfo;
    if (request->GetAlertInfoParameterData(alertInfo) && !NQSIP::IsBlank(alertInfo.GetBuf()))
        AppendField(payload, "alertInfoParams", alertInfo.GetBuf());

    if (request->IncludesSDP()) {
        // The session stays as it was, as for any refused re-INVITE.
        if (request->NamesTooManyFormats()) {
            GenerateResponse(nullptr, line, request, 488, "Not Acceptable Here", nullptr);
            return LMError(12);
        }
        if (!TakeRemoteOffer(line, request)) {
            GenerateResponse(nullptr, line, request, 400, "Bad Request (SDP Mismatch)", nullptr);
            return LMError(12);
        }
        NoteRemoteVersion(line, line->mSdpOffer);
        AppendAttachments(payload, request, line);
        payload.Append("&mediaRetrieval=1");
        FormatSDPInfo(&line->mSdpOffer, payload);
        line->mLineState = LINESTATE_MEDIACHANGE;
        line->SetReInviteRequest(CopyOf(request).release());
        PostEvent("REMOTE_MEDIACHANGE", payload);
    } else {
        line->mSdpUnchanged = true;
        payload.Append("&mediaRetrieval=0");
        line->mLineState = LINESTATE_MEDIAQUERY;
        line->SetReInviteRequest(CopyOf(request).release());
        PostEvent("REMOTE_MEDIAQUERY", payload);
    }
    return NQSIP::kSuccess;
}

uint32_t CLineSet::RequestUpdate(int lineId, CSipMessage* request)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestUpdate\n");
    if (!request)
        return LMError(12);
    CSessionContext* line = DialogLineFor("RequestUpdate", lineId, request);
    if (!line)
        return LMError(12);
    if (line->mLineState == LINESTATE_RELAYINVITE)
        return RequestRelay(request, line, true);
    const int cseq = request->GetCSeqNum();
    if (cseq <= line->mIncomingCSeq) {
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::RequestUpdate: Possible retransmission\n");
        return NQSIP::kSuccess;
    }
    if (!IsCallDialog(line)) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::RequestUpdate: Invalid state\n");
        GenerateResponse(nullptr, line, request, 400, "Bad Request (State Mismatch)", nullptr);
        return LMError(12);
    }
    const int state = line->mLineState;
    const bool peerPending = PeerOfferPending(line, cseq);
    const bool ownPending =
        state == LINESTATE_OUTBOUNDNEGOTIATION || state == LINESTATE_WAITINGFORPRACKRESPONSE ||
        (state == LINESTATE_OUTBOUNDNEGOTIATION_PRRESP_RECVD && !line->mReliableProvisionalReceived);
    if (peerPending || ownPending) {
        if (GenerateResponse(nullptr, line, request, 491, "Request Pending", nullptr) != 0) {
            ResetLine(line);
            return LMError(3);
        }
        return NQSIP::kSuccess;
    }
    line->mIncomingCSeq = cseq;
    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    AppendField(payload, "from", UrlOf(request, LMHDR_FROM, 0).c_str());
    AppendField(payload, "to", UrlOf(request, LMHDR_TO, 0).c_str());
    NQSIP::CStr fromName;
    request->GetDisplayNameFromFromHeader(fromName);
    if (!NQSIP::IsBlank(fromName.GetBuf()))
        AppendField(payload, "fromName", fromName.GetBuf());
    request->SerializeURLHeaderData(LMHDR_CONTACT, payload);
    request->SerializeURLHeaderData(LMHDR_P_ASSERTED_IDENTITY, payload);

    if (request->IncludesSDP()) {
        if (request->NamesTooManyFormats()) {
            GenerateResponse(nullptr, line, request, 488, "Not Acceptable Here", nullptr);
            return LMError(12);
        }
        if (!TakeRemoteOffer(line, request)) {
            // A refused offer is still answered, so the peer's UPDATE transaction ends.
            GenerateResponse(nullptr, line, request, 400, "Bad Request (SDP Mismatch)", nullptr);
            return LMError(12);
        }
        NoteRemoteVersion(line, line->mSdpOffer);
        AppendAttachments(payload, request, line);
        payload.Append("&mediaRetrieval=1");
        FormatSDPInfo(&line->mSdpOffer, payload);
        line->mSavedLineState = state;
        line->mLineState = LINESTATE_INBOUNDUPDATE;
        line->SetReInviteRequest(CopyOf(request).release());
        PostEvent("REMOTE_MEDIACHANGE", payload);
        return NQSIP::kSuccess;
    }
    if (GenerateResponse(nullptr, line, request, 200, "OK", nullptr) != 0) {
        ResetLine(line);
        return LMError(3);
    }
    RefreshRemoteTarget(request, line);
    PostEvent("REMOTE_UPDATE", payload);
    return NQSIP::kSuccess;
}

// ---- the application's answer ----

uint32_t CLineSet::MediaAccept(int lineId, const sLMMediaConn* media, int mediaCount,
                               const sLMSessionAttr* attributes, bool keepMediaProxy)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::MediaAccept\n");
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    const int state = line->mLineState;
    if (state != LINESTATE_MEDIACHANGE && state != LINESTATE_INBOUNDUPDATE && state != LINESTATE_MEDIAOFFER &&
        state != LINESTATE_MEDIAQUERY) {
        Log().ErrorSB(kNQSIPLogCategory, "MediaAccept. Line <%d>. Incorrect state. Current state= %s.\n", lineId,
                      GetLineStateString(state));
        return LMError(12);
    }
    CSipMessage* pending = line->mReInviteRequest;
    if (!pending)
        return LMError(12);
    const bool hasMedia = media && mediaCount > 0;

    if (state == LINESTATE_MEDIAOFFER) {
        CSipMessage ack;
        if (!ack.CreateRequest(pending, "ACK", mAddress.GetBuf(), mLocalPort, line->mTransport, pending->GetCSeqNum()))
            return LMError(8);
        NQSIP::CStr branch;
        GenerateTransactionID(branch, pending->GetCSeqNum(), "_A");
        ack.SetViaParam(0, "branch", branch.GetBuf());
        ack.SetTransactionContext(nullptr);
        NQSIP::CStr payload;
        FormatAppEvent(payload, lineId);
        AppendField(payload, "to", UrlOf(pending, LMHDR_TO, 2).c_str());
        AppendField(payload, "from", UrlOf(pending, LMHDR_FROM, 2).c_str());
        if (hasMedia) {
            const int version = (line->getCurrentOutCSeq() % 1000) + 1;
            if (!BuildLocalSdp(line, line->mSdpAnswer, media, mediaCount, version, &line->mSdpOffer) ||
                !MatchSDPSignature(&line->mSdpAnswer, &line->mSdpOffer, true)) {
                Deny(lineId, 500, "Internal Error (SDP Offer Answer Mismatch)", nullptr);
                return LMError(25);
            }
            line->mSdpVersion = version;
            ack.AddSdpMessage(&line->mSdpAnswer, kLMSdpAnswer);
            FormatSDPInfo(&line->mSdpAnswer, payload);
        }
        line->mLineState = LINESTATE_CONNECTED;
        line->SetReInviteRequest(nullptr);
        line->mRemoteOffer = true;
        if (SendRequest(line, &ack, 0) != 0) {
            ResetLine(line);
            return LMError(3);
        }
        PostEvent("REMOTE_CONNECT", payload);
        return NQSIP::kSuccess;
    }

    CSipMessage response;
    if (!response.CreateResponse(200, "OK", pending))
        return LMError(29);
    const bool offered = state == LINESTATE_MEDIACHANGE || state == LINESTATE_INBOUNDUPDATE;
    if (offered) {
        if (!hasMedia) {
            Deny(lineId, 500, "Internal Error (SDP Missing)", nullptr);
            return LMError(25);
        }
        line->mRemoteOffer = true;
        const bool unchanged = line->mSdpUnchanged;
        const int version = unchanged ? line->mSdpVersion : line->mSdpVersion + 1;
        if (!BuildLocalSdp(line, line->mSdpAnswer, media, mediaCount, version, &line->mSdpOffer) ||
            !MatchSDPSignature(&line->mSdpAnswer, &line->mSdpOffer, true)) {
            Deny(lineId, 500, "Internal Error (SDP Offer Answer Mismatch)", nullptr);
            return LMError(25);
        }
        NextAnswerVersion(line);
        response.AddSdpMessage(&line->mSdpAnswer, kLMSdpAnswer);
    } else if (hasMedia) {
        line->mRemoteOffer = false;
        const int version = line->mSdpUnchanged ? line->mSdpVersion : line->mSdpVersion + 1;
        line->mSdpOffer.Clear();
        line->mSdpOffer.Initialize(line->mLocalUri.GetBuf() ? line->mLocalUri.GetBuf() : mName.GetBuf(),
                                   mAddress.GetBuf(),
                                   line->mLocalUri.GetBuf() ? line->mLocalUri.GetBuf() : mName.GetBuf(),
                                   mAddress.GetBuf());
        line->mSdpOffer.SetVersion(version);
        line->mSdpOffer.SetSessionBandwidthAttrs(&line->mBandwidthAttrs);
        for (int i = 0; i < mediaCount; ++i)
            if (!line->mSdpOffer.AddMedia(&media[i]))
                return LMError(25);
        NextAnswerVersion(line);
        response.AddSdpMessage(&line->mSdpOffer, kLMSdpOffer);
    }
    response.SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    if (offered && keepMediaProxy)
        response.SetKeepMProParam(0, "+kelvane-zj-keep-mpro=yes", 0);
    SetAllowsInfo(&response);
    SetCallAttributes(&response, attributes);
    if (state == LINESTATE_INBOUNDUPDATE) {
        line->mLineState = line->mSavedLineState >= 0 ? line->mSavedLineState : LINESTATE_OUTBOUNDNEGOTIATION;
        line->mSavedLineState = -1;
    } else {
        line->mLineState = LINESTATE_WAITINGFORACK;
    }
    if (SendResponse(line, &response, pending, 0) != 0) {
        ResetLine(line);
        return LMError(3);
    }
    // No ACK follows an UPDATE's answer.
    if (state == LINESTATE_INBOUNDUPDATE)
        line->SetReInviteRequest(nullptr);
    return NQSIP::kSuccess;
}

// ---- media read-out ----

namespace {

uint32_t FillMedia(const CSdp& source, const CSdp* connectionSource, int index, sLMMediaConn* media)
{
    CMedia* line = source.GetMediaConnection(index);
    if (!line || !media) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::GetMediaConnection - could not find media connection data\n");
        return LMError(25);
    }
    if (!line->GetFormatParams(media))
        return LMError(24);
    if (!line->GetSRTPParams(media))
        return LMError(25);
    CMedia* connection = connectionSource ? connectionSource->GetMediaConnection(index) : line;
    if (!connection || !connection->GetConnectionParams(media))
        return LMError(25);
    return NQSIP::kSuccess;
}

} // namespace

uint32_t CLineSet::GetMediaConnection(int lineId, int mediaIndex, sLMMediaConn* media)
{
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    const int state = line->mLineState;
    if (state != LINESTATE_CONNECTED && state != LINESTATE_INBOUNDNEGOTIATION && state != LINESTATE_MEDIACHANGE &&
        state != LINESTATE_MEDIAOFFER && state != LINESTATE_MEDIAQUERY && state != LINESTATE_WAITINGFORPRACKREQUEST) {
        Log().ErrorSB(kNQSIPLogCategory, "GetMediaConnection: Line <%d>. Incorrect state. Current state= %s.\n", lineId,
                      GetLineStateString(state));
        return LMError(12);
    }
    if (state == LINESTATE_CONNECTED) {
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::GetMediaConnection - line state is %s retrieving SDPAnswer\n",
                      GetLineStateString(state));
        return FillMedia(line->mSdpAnswer, line->mRemoteOffer ? &line->mSdpOffer : nullptr, mediaIndex, media);
    }
    Log().DebugSB(kNQSIPLogCategory,
                  "CLineSet::GetMediaConnection - line state is not CONNECTED - retrieving SDPOffer\n");
    return FillMedia(line->mSdpOffer, nullptr, mediaIndex, media);
}

uint32_t CLineSet::GetMediaConnection(int lineId, int mediaIndex, sLMMediaConn* media, int retrieval)
{
    CSessionContext* line = GetSessionContext(lineId);
    if (!line) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::GetMediaConnection (w/ media retrieval flag) - Could not find session context for "
                      "line ID <%d>\n",
                      lineId);
        return LMError(11);
    }
    if (retrieval == 2) {
        Log().DebugSB(kNQSIPLogCategory,
                      "CLineSet::GetMediaConnection (w/ media retrieval flag) - retrieving SDPAnswer\n");
        return FillMedia(line->mSdpAnswer, line->mRemoteOffer ? &line->mSdpOffer : nullptr, mediaIndex, media);
    }
    return FillMedia(line->mSdpOffer, nullptr, mediaIndex, media);
}

uint32_t CLineSet::GetSessionBandwidthAttrs(int lineId, int selector, NQSIP::CLinkedList** attrs)
{
    CSessionContext* line = GetSessionContext(lineId);
    if (!line) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::GetSessionBandwidthAttrs() - Could not find session context for line ID <%d>\n",
                      lineId);
        return LMError(11);
    }
    if (!attrs) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::GetSessionBandwidthAttrs() - Error Output variable pBandAttrs is null");
        return LMError(0);
    }
    CSdp& source = (selector == 2 && !line->mRemoteOffer) ? line->mSdpAnswer : line->mSdpOffer;
    mBandwidthView.Clear();
    for (Utils::CStringW& text : source.GetSessionBandwidthAttrs())
        mBandwidthView.Insert(&text, -1);
    *attrs = &mBandwidthView;
    return NQSIP::kSuccess;
}

uint32_t CLineSet::GetSessionBandwidthAttrs(int lineId, int selector, std::vector<Utils::CStringW>* attrs)
{
    CSessionContext* line = GetSessionContext(lineId);
    if (!line) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::GetSessionBandwidthAttrs() - Could not find session context for line ID <%d>\n",
                      lineId);
        return LMError(11);
    }
    if (!attrs) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::GetSessionBandwidthAttrs() - Error Output variable pBandAttrs is null");
        return LMError(0);
    }
    const CSdp& source = (selector == 2 && !line->mRemoteOffer) ? line->mSdpAnswer : line->mSdpOffer;
    *attrs = const_cast<CSdp&>(source).GetSessionBandwidthAttrs();
    return NQSIP::kSuccess;
}

uint32_t CLineSet::SetSessionBandwidthAttrs(int lineId, NQSIP::CLinkedList* attrs)
{
    CSessionContext* line = GetSessionContext(lineId);
    if (!line) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::SetSessionBandwidthAttrs() - Could not find session context for line ID <%d>\n",
                      lineId);
        return LMError(11);
    }
    if (!attrs) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::SetSessionBandwidthAttrs() - Error Input variable pBandAttrs is null");
        return LMError(0);
    }
    line->mBandwidthAttrs.clear();
    for (int i = 0; i < attrs->GetListLength(); ++i)
        if (auto* text = static_cast<Utils::CStringW*>(attrs->GetElementAtPosition(i)))
            line->mBandwidthAttrs.push_back(*text);
    return NQSIP::kSuccess;
}
