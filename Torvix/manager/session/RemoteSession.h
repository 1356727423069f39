#pragma once
// A call seen on a shared or bridged line appearance: the dialog the call server last reported for
// it, and what this softphone shows of it (its session id, the alert it plays, the contact of the
// far party). Its media runs elsewhere. Lives in the remote-session manager's list, on the master
// signalling manager's listener thread.

#include "core/StringW.h"
#include "core/media/IMediaManager.h"
#include "manager/session/SessionState.h"
#include "message/sipevents/DialogStateEvent.h"

namespace Control {

class CRemoteSession {
public:
    // An empty record: silent, no dialog, no session id of its own.
    CRemoteSession();
    // A new session id, the dialog's ring mode and the far party's contact.
    explicit CRemoteSession(const SipEvents::CDialogInfo& dialog);
    CRemoteSession(const CRemoteSession& other);
    CRemoteSession& operator=(const CRemoteSession& other);
    virtual ~CRemoteSession();

    Media::etAlert GetRingModeFromEvent(SipEvents::eDialogAlertInfo alertInfo);
    void FindAssociatedContact();
    void SetPreferredRemoteUserName(const Utils::CStringW& firstName, const Utils::CStringW& lastName);

    Utils::CStringW GetRemoteUserDisplayName() const;
    Utils::CStringW GetRemoteUserURI() const { return m_Dialog.m_Remote.m_sIdentity; }
    int GetRemoteUserContactId() const { return m_nContactId; }
    // The call on that line rings.
    bool IsIncoming() const { return m_Dialog.m_nState == kDialogEarly; }

    SipEvents::CDialogInfo GetDialogInfo() const { return m_Dialog; }
    const SipEvents::CDialogInfo& GetDialogInfoRef() const { return m_Dialog; }
    void SetDialogInfo(const SipEvents::CDialogInfo& dialog);
    int GetID() const { return m_nId; }
    void SetID(int id);
    int GetToneId() const { return m_nToneId; }
    void SetToneId(int toneId) { m_nToneId = toneId; }
    Media::etAlert GetAlertType() const { return m_eRingMode; }
    void SetAlertType(Media::etAlert alert) { m_eRingMode = alert; }
    etSessionState GetState() const { return m_eState; }
    void SetState(etSessionState state) { m_eState = state; }

    static constexpr int kDialogTrying = 1;
    static constexpr int kDialogEarly = 2;
    static constexpr int kDialogConfirmed = 3;
    static constexpr int kDialogTerminated = 4;

private:
    SipEvents::CDialogInfo m_Dialog;
    int m_nId = -1;
    int m_nToneId = -1;
    int m_nContactId = -1;
    Utils::CStringW m_sPreferredRemoteName;
    Media::etAlert m_eRingMode = Media::eAlert8;
    etSessionState m_eState = eSS_INACTIVE;
};

} // namespace Control
