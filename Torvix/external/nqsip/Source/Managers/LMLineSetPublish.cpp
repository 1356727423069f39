// Line set: publication of event state. The server's entity tag is kept so that the next
// PUBLISH on the line refreshes, changes or removes the same state.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"
#include "external/nqsip/Source/Managers/LMLineSetText.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

using namespace NQSIP::LineSetText;

namespace {

// An entity tag is a token; anything else from the wire is not kept.
bool IsToken(const std::string& text)
{
    if (text.empty() || text.size() > 128)
        return false;
    for (unsigned char c : text)
        if (!(std::isalnum(c) || std::strchr("-.!%*_+`'~", c)))
            return false;
    return true;
}

} // namespace

CLineSet::SPublication* CLineSet::FindPublication(int lineId)
{
    for (SPublication& p : mPublications)
        if (p.lineId == lineId)
            return &p;
    return nullptr;
}

uint32_t CLineSet::Publish(int lineId, const char* destination, int expires, const char* eventPackage,
                           const sLMContent* contents, int contentCount)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::Publish: line %d, destination= %s.\n", lineId, Safe(destination));
    if (NQSIP::IsBlank(destination))
        return LMError(13);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    // Records of lines that are gone are dropped, so a line id used again starts afresh.
    mPublications.erase(std::remove_if(mPublications.begin(), mPublications.end(),
                                       [&](const SPublication& p) {
                                           return !GetSessionContext(p.lineId) ||
                                                  (p.lineId == lineId && line->mLineState == LINESTATE_RESERVED);
                                       }),
                        mPublications.end());
    SPublication* known = FindPublication(lineId);
    const bool refresh = line->mLineState == LINESTATE_PUBLISHPENDING && known && !known->entityTag.empty() &&
                         !known->outstanding && line->mCurrentSessionRequest;
    if (line->mLineState != LINESTATE_RESERVED && !refresh) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CLineSet::Publish: line %d. Incorrect state. Destination= %s. Current state= %s(%d).\n", lineId,
                      destination, GetLineStateString(line->mLineState), line->mLineState);
        return LMError(12);
    }
    if (!line->mConnection && !ConnectLine(line))
        return LMError(22);
    const bool secure = std::strstr(destination, "sips:") != nullptr;
    auto request = std::make_unique<CSipMessage>();
    if (refresh) {
        if (!request->CreateRequest(line->mCurrentSessionRequest, "PUBLISH", mAddress.GetBuf(), mLocalPort,
                                    line->mTransport, line->getNextOutCSeq()))
            return LMError(8);
        request->InsertUnknownHdrAtIndex("SIP-If-Match", known->entityTag.c_str(), 0);
    } else {
        GenerateCallHandle(line, line->getCurrentOutCSeq(), "_P");
        line->mRemoteTarget.Copy(destination);
        NormalizeURL(line->mRemoteTarget, mOutboundProxyAddr.GetBuf(), mOutboundProxyPort, "sip:");
        NQSIP::CStr user, host, localUser, localHost, address;
        const int kind = DeconstructSipURL(destination, user, host);
        DeconstructSipURL(line->mLocalUri.GetBuf(), localUser, localHost);
        address.Copy(kind == 2 ? "sips:" : (kind == 1 ? "sip:" : ""));
        address.Append(Safe(user.GetBuf()));
        address.Append("@");
        address.Append(Safe(localHost.GetBuf()));
        if (!request->CreateRequest("PUBLISH", line->mRemoteTarget.GetBuf(), line->mCallId.GetBuf(),
                                    address.GetBuf(), address.GetBuf(), mAddress.GetBuf(), mLocalPort,
                                    line->mTransport, line->getNextOutCSeq()))
            return LMError(8);
        line->mLocalTag.Copy("");
        line->mRemoteTag.Copy("");
        GenerateTag(line->mLocalTag, "_F");
        request->AddTagToFromHeader(line->mLocalTag.GetBuf());
    }
    NQSIP::CStr branch;
    GenerateTransactionID(branch, line->getCurrentOutCSeq(), "_P");
    request->SetViaParam(0, "branch", branch.GetBuf());
    NQSIP::CStr nameUser, nameHost, contact;
    DeconstructSipURL(mName.GetBuf(), nameUser, nameHost);
    contact.CopyFormat(secure ? "sips:%s@%s" : "sip:%s@%s", Safe(nameUser.GetBuf()), Safe(nameHost.GetBuf()));
    request->SetContactInfo(0, contact.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    if (!NQSIP::IsBlank(eventPackage))
        request->SetEventName(eventPackage);
    request->SetExpiresInfo(expires >= 1 ? expires : 0);
    if (contents && contentCount > 0 && !AddBodies(request.get(), contents, contentCount))
        return LMError(17);
    if (SendOwnedRequest(line, request) < 0) {
        ResetLine(line);
        return LMError(22);
    }
    line->mDialogType = DIALOG_PUBLISH;
    line->mLineState = LINESTATE_PUBLISHPENDING;
    if (!refresh)
        line->SetCurrentSessionRequest(line->mLastOutRequest);
    if (!known) {
        mPublications.push_back(SPublication{});
        known = &mPublications.back();
        known->lineId = lineId;
    }
    known->outstanding = true;
    return NQSIP::kSuccess;
}

void CLineSet::PublishResponse(CSipMessage* response, int lineId, int code, const char* reason)
{
    CSessionContext* line = GetSessionContext(lineId);
    SPublication* publication = FindPublication(lineId);
    if (!line || !response || !publication || line->mLineState != LINESTATE_PUBLISHPENDING)
        return;
    if (response->GetCSeqNum() != line->getCurrentOutCSeq() || code < 200)
        return;
    publication->outstanding = false;
    int expires = 0;
    const bool hasExpires = response->GetExpiresInfo(expires) != 0;
    if (code < 300) {
        NQSIP::CStr tag;
        response->GetUnknownHeader("SIP-ETag", tag);
        const std::string value = Safe(tag.GetBuf());
        // A removal ends the state at the server: nothing is left to refresh.
        publication->entityTag = (hasExpires && expires == 0) || !IsToken(value) ? "" : value;
    } else if (code == 412) {
        // The server no longer knows the state: the next PUBLISH starts it anew.
        publication->entityTag.clear();
    }
    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    payload.Append("&responseCode=");
    payload.AppendInt(code);
    if (!NQSIP::IsBlank(reason)) {
        payload.Append("&reason=");
        payload.Append(reason);
    }
    payload.Append("&expires=");
    payload.AppendInt(expires);
    PostEvent("PUBLISH_RESPONSE", payload);
}

void CLineSet::PublishTimeout(int lineId)
{
    CSessionContext* line = GetSessionContext(lineId);
    SPublication* publication = FindPublication(lineId);
    if (!line || !publication || !publication->outstanding)
        return;
    publication->outstanding = false;
    NQSIP::CStr payload;
    FormatAppEvent(payload, lineId);
    payload.Append("&responseCode=408&reason=Request Timeout&expires=0");
    PostEvent("PUBLISH_RESPONSE", payload);
}
