#pragma once
// The hover policy of a row with an audio-call and a video-call button (the phone rows of the
// details lists): both show under the pointer, the video button enabled only while video calls may
// be placed, which follows "kVideoSupportChanged". Main thread only.

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/platform/NotificationCenter.h"

class UserAgent;

namespace Client {

class ContactsTrackingPolicy final : public BaseTrackingPolicy {
public:
    // The buttons are the row's; video is allowed as the user agent says now.
    ContactsTrackingPolicy(View::IButton& audio, View::IButton& video, NotificationCenter& center, UserAgent* userAgent);

    View::IButton* audioButton() const { return m_pAudio; }
    View::IButton* videoButton() const { return m_pVideo; }
    bool videoAllowed() const { return m_VideoAllowed; }
    void showButtons() override;
    void hideButtons() override;

private:
    View::IButton* m_pAudio;
    View::IButton* m_pVideo;
    bool m_VideoAllowed;
    ObserverToken m_Observer;
};

} // namespace Client
