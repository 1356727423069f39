// Line set: relaying a received request to another destination while staying in the middle.
// Two linked lines carry the exchange, one facing each side; later requests of the dialog and
// the responses are forwarded between them. Nothing is relayed unless the line set allows it.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "com/kelvane/sip/message/Message.h"
#include "core/Logger.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMLineSetText.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

using namespace NQSIP::LineSetText;

namespace kv = com::kelvane::sip;

namespace {

bool KnownTransport(int transport)
{
    return transport == kLMTransportUDP || transport == kLMTransportTCP || transport == kLMTransportTLS;
}

std::string MethodOf(CSipMessage* message)
{
    const char* method = message ? message->GetMethodNameFromCSeqHdr() : nullptr;
    return Safe(method);
}

// The message's Record-Route entries, top first.
std::vector<std::unique_ptr<CSipAddress>> RecordRoutes(CSipMessage* message)
{
    std::vector<std::unique_ptr<CSipAddress>> routes;
    const int count = message->GetHeaderCount(LMHDR_RECORD_ROUTE);
    for (int i = 0; i < count; ++i) {
        auto address = std::make_unique<CSipAddress>();
        if (message->GetURLFromHeader(LMHDR_RECORD_ROUTE, i, *address))
            routes.push_back(std::move(address));
    }
    return routes;
}

// The message wrapper writes only the first Record-Route, so a fresh header is put first
// before it is written; false when none can be made.
bool MakeFirstRecordRoute(CSipMessage* message)
{
    kv::_Message* m = message->GetSipMessage();
    kv::Header* header = m ? m->createHeader(kv::Header::RECORD_ROUTE) : nullptr;
    if (!header)
        return false;
    header->makeFirst();
    return true;
}

void PushRecordRoute(CSipMessage* message, CSipAddress& address)
{
    if (MakeFirstRecordRoute(message))
        message->SetURLInHeader(LMHDR_RECORD_ROUTE, 0, address);
}

// This side's entry: the line set's name, port and the given transport, loose routing.
void PushOwnRecordRoute(CSipMessage* message, const char* name, int port, int transport, const char* maddr)
{
    if (MakeFirstRecordRoute(message))
        message->SetRecordRouteInfo(0, name, port, transport, 1, maddr);
}

// The destination's first tagged answer names the dialog on both lines: it is the far tag of
// the line facing the destination and the own tag of the line facing the originator.
void TakeFarEndTag(CSessionContext* line, CSessionContext* linked, CSipMessage* response)
{
    CSipMessage* stored = line->mCurrentSessionRequest;
    NQSIP::CStr storedTag, toTag;
    stored->GetTagFromToHeader(storedTag);
    if (!NQSIP::IsBlank(storedTag.GetBuf()))
        return;
    response->GetTagFromToHeader(toTag);
    line->mRemoteTag = toTag;
    if (NQSIP::IsBlank(toTag.GetBuf()))
        return;
    stored->CopyToInfo(response);
    linked->mLocalTag = toTag;
    CSipMessage* back = linked->mCurrentSessionRequest;
    NQSIP::CStr backTag;
    if (back)
        back->GetTagFromFromHeader(backTag);
    if (back && NQSIP::IsBlank(backTag.GetBuf()))
        back->AddTagToFromHeader(toTag.GetBuf());
}

} // namespace

uint32_t CLineSet::DenyRelay(CSessionContext* line, int statusCode, const char* reason, int error)
{
    CSipMessage* request = line->mCurrentSessionRequest;
    if (request) {
        NQSIP::CStr tag;
        request->GetTagFromToHeader(tag);
        if (NQSIP::IsBlank(tag.GetBuf()))
            GenerateTag(tag, "_T");
        GenerateResponse(nullptr, line, request, statusCode, reason, tag.GetBuf());
    }
    ResetLine(line);
    return LMError(error);
}

int CLineSet::SendRelayedResponse(CSessionContext* line, CSipMessage* response, CSipMessage* request)
{
    if (!response || !request)
        return -1;
    // The answer belongs to the transaction the request arrived in, when it answers that request.
    response->SetTransactionContext(MethodOf(response) == MethodOf(request) ? request->GetTransactionContext()
                                                                            : nullptr);
    return SendResponse(line, response, request, 0);
}

uint32_t CLineSet::Relay(int lineId, const char* destinationUri, const char* host, int port, int transport,
                         int recordRoute)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::Relay\n");
    if (!mRelayEnabled) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::Relay: relaying is not enabled for this line set\n");
        return LMError(12);
    }
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    const int state = line->mLineState;
    if ((state != LINESTATE_INBOUNDNEGOTIATION && state != LINESTATE_INBOUNDIM &&
         state != LINESTATE_INBOUNDSUBSCRIBE) ||
        !line->mCurrentSessionRequest) {
        Log().ErrorSB(kNQSIPLogCategory, "Line state error: CLineSet::Relay: Line state= %s.\n",
                      GetLineStateString(state));
        return LMError(12);
    }
    CSipMessage* request = line->mCurrentSessionRequest;
    if (NQSIP::IsBlank(destinationUri)) {
        CSipAddress uri;
        NQSIP::CStr target, maddr;
        if (!request->GetURLFromHeader(LMHDR_REQUEST_URI, 0, uri) || !uri.GetUrl(target, 2) ||
            NQSIP::IsBlank(uri.GetHost()))
            return DenyRelay(line, 500, "Internal Error", 13);
        line->mRemoteTarget = target;
        uri.GetParam("maddr", maddr);
        line->mNextHopHost.Copy(NQSIP::IsBlank(maddr.GetBuf()) ? uri.GetHost() : maddr.GetBuf());
        line->mNextHopPort = uri.GetPort();
        line->mTransport = uri.GetTransport();
    } else {
        line->mRemoteTarget.Copy(destinationUri);
        line->mNextHopHost.Copy(Safe(host));
        line->mNextHopPort = port;
        line->mTransport = transport;
    }
    if (!KnownTransport(line->mTransport))
        line->mTransport = request->GetReceiveContext().transport;
    if (line->mNextHopPort < 1)
        line->mNextHopPort = line->mTransport == kLMTransportTLS ? 5061 : 5060;
    int resolvedPort = line->mNextHopPort;
    if (NQSIP::IsBlank(line->mNextHopHost.GetBuf()) || !mSipServer ||
        !mSipServer->ResolveDNSName(line->mNextHopHost, resolvedPort)) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet:Relay - Cannot resolve relay address\n");
        return DenyRelay(line, 480, "Not reachable", 23);
    }
    line->mNextHopPort = resolvedPort;
    if (line->mConnection)
        mSipServer->CloseConnection(line->mConnection);
    line->mConnection =
        mSipServer->OpenConnection(line->mNextHopHost.GetBuf(), line->mNextHopPort, line->mTransport, mClientId);
    if (!line->mConnection) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet:Relay - Cannot open outbound connection\n");
        return DenyRelay(line, 480, "Not reachable", 22);
    }

    // The request as it goes on; the stored one keeps its receive context for the answers.
    request->SetViaInfo(0, mAddress.GetBuf(), mLocalPort, line->mTransport);
    NQSIP::CStr branch;
    GenerateTransactionID(branch, MessageNumber(request), "_Pr");
    request->SetViaParam(0, "branch", branch.GetBuf());
    request->SetRequestURI(line->mRemoteTarget.GetBuf());
    line->setOutCSeq(line->getCurrentIncomingCSeq());
    // Answers to the originator from here on must not carry this side's Via.
    auto withoutOwnVia = [&](int statusCode, const char* reason, int error) {
        request->RemoveViaHeader(0);
        return DenyRelay(line, statusCode, reason, error);
    };

    int linkedId = -1;
    CSessionContext* linked = nullptr;
    if (NQSIP::IsSuccess(Reserve(linkedId, line->mLocalUri.GetBuf(), nullptr)))
        linked = GetSessionContext(linkedId);
    if (!linked) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet:Relay - Cannot reserve linked line\n");
        return withoutOwnVia(500, "Internal Error", 22);
    }
    // Reserve completes the address; the linked line keeps the receiving line's as it is.
    linked->mLocalUri = line->mLocalUri;
    linked->mCallId = line->mCallId;
    linked->mDialogType = line->mDialogType;
    linked->mLocalTag = line->mLocalTag;
    linked->mRemoteTag = line->mRemoteTag;
    auto copy = std::make_unique<CSipMessage>();
    copy->CloneCSipMessage(request);
    linked->SetCurrentSessionRequest(copy.release());
    linked->setOutCSeq(0);
    linked->setIncomingCSeq(0);
    linked->SetReInviteRequest(nullptr);
    linked->mConnection = nullptr;
    linked->mLinkedLineId = lineId;
    line->mLinkedLineId = linkedId;

    const bool subscribe = MethodOf(request) == "SUBSCRIBE";
    line->mSdpVersion = 0;
    if (recordRoute && !subscribe) {
        CSipMessage* back = linked->mCurrentSessionRequest;
        if (!ExtractRemoteTargetAndRoute(back, linked, true)) {
            Log().ErrorSB(kNQSIPLogCategory, "CLineSet:Relay - Cannot resolve originators route\n");
            return withoutOwnVia(500, "Internal Error", 22);
        }
        linked->mConnection =
            mSipServer->OpenConnection(linked->mNextHopHost.GetBuf(), linked->mNextHopPort, linked->mTransport,
                                       mClientId);
        if (!linked->mConnection) {
            Log().ErrorSB(kNQSIPLogCategory, "CLineSet:Relay - Cannot connect to originator\n");
            return withoutOwnVia(500, "Internal Error", 22);
        }
        back->RemoveRouteInfo();
        back->SetRouteFromRecordRoute(back, 1);
        back->RemoveRecordRouteInfo();
        back->RemoveContactInfo();
        back->ExchangeFromAndTo();
        back->SetContactInfo(0, line->mRemoteTarget.GetBuf(), 0, line->mTransport);

        PushOwnRecordRoute(request, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport,
                           IsIPAddress(mAddress.GetBuf()) ? mAddress.GetBuf() : nullptr);
        line->mSdpVersion = request->GetHeaderCount(LMHDR_RECORD_ROUTE);
    }

    // A new client transaction carries the forwarded request; the stored one keeps the server's.
    auto forwarded = std::make_unique<CSipMessage>();
    forwarded->CloneCSipMessage(request);
    forwarded->SetTransactionContext(nullptr);
    if (SendOwnedRequest(line, forwarded) != 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet:Relay - Cannot relay request\n");
        return withoutOwnVia(480, "Not reachable", 23);
    }

    const int relayState = state == LINESTATE_INBOUNDNEGOTIATION ? LINESTATE_RELAYINVITE
                           : state == LINESTATE_INBOUNDIM        ? LINESTATE_RELAYIM
                                                                 : LINESTATE_RELAYSUBSCRIBE;
    line->mLineState = relayState;
    linked->mLineState = relayState;
    const NQSIP::CStr formerLocal = line->mLocalTag;
    line->mLocalTag = line->mRemoteTag;
    line->mRemoteTag = formerLocal;
    CSipAddress from;
    NQSIP::CStr fromUri;
    if (request->GetURLFromHeader(LMHDR_FROM, 0, from) && from.GetUrl(fromUri, 0))
        line->mLocalUri = fromUri;
    return NQSIP::kSuccess;
}

uint32_t CLineSet::RequestRelay(CSipMessage* request, CSessionContext* line, bool keep)
{
    if (!request || !line)
        return LMError(0);
    CSessionContext* linked = GetSessionContext(line->mLinkedLineId);
    if (!linked) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::RequestRelay -> no linked line!\n");
        ResetLine(line);
        return LMError(0);
    }
    // The line manager keeps the received message; the linked line sends and keeps a copy.
    auto forwarded = std::make_unique<CSipMessage>();
    forwarded->CloneCSipMessage(request);
    forwarded->SetViaInfo(0, mAddress.GetBuf(), mLocalPort, linked->mTransport);
    NQSIP::CStr branch;
    GenerateTransactionID(branch, MessageNumber(forwarded.get()), "_Pr");
    forwarded->SetViaParam(0, "branch", branch.GetBuf());
    forwarded->SetTransactionContext(nullptr);
    RemoveTopmostRoute(forwarded.get());
    forwarded->SetRequestURI(linked->mRemoteTarget.GetBuf());
    CSipMessage* sent = forwarded.get();
    SendOwnedRequest(linked, forwarded);
    if (keep) {
        // Its answer goes back in the transaction the request arrived in.
        auto kept = std::make_unique<CSipMessage>();
        kept->CloneCSipMessage(sent);
        kept->SetReceiveContext(&request->GetReceiveContext());
        kept->SetTransactionContext(request->GetTransactionContext());
        linked->SetReInviteRequest(kept.release());
    }
    return NQSIP::kSuccess;
}

uint32_t CLineSet::CancelRelay(CSipMessage* cancel, CSessionContext* line)
{
    if (!cancel || !line)
        return LMError(0);
    CSessionContext* linked = GetSessionContext(line->mLinkedLineId);
    if (!linked) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::CanceRelay -> no linked line!\n");
        ResetLine(line);
        return LMError(0);
    }
    CSipMessage forwarded;
    forwarded.CloneCSipMessage(cancel);
    RemoveTopmostRoute(&forwarded);
    forwarded.SetViaInfo(0, mAddress.GetBuf(), mLocalPort, linked->mTransport);
    NQSIP::CStr branch;
    if (line->mCurrentSessionRequest)
        line->mCurrentSessionRequest->GetViaParam(0, "branch", branch);
    if (!NQSIP::IsBlank(branch.GetBuf()))
        forwarded.SetViaParam(0, "branch", branch.GetBuf());
    forwarded.SetTransactionContext(nullptr);
    forwarded.SetRequestURI(linked->mRemoteTarget.GetBuf());
    SendRequest(linked, &forwarded, 0);
    return NQSIP::kSuccess;
}

void CLineSet::InviteResponseRelay(CSipMessage* response, CSessionContext* line, int code)
{
    RelayDialogResponse(response, line, code, true);
}

void CLineSet::MessageResponseRelay(CSipMessage* response, CSessionContext* line, int code)
{
    RelayDialogResponse(response, line, code, false);
}

void CLineSet::RelayDialogResponse(CSipMessage* response, CSessionContext* line, int code, bool invite)
{
    const char* name = invite ? "InviteResponseRelay" : "MessageResponseRelay";
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::%s\n", name);
    if (!response || !line)
        return;
    RemoveViaHeaderOnRelay(response);
    CSessionContext* linked = GetSessionContext(line->mLinkedLineId);
    if (!linked) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::%s -> no linked line!\n", name);
        ResetLine(line);
        return;
    }
    if (line->mReInviteRequest) {
        SendRelayedResponse(line, response, line->mReInviteRequest);
        return;
    }
    CSipMessage* stored = line->mCurrentSessionRequest;
    if (!stored)
        return;
    // A page-mode MESSAGE opens no session: its answer goes back and the relay is over.
    if (!invite && stored->GetHeaderCount(LMHDR_CONTACT) <= 0) {
        SendRelayedResponse(line, response, stored);
        if (code >= 200) {
            Log().DebugSB(kNQSIPLogCategory, "CLineSet::%s -> Session %d ended\n", name, line->mLineId);
            ResetLine(line);
        }
        return;
    }
    NQSIP::CStr toTag;
    response->GetTagFromToHeader(toTag);
    TakeFarEndTag(line, linked, response);
    bool ends = false;
    if (code >= 200 && code < 300) {
        ends = !(IsRecordRouteEnabled(response, line) && ComputeRelayRouteSet(response, line) > 0);
    } else if (code >= 300) {
        // A failed INVITE is acknowledged here, hop by hop.
        if (invite)
            GenerateAck(line, stored, false, toTag.GetBuf());
        ends = true;
    }
    SendRelayedResponse(line, response, stored);
    if (ends) {
        Log().DebugSB(kNQSIPLogCategory, "CLineSet::%s -> Session %d ended\n", name, line->mLineId);
        ResetLine(line);
    }
}

uint32_t CLineSet::ResponseRelay(CSipMessage* response, CSessionContext* line)
{
    if (!response || !line)
        return LMError(0);
    RemoveViaHeaderOnRelay(response);
    CSipMessage* request = line->mReInviteRequest ? line->mReInviteRequest : line->mCurrentSessionRequest;
    SendRelayedResponse(line, response, request);
    return NQSIP::kSuccess;
}

int CLineSet::RemoveViaHeaderOnRelay(CSipMessage* message)
{
    if (message)
        message->RemoveViaHeader(0);
    return 1;
}

bool CLineSet::IsRecordRouteEnabled(CSipMessage* response, CSessionContext* line)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::IsRecordRouteEnabled  sipMessage = %x\n",
                  (unsigned)MessageNumber(response));
    return line && line->mSdpVersion > 0;
}

int CLineSet::ComputeRelayRouteSet(CSipMessage* response, CSessionContext* line)
{
    if (!response || !line || !line->mCurrentSessionRequest || !mSipServer)
        return 0;
    CSipMessage copy;
    copy.CloneCSipMessage(response);
    const int total = copy.GetHeaderCount(LMHDR_RECORD_ROUTE);
    const int own = line->mSdpVersion;
    if (own > total)
        return 0;
    for (int i = 0; i < own; ++i)
        copy.RemoveRecordRouteHeader(total - 1 - i);
    int result = ExtractRemoteTargetAndRoute(&copy, line, false);
    if (result == 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ComputeRelayRouteSet->%s", "No contact/route info\n");
        return 0;
    }
    if (result == 2) {
        if (line->mConnection)
            mSipServer->CloseConnection(line->mConnection);
        line->mConnection =
            mSipServer->OpenConnection(line->mNextHopHost.GetBuf(), line->mNextHopPort, line->mTransport, mClientId);
        if (!line->mConnection) {
            Log().ErrorSB(kNQSIPLogCategory, "CLineSet::ComputeRelayRouteSet->%s", "Can't connect to remote target\n");
            return 0;
        }
    }
    CSipMessage* dialog = line->mCurrentSessionRequest;
    dialog->RemoveRouteInfo();
    if (copy.GetHeaderCount(LMHDR_RECORD_ROUTE) > 0)
        dialog->SetRouteFromRecordRoute(&copy, 0);
    else
        dialog->SetRequestUriFromContact(&copy);

    // This side's own entry in the answer going back names the side the originator reaches.
    CSessionContext* linked = GetSessionContext(line->mLinkedLineId);
    auto routes = RecordRoutes(response);
    const int ownIndex = total - own;
    if (ownIndex >= 0 && ownIndex < (int)routes.size()) {
        response->RemoveRecordRouteInfo();
        for (int i = (int)routes.size() - 1; i >= 0; --i) {
            if (i == ownIndex)
                PushOwnRecordRoute(response, mName.GetBuf(), HeaderPort(mLocalPort),
                                   linked ? linked->mTransport : line->mTransport, mAddress.GetBuf());
            else
                PushRecordRoute(response, *routes[(size_t)i]);
        }
    }
    if (linked && linked->mCurrentSessionRequest) {
        CSipAddress contact;
        NQSIP::CStr url;
        if (response->GetURLFromHeader(LMHDR_CONTACT, 0, contact) && contact.GetUrl(url, 0)) {
            linked->mCurrentSessionRequest->RemoveContactInfo();
            linked->mCurrentSessionRequest->SetContactInfo(0, url.GetBuf(), contact.GetPort(),
                                                           contact.GetTransport());
        }
    }
    return result;
}
