// The SDP body as the message layer needs it: kept as the text received or set, with
// the application/sdp description. The session model reads and writes that text.
#pragma once

#include "com/kelvane/sip/message/Content.h"

namespace com::kelvane::sip {

class SessionDescription : public UnknownContent {
public:
    explicit SessionDescription(_Message* aOwner);
    // Room for a new SDP body in the message's store; attaches nothing to the message.
    static SessionDescription* Create(_Message* aMessage);

    Content* CopyTo(_Message* aTarget) override;

    // The SDP text (not NUL-terminated) and its length.
    char const* getText() const { return m_body.getStart(); }
    long getTextLength() const { return m_body.getLength(); }
    // Replaces the text with a copy in the message's store; 0 when there is no room.
    int setText(char const* aText, long aLength);
};

} // namespace com::kelvane::sip
