#include "manager/sharedcntrl/SharedControlPeer.h"

#include "message/signal/SignalMessages.h"

namespace Control::SharedControl {

namespace {

// Lower case, without the transport parameter that the registration appends to the contact.
Utils::CStringW ContactKey(const Utils::CStringW& contact)
{
    static const wchar_t kTls[] = L";transport=tls";
    constexpr int kTlsLength = static_cast<int>(sizeof(kTls) / sizeof(wchar_t)) - 1;
    Utils::CStringW key = contact;
    key.MakeLower();
    while (key.EndsWith(kTls))
        key = key.Left(static_cast<unsigned int>(key.GetLength() - kTlsLength));
    return key;
}

} // namespace

bool AcceptsIncomingSession(const Msg::CSignalSCIncomingSessionEvent& event, const Utils::CStringW& peerContact)
{
    if (!event.fromProxy || peerContact.IsEmpty() || event.contacts.IsEmpty())
        return false;
    const Msg::CURLData* contact = event.contacts.GetAt(0);
    if (contact == nullptr || contact->url.IsEmpty())
        return false;
    return ContactKey(contact->url) == ContactKey(peerContact);
}

Utils::CStringW SerializeForPeer(Msg::CBaseMessage& message) { return message.SerializeForTrace(); }

} // namespace Control::SharedControl
