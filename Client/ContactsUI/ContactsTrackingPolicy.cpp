/*
 * Shows and hides a row's two call buttons together and keeps the video button's enabled state in
 * step with one cached flag, set from the user agent at first and from notices later.
 */
#include "Client/ContactsUI/ContactsTrackingPolicy.h"

#include "useragent/UserAgent.h"

namespace Client {

ContactsTrackingPolicy::ContactsTrackingPolicy(View::IButton& audio, View::IButton& video, NotificationCenter& center,
                                               UserAgent* userAgent)
    : m_pAudio(&audio), m_pVideo(&video), m_VideoAllowed(userAgent && userAgent->isVideoAllowed())
{
    m_pVideo->setEnabled(m_VideoAllowed);
    // Notices are taken while the buttons are hidden too, so the flag is current at the next
    // hover.
    m_Observer = observe<Note::VideoSupportChanged>(center, [this](const Note::VideoSupportChanged::Payload& p) {
        // Without user information the last answer stands.
        if (p.kVideoAllowed)
            m_VideoAllowed = *p.kVideoAllowed;
        m_pVideo->setEnabled(m_VideoAllowed);
    });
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
