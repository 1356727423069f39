#include "Client/ContactsUI/RecentCallToolTip.h"

namespace Client {

std::string RecentCallToolTip::toolTipKey() const
{
    const bool audio = m_Call.recentCallType == UCRecentCall::kAudio;
    if (m_Call.recentCallState != UCRecentCall::kMissed && m_Call.outcome == UCRecentCall::kDeclined)
        return audio ? "kToolTipDeclinedAudioCall" : "kToolTipDeclinedVideoCall";
    switch (m_Call.recentCallState) {
    case UCRecentCall::kMissed: return audio ? "kToolTipMissedAudioCall" : "kToolTipMissedVideoCall";
    case UCRecentCall::kIncoming: return audio ? "kToolTipIncomingAudioCall" : "kToolTipIncomingVideoCall";
    default: return audio ? "kToolTipOutgoingAudioCall" : "kToolTipOutgoingVideoCall";
    }
}

std::string RecentCallToolTip::toolTip(const Localizer* texts) const
{
    const std::string key = toolTipKey();
    return texts ? texts->localizedString(key, Localizer::kMainTable) : key;
}

} // namespace Client
