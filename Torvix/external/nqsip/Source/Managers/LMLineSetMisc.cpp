// Line set helpers every handler uses: the generic response, Allow and bodies, the media
// summary of an SDP body, matching of received messages to lines, and sending.

#include <cstring>
#include <memory>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMLineSetText.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"
#include "com/kelvane/sip/message/Message.h"

using namespace NQSIP::LineSetText;

namespace {

const char* ShowNA(const char* text) { return text ? text : "N/A"; }
bool Same(const char* a, const char* b) { return !NQSIP::IsBlank(a) && b && std::strcmp(a, b) == 0; }

// INVITE, ACK, BYE, CANCEL, SUBSCRIBE, NOTIFY, REFER, INFO, PRACK and UPDATE.
constexpr uint32_t kAllowedMethods = 12011;

} // namespace

// ---- responses and bodies ----

int CLineSet::GenerateResponse(const sLMContact* contact, CSessionContext* line, CSipMessage* request, int statusCode,
                               const char* reason, const char* toTag)
{
    CSipMessage response;
    if (!response.CreateResponse(statusCode, reason, request)) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::GenerateResponse Internal Error: Cannot create response.\n");
        return -1;
    }
    if (!NQSIP::IsBlank(toTag)) {
        NQSIP::CStr existing;
        response.GetTagFromToHeader(existing);
        if (NQSIP::IsBlank(existing.GetBuf()))
            response.AddTagToToHeader(toTag);
    }
    if (statusCode == 380) {
        response.SetReasonHeader(1);
        response.SetReasonParam(0, "text", "\"Line Appearance In Use\"");
        response.SetReasonParam(0, "cause", "1");
    }
    // A 200 to OPTIONS says what we take, as a 405 must (RFC 3261 section 21.4.6).
    if ((statusCode == 200 && Equal(response.GetMethodNameFromCSeqHdr(), "OPTIONS")) || statusCode == 405)
        SetAllowsInfo(&response);
    if (contact) {
        NQSIP::CStr user, host;
        DeconstructSipURL(mName.GetBuf(), user, host);
        NQSIP::CStr uri;
        uri.CopyFormat("%s@%s", Safe(user.GetBuf()), contact->szAddress);
        response.SetContactInfo(0, uri.GetBuf(), contact->nPort, contact->nTransport);
    }
    const int result = SendResponse(line, &response, request, 0);
    const char* method = response.GetMethodNameFromCSeqHdr();
    if (result == 0 && method &&
        (std::strcmp(method, "BYE") == 0 || std::strcmp(method, "INVITE") == 0 || std::strcmp(method, "NOTIFY") == 0))
        Log().DebugH(kSipEventsCategory, Utils::CLogger::eFormatNew, L"%s %s SIP response code %d sent to %s", L".TEL",
                     L"SIP-707", statusCode, Wide(request->GetReceiveContext().addr).GetBuffer());
    if (result != 0)
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::GenerateResponse Internal Error: Cannot send SIP message.\n");
    return result;
}

void CLineSet::FormatSDPInfo(const CSdp* sdp, NQSIP::CStr& text)
{
    if (!sdp)
        return;
    NQSIP::CStr summary;
    sdp->GetMediaSummary(summary, 1);
    if (NQSIP::IsBlank(summary.GetBuf()))
        return;
    text.Append("&media=");
    text.Append(summary.GetBuf());
}

void CLineSet::SetAllowsInfo(CSipMessage* message)
{
    if (message)
        message->SetAllowedHeaders(kAllowedMethods);
}

int CLineSet::SetCallAttributes(CSipMessage* message, const sLMSessionAttr*) { return message ? 1 : 0; }

int CLineSet::SetSessionAttributes(CSipMessage* message, const sLMSessionAttr* attributes)
{
    if (!message)
        return 0;
    if (!attributes || attributes->nContents <= 0 || !attributes->pContents)
        return 1;
    if (attributes->nContents == 1)
        message->AddSingleBody(&attributes->pContents[0]);
    else
        message->AddMultipartBody(attributes->pContents, attributes->nContents);
    return 1;
}

void CLineSet::AppendAddress(CSipMessage* message, eLMHeaderType type, const char* field, int detail,
                             NQSIP::CStr& payload)
{
    CSipAddress address;
    NQSIP::CStr url;
    if (message)
        message->GetURLFromHeader(type, 0, address);
    address.GetUrl(url, detail);
    payload.Append("&");
    payload.Append(field);
    payload.Append("=");
    payload.Append(Safe(url.GetBuf()));
}

// ---- matching ----

bool CLineSet::IsOutOfOrder(int lineId, CSipMessage* request)
{
    CSessionContext* line = GetSessionContext(lineId);
    return line && request && line->mIncomingCSeq >= 0 && request->GetCSeqNum() < line->mIncomingCSeq;
}

int CLineSet::IdentifyRequestTarget(const char* callId, const char* toTag, const char* fromTag)
{
    if (NQSIP::IsBlank(callId))
        return 0;
    int found = -1;
    for (void* e = mLines.BeginIteration(); e; e = mLines.NextIteration()) {
        auto* line = static_cast<CSessionContext*>(e);
        if (!Same(line->mCallId.GetBuf(), callId))
            continue;
        const char* remote = line->mRemoteTag.GetBuf();
        bool fits;
        if (NQSIP::IsBlank(toTag))
            fits = (NQSIP::IsBlank(fromTag) && NQSIP::IsBlank(remote)) || Same(fromTag, remote);
        else
            fits = Same(line->mLocalTag.GetBuf(), toTag) && (NQSIP::IsBlank(remote) || Same(fromTag, remote));
        if (fits) {
            found = line->mLineId;
            break;
        }
    }
    mLines.EndIteration();
    return found;
}

int CLineSet::IdentifyResponseTarget(const char* callId, const char* fromTag, const char* toTag, int cseq,
                                     const char* method, int statusCode, const char* remoteUser)
{
    Log().DebugSB(kNQSIPLogCategory,
                  "CLineSet::IdentifyResponseTarget: method = '%s',\n\tCall-ID= '%s',\n\tFrom-Tag= '%s',\n\tTo-Tag= "
                  "'%s',\n\tResponse Code= %d,\n\tRemote User= %s.\n",
                  ShowNA(method), ShowNA(callId), ShowNA(fromTag), ShowNA(toTag), statusCode, ShowNA(remoteUser));
    if (NQSIP::IsBlank(callId))
        return 0;
    std::vector<CSessionContext*> candidates;
    for (void* e = mLines.BeginIteration(); e; e = mLines.NextIteration()) {
        auto* line = static_cast<CSessionContext*>(e);
        if (!Same(line->mCallId.GetBuf(), callId))
            continue;
        Log().DebugSB(kNQSIPLogCategory,
                      "CLineSet::IdentifyResponseTarget: sessionCtxt=\n\tLine Id= %d,\n\tremote tag= %s,\n\tremote "
                      "address= %s\n",
                      line->mLineId, Safe(line->mRemoteTag.GetBuf()), Safe(line->mRemoteTarget.GetBuf()));
        const char* local = line->mLocalTag.GetBuf();
        const char* remote = line->mRemoteTag.GetBuf();
        bool take = false;
        if (NQSIP::IsBlank(fromTag)) {
            take = NQSIP::IsBlank(local) && (NQSIP::IsBlank(remote) || Same(toTag, remote));
        } else {
            const int s = line->mLineState;
            const bool early = s == LINESTATE_OUTBOUNDNEGOTIATION || s == LINESTATE_OUTBOUNDNEGOTIATION_PRRESP_RECVD ||
                               s == LINESTATE_WAITINGFORPRACKRESPONSE || s == LINESTATE_CANCELPENDING;
            if (statusCode >= 200 && early && !line->mReInviteRequest) {
                Log().DebugSB(kNQSIPLogCategory, "CLineSet::IdentifyResponseTarget: Found match: INVITE dialog "
                                                 "associated with final response has been identified.\n");
                take = true;
            } else if (Same(fromTag, local)) {
                take = (statusCode >= 180 && statusCode <= 183) || (!NQSIP::IsBlank(remote) && Same(toTag, remote));
                if (!take && NQSIP::IsBlank(remote))
                    take = true;
            }
        }
        if (take)
            candidates.push_back(line);
    }
    mLines.EndIteration();

    Log().DebugSB(kNQSIPLogCategory, "CLineSet::IdentifyResponseTarget: %d dialog matches are found.\n",
                  (int)candidates.size());
    if (candidates.empty()) {
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::IdentifyResponseTarget: Unable to locate session context. "
                                         "Returning -1 as the dialog (line) identifier.\n");
        return -1;
    }
    if (candidates.size() == 1)
        return candidates[0]->mLineId;
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::IdentifyResponseTarget: Multiple dialog matches.\n");
    for (CSessionContext* line : candidates) {
        CSipMessage* last = line->mLastOutRequest;
        if (last && last->GetCSeqNum() == cseq && Same(last->GetMethodNameFromCSeqHdr(), method))
            return line->mLineId;
    }
    if (toTag)
        for (CSessionContext* line : candidates)
            if (Same(line->mRemoteTag.GetBuf(), fromTag))
                return line->mLineId;
    if (remoteUser)
        for (CSessionContext* line : candidates)
            if (Same(line->mRemoteTarget.GetBuf(), remoteUser))
                return line->mLineId;
    return -1;
}

// ---- sending ----

int CLineSet::SendRequest(CSessionContext* line, CSipMessage* request, int flag)
{
    if (!line || !request || !mSipServer || !request->GetSipMessage())
        return -1;
    if (NQSIP::IsBlank(line->mNextHopHost.GetBuf()) || line->mNextHopPort < 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::SendRequest: Bad IP Addr/Port\n");
        return -1;
    }
    const std::string method = Safe(request->GetMethodNameFromRequestLine());
    request->SetUserAgentInfo(mType.GetBuf());
    if (method != "ACK")
        request->SetSupportedValues("eventlist, 100rel");
    sLineSetMessageInfo info;
    info.kind = 1;
    info.lineSet = this;
    info.lineId = line->mLineId;
    info.method = method.c_str();
    info.connection = line->mConnection;
    const int result = mSipServer->SendMessage(request, line->mNextHopHost.GetBuf(), line->mNextHopPort,
                                               line->mTransport, info, flag);
    if (result != 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::SendRequest: Error in sending %s Request! \n", method.c_str());
        return result;
    }
    if (method != "ACK" && method != "CANCEL")
        line->SetLastOutRequest(request);
    return result;
}

int CLineSet::SendOwnedRequest(CSessionContext* line, std::unique_ptr<CSipMessage>& request)
{
    const int result = SendRequest(line, request.get(), 0);
    if (line->mLastOutRequest == request.get())
        request.release();
    return result;
}

void CLineSet::AdoptDialogTemplate(CSessionContext* line, CSipMessage* request)
{
    request->RemoveRouteInfo();
    request->SetRouteFromRecordRoute(request, 1);
    request->SetRequestUriFromContact(request);
    request->RemoveRecordRouteInfo();
    request->RemoveContactInfo();
    request->ExchangeFromAndTo();
    request->SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
}

bool CLineSet::ConnectLine(CSessionContext* line)
{
    line->mConnection = mSipServer ? mSipServer->OpenConnection(line->mNextHopHost.GetBuf(), line->mNextHopPort,
                                                                line->mTransport, mClientId)
                                   : nullptr;
    if (line->mConnection)
        return true;
    ResetLine(line);
    return false;
}

bool CLineSet::CreateDialogRequest(CSessionContext* line, CSipMessage& request, const char* method,
                                   const char* target, const char* to, const char* suffix)
{
    GenerateCallHandle(line, line->getCurrentOutCSeq(), suffix);
    line->mRemoteTarget.Copy(target);
    NormalizeURL(line->mRemoteTarget, mOutboundProxyAddr.GetBuf(), mOutboundProxyPort, "sip:");
    NQSIP::CStr address(Safe(to));
    NormalizeURL(address, mOutboundProxyAddr.GetBuf(), 0, "sip:");
    return request.CreateRequest(method, line->mRemoteTarget.GetBuf(), line->mCallId.GetBuf(),
                                 line->mLocalUri.GetBuf(), address.GetBuf(), mAddress.GetBuf(), mLocalPort,
                                 line->mTransport, line->getNextOutCSeq());
}

void CLineSet::StampDialogRequest(CSessionContext* line, CSipMessage& request, const char* suffix)
{
    request.AddDisplayNameToFromHeader(line->mLocalDisplayName.GetBuf());
    request.AddDisplayNameToToHeader("");
    line->mLocalTag.Copy("");
    GenerateTag(line->mLocalTag, "_F");
    request.AddTagToFromHeader(line->mLocalTag.GetBuf());
    NQSIP::CStr branch;
    GenerateTransactionID(branch, line->getCurrentOutCSeq(), suffix);
    request.SetViaParam(0, "branch", branch.GetBuf());
    request.SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
}

int CLineSet::SendResponse(CSessionContext* line, CSipMessage* response, CSipMessage* request, int flag)
{
    if (!response || !request || !mSipServer)
        return -1;
    response->SetUserAgentInfo(mType.GetBuf());
    const sLMTranspAddr& source = request->GetReceiveContext();
    const std::string method = Safe(response->GetMethodNameFromCSeqHdr());
    sLineSetMessageInfo info;
    info.kind = 0;
    info.lineSet = this;
    info.lineId = line ? line->mLineId : -1;
    info.method = method.c_str();
    info.connection = source.connection;
    return mSipServer->SendMessage(response, source.addr, (int)source.port, source.transport, info, flag);
}

// ---- remote target, route and bodies ----

int CLineSet::ExtractRemoteTargetAndRoute(CSipMessage* message, CSessionContext* line, bool isRequest)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::ExtractRemoteTargetAndRoute().\n");
    if (!message || !line)
        return 0;
    CSipAddress contact;
    if (message->GetHeaderCount(LMHDR_CONTACT) <= 0 || !message->GetURLFromHeader(LMHDR_CONTACT, 0, contact)) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ExtractRemoteTargetAndRoute(): Contact header is missing!\n");
        return 0;
    }
    NQSIP::CStr target;
    contact.GetUrl(target, 2);
    if (NQSIP::IsBlank(target.GetBuf())) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ExtractRemoteTargetAndRoute(): Contact URL could not be read!\n");
        return 0;
    }
    line->mRemoteTarget = target;

    CSipAddress hop;
    const int routes = message->GetHeaderCount(LMHDR_RECORD_ROUTE);
    if (routes <= 0) {
        if (!message->GetURLFromHeader(LMHDR_CONTACT, 0, hop)) {
            Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ExtractRemoteTargetAndRoute(): No record-route available. "
                                             "Contact URL could not be read!\n");
            return 0;
        }
    } else if (!message->GetURLFromHeader(LMHDR_RECORD_ROUTE, isRequest ? 0 : routes - 1, hop)) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ExtractRemoteTargetAndRoute(): Record-route could not be read!\n");
        return 0;
    }
    NQSIP::CStr host;
    host.Copy(hop.GetHost());
    int transport = hop.GetTransport();
    int port = hop.GetPort();
    const bool known = transport == kLMTransportUDP || transport == kLMTransportTCP || transport == kLMTransportTLS;
    if (port <= 0) {
        if (known)
            port = transport == kLMTransportTLS ? 5061 : 5060;
        else
            port = hop.GetUrlType() == LM_URL_SIPS ? 5061 : 5060;
    }
    if (!known)
        transport = message->GetReceiveContext().transport;
    if (!mSipServer || NQSIP::IsBlank(host.GetBuf()) || !mSipServer->ResolveDNSName(host, port)) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::ExtractRemoteTargetAndRoute(): Unable to resolve the DNS address!\n");
        return 0;
    }
    if (Same(line->mNextHopHost.GetBuf(), host.GetBuf()) && line->mNextHopPort == port &&
        line->mTransport == transport)
        return 1;
    line->mNextHopHost = host;
    line->mNextHopPort = port;
    line->mTransport = transport;
    return 2;
}

int CLineSet::RefreshRemoteTarget(CSipMessage* message, CSessionContext* line)
{
    if (!message || !line)
        return 0;
    CSipAddress contact;
    if (!message->GetURLFromHeader(LMHDR_CONTACT, 0, contact))
        return 0;
    NQSIP::CStr target;
    contact.GetUrl(target, 2);
    if (NQSIP::IsBlank(target.GetBuf()))
        return 0;
    line->mRemoteTarget = target;
    return 1;
}

int CLineSet::RemoveTopmostRoute(CSipMessage* message)
{
    if (message && message->GetHeaderCount(LMHDR_ROUTE) > 0)
        message->RemoveRouteHeader(0);
    return 1;
}

int CLineSet::MatchSDPSignature(const CSdp* first, const CSdp* second, bool strict)
{
    NQSIP::CStr summaryA, summaryB;
    if (first)
        first->GetMediaSummary(summaryA, 0);
    if (second)
        second->GetMediaSummary(summaryB, 0);
    const std::string a = Safe(summaryA.GetBuf());
    const std::string b = Safe(summaryB.GetBuf());
    if (a == b)
        return 1;
    if (strict)
        return 0;
    if (b.empty())
        return 1;
    if (a.empty())
        return 0;
    return (a.find(b) != std::string::npos || b.find(a) != std::string::npos) ? 1 : 0;
}

int CLineSet::AnswerFitsOffer(const CSdp* answer, const CSdp* offer)
{
    NQSIP::CStr answerSummary, offerSummary;
    if (answer)
        answer->GetMediaSummary(answerSummary, 0);
    if (offer)
        offer->GetMediaSummary(offerSummary, 0);
    const std::string a = Safe(answerSummary.GetBuf());
    const std::string b = Safe(offerSummary.GetBuf());
    if (a == b)
        return 1;
    return !a.empty() && b.compare(0, a.size() + 1, a + ",") == 0 ? 1 : 0;
}

int CLineSet::TakeRemoteOffer(CSessionContext* line, CSipMessage* message)
{
    CSdp offer;
    if (!message->ExtractSDP(offer, kLMSdpOffer) || !MatchSDPSignature(&offer, &line->mSdpAnswer, false))
        return 0;
    line->mSdpOffer.Copy(offer);
    return 1;
}

void CLineSet::AppendAttachments(NQSIP::CStr& payload, CSipMessage* message, CSessionContext* line)
{
    NQSIP::CStr attachments;
    ExtractContents(message, line, attachments);
    if (!NQSIP::IsBlank(attachments.GetBuf()))
        AppendField(payload, "attachments", attachments.GetBuf());
}

int CLineSet::ExtractContents(CSipMessage* message, CSessionContext* line, NQSIP::CStr& summary)
{
    summary.Copy("");
    if (!message || !line)
        return 0;
    std::unique_ptr<CMessageBody> body(message->ExtractBody());
    if (!body)
        return 0;
    body->GetSummary(summary);
    line->mBodies.push_back(std::move(body));
    return 1;
}

void CLineSet::AppNotifySubscriptionCancelled(CSessionContext* line)
{
    if (!line || !line->mCurrentSessionRequest)
        return;
    NQSIP::CStr payload;
    FormatAppEvent(payload, line->mLineId);
    AppendAddress(line->mCurrentSessionRequest, LMHDR_FROM, "from", 0, payload);
    AppendAddress(line->mCurrentSessionRequest, LMHDR_TO, "to", 0, payload);
    NQSIP::CStr package;
    line->mCurrentSessionRequest->GetEventName(package);
    if (!NQSIP::IsBlank(package.GetBuf())) {
        payload.Append("&package=");
        payload.Append(package.GetBuf());
    }
    payload.Append("&state=terminated");
    PostEvent("REMOTE_NOTIFICATION", payload);
}
