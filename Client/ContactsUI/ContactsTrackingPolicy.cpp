#include "Client/ContactsUI/ContactsTrackingPolicy.h"

#include "useragent/UserAgent.h"

namespace Client {

ContactsTrackingPolicy::ContactsTrackingPolicy(View::IButton& audio, View::IButton& video, NotificationCenter& center,
                                               UserAgent* userAgent)
    : m_pAudio(&audio), m_pVideo(&video), m_VideoAllowed(userAgent && userAgent->isVideoAllowed())
{
    m_pVideo->setEnabled(m_VideoAllowed);
    m_Observer = ObserverToken(center, center.addObserver("kVideoSupportChanged", [this](const Notification& n) {
        // Without user information the last answer stands.
        if (auto it = n.userInfo.find("kVideoAllowed"); it != n.userInfo.end())
            if (const auto* b = std::any_cast<bool>(&it->second))
                m_VideoAllowed = *b;
        m_pVideo->setEnabled(m_VideoAllowed);
    }));
}

void ContactsTrackingPolicy::showButtons()
{
    m_pAudio->setHidden(false);
    m_pVideo->setHidden(false);
    m_pVideo->setEnabled(m_VideoAllowed);
}

void ContactsTrackingPolicy::hideButtons()
{
    m_pAudio->setHidden(true);
    m_pVideo->setHidden(true);
}

} // namespace Client
