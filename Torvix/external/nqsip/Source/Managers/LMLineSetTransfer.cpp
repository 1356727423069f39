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
#include "external/nqsip/Source/Utilities/Platform.h"

using namespace NQSIP::LineSetText;

// ---- NOTIFYs of the transferee ----

uint32_t CLineSet::NotifyForRefer(int lineId, const char* subscriptionState, const char* reason, int expires,
                                  const sLMContent* contents, int contentCount)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineSet::NotifyForRefer: Line %d\n", lineId);
    CSessionContext* line = GetSessionContext(lineId);
    if (!line)
        return LMError(11);
    if (line->mLineState != LINESTATE_INBOUNDTRANSFER) {
        Log().ErrorSB(kNQSIPLogCategory, "NotifyForRefer: Line <%d>. Incorrect state. Current state= %s.\n", lineId,
                      GetLineStateString(line->mLineState));
        return LMError(12);
    }
    if (line->mReferState != 6 && line->mReferState != 7)
        return LMError(12);
    CSipMessage* dialog = line->mCurrentSessionRequest;
    auto notify = std::make_unique<CSipMessage>();
    if (!dialog || !notify->CreateRequest(dialog, "NOTIFY", mAddress.GetBuf(), mLocalPort, line->mTransport,
                                          line->getNextOutCSeq()))
        return LMError(8);
    NQSIP::CStr branch;
    GenerateTransactionID(branch, line->getCurrentOutCSeq(), "_N");
    notify->SetViaParam(0, "branch", branch.GetBuf());
    notify->SetContactInfo(0, mName.GetBuf(), HeaderPort(mLocalPort), line->mTransport);
    notify->SetEventName("refer");
    if (contents && contentCount > 0 && !AddBodies(notify.get(), contents, contentCount))
        return LMError(8);
    int lifetime = expires;
    if (lifetime == 0)
        dialog->GetExpiresInfo(lifetime);
    int remaining = lifetime + line->mAcceptanceTime - (int)GetAbsoluteTime();
    if (remaining < 1)
        remaining = 1;
    const std::string state = Safe(subscriptionState);
    const bool terminated = state == "terminated";
    if (terminated) {
        notify->SetSubscriptionState("terminated", 0, NQSIP::IsBlank(reason) ? "noresource" : reason);
        notify->SetExpiresInfo(0);
    } else {
        notify->SetSubscriptionState(state == "pending" ? "pending" : "active", remaining, nullptr);
        line->mReferState = 7;
    }
    CSipMessage* sent = notify.get();
    if (SendRequest(line, sent, 0) == -1) {
        ResetLine(line);
        return LMError(22);
    }
    if (line->mLastOutRequest == sent)
        notify.release();
    if (terminated) {
        line->mReferState = 0;
        line->mLineState = LINESTATE_CONNECTED;
    }
    return NQSIP::kSuccess;
}
