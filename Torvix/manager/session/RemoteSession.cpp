/*
 * Keeps the record of one call on a shared line: its dialog, the matching contact and the session
 * id. Building a record from a dialog generates an id, picks the ring mode and looks up the
 * contact; SetDialogInfo later swaps the dialog and repeats only the lookup. Each object with a
 * non-negative id has its own hold on it, taken on copying and given back on destruction.
 */
#include "manager/session/RemoteSession.h"

#include "contact/ContactManager.h"
#include "message/catalogue/Directory.h"

namespace Control {

CRemoteSession::CRemoteSession() = default;

CRemoteSession::CRemoteSession(const SipEvents::CDialogInfo& dialog) : m_Dialog(dialog), m_nId(GenerateSessionID())
{
    m_eRingMode = GetRingModeFromEvent(dialog.m_nAlertInfo);
    FindAssociatedContact();
}

CRemoteSession::CRemoteSession(const CRemoteSession& other)
    : m_Dialog(other.m_Dialog),
      m_nId(other.m_nId),
      m_nToneId(other.m_nToneId),
      m_nContactId(other.m_nContactId),
      m_sPreferredRemoteName(other.m_sPreferredRemoteName),
      m_eRingMode(other.m_eRingMode),
      m_eState(other.m_eState)
{
    // Every copy holds the id, so that no local session is given it while one is listed.
    if (m_nId >= 0)
        HoldSessionID(m_nId);
}

CRemoteSession& CRemoteSession::operator=(const CRemoteSession& other)
{
    if (this == &other)
        return *this;
    // SetID moves the hold along with the number. Copying m_nId directly would leave the old id
    // held and later release the new one without a hold.
    SetID(other.m_nId);
    m_Dialog = other.m_Dialog;
    m_nToneId = other.m_nToneId;
    m_nContactId = other.m_nContactId;
    m_sPreferredRemoteName = other.m_sPreferredRemoteName;
    m_eRingMode = other.m_eRingMode;
    m_eState = other.m_eState;
    return *this;
}

CRemoteSession::~CRemoteSession()
{
    if (m_nId >= 0)
        ReleaseSessionID(m_nId);
}

void CRemoteSession::SetID(int id)
{
    if (id == m_nId)
        return;
    // The new id is held before the old one is released. Negative ids stand for none and are
    // neither held nor released.
    if (id >= 0)
        HoldSessionID(id);
    if (m_nId >= 0)
        ReleaseSessionID(m_nId);
    m_nId = id;
}

Media::etAlert CRemoteSession::GetRingModeFromEvent(SipEvents::eDialogAlertInfo alertInfo)
{
    switch (alertInfo) {
    case SipEvents::eAlertExternal: m_eRingMode = Media::eAlert1; break;
    case SipEvents::eAlertPriority: m_eRingMode = Media::eAlert3; break;
    case SipEvents::eAlertIntercom: m_eRingMode = Media::eAlert5; break;
    case SipEvents::eAlertNoRing: m_eRingMode = Media::eAlert8; break;
    default: m_eRingMode = Media::eAlert0; break;
    }
    return m_eRingMode;
}

void CRemoteSession::FindAssociatedContact()
{
    // Cleared first, so that a changed far party without a contact does not keep the old name and
    // id.
    m_nContactId = -1;
    m_sPreferredRemoteName = Utils::CStringW();
    Contacts::CContactManager* contacts = Contacts::CContactManager::Instance();
    if (m_Dialog.m_Remote.m_sIdentity.IsEmpty() || contacts == nullptr)
        return;
    Msg::CContact contact;
    contact.id = -1;
    contact.URI = m_Dialog.m_Remote.m_sIdentity;
    contacts->GetContactFromHandle(contact);
    // The id was preset to -1, so -1 after the lookup means that no contact was found.
    if (contact.id == -1)
        return;
    m_nContactId = contact.id;
    SetPreferredRemoteUserName(contact.firstName, contact.lastName);
}

void CRemoteSession::SetPreferredRemoteUserName(const Utils::CStringW& firstName, const Utils::CStringW& lastName)
{
    // With one name missing the other stands alone, without a stray space. With both missing the
    // result is empty and GetRemoteUserDisplayName falls back to the dialog's display name.
    if (firstName.IsEmpty() || lastName.IsEmpty())
        m_sPreferredRemoteName = lastName.IsEmpty() ? firstName : lastName;
    else
        m_sPreferredRemoteName = firstName + L" " + lastName;
}

Utils::CStringW CRemoteSession::GetRemoteUserDisplayName() const
{
    return m_sPreferredRemoteName.IsEmpty() ? m_Dialog.m_Remote.m_sDisplay : m_sPreferredRemoteName;
}

void CRemoteSession::SetDialogInfo(const SipEvents::CDialogInfo& dialog)
{
    m_Dialog = dialog;
    FindAssociatedContact();
}

} // namespace Control
