#include "com/kelvane/sip/sdp/SessionDescription.h"

#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

SessionDescription::SessionDescription(_Message* aOwner) : UnknownContent(aOwner) {
    setMediaType(MediaType(MediaType::APPLICATION), ContentType(ContentType::SDP));
}

SessionDescription* SessionDescription::Create(_Message* aMessage) {
    return aMessage ? aMessage->AllocateContent<SessionDescription>() : nullptr;
}

Content* SessionDescription::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    SessionDescription* c = aTarget->AllocateContent<SessionDescription>();
    if (!c) return nullptr;
    *c = *this;
    return copyInto(c, aTarget) ? c : nullptr;
}

int SessionDescription::setText(char const* aText, long aLength) {
    if (!aText || aLength < 0) return 0;
    RStoreBase* s = getStore();
    if (!s) return 0;
    void* room = aLength > 0 ? s->Allocate(aLength) : nullptr;
    if (aLength > 0 && !room) return 0;
    m_body.setStorage(room, aLength, aText);
    return 1;
}

} // namespace com::kelvane::sip
