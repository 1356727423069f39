#pragma once
// The reader of "dialog" event bodies: a dialog information document, with the call server's
// hold state, alert type, line number and extension number, into entities and dialog records.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/sipevents/SIPBaseEvent.h"

namespace SipEvents {

enum eDialogAlertInfo {
    eAlertInternal = 0,
    eAlertExternal = 1,
    eAlertPriority = 2,
    eAlertIntercom = 4,
    eAlertNoRing = 5,
};

// The words of the dialog body, in the order they are tested.
extern const SWord kDialogDirections[2];
extern const SWord kDialogStates[4];
extern const SWord kDialogHoldStates[3];
extern const SWord kDialogAlertInfos[5];

class CDialogUser {
public:
    // The address with its user part replaced by the extension of a "kvext=" piece that follows it.
    static Utils::CStringW extractKvext(const Utils::CStringW& address);

    Utils::CStringW m_sIdentity;
    Utils::CStringW m_sDisplay;
    Utils::CStringW m_sTarget;
    int m_nLine = -1;
};

class CDialogInfo {
public:
    Utils::CStringW m_sId;
    int m_nDirection = 0;
    Utils::CStringW m_sCallId;
    Utils::CStringW m_sLocalTag;
    Utils::CStringW m_sRemoteTag;
    int m_nState = 0;
    int m_nHoldState = 0;
    eDialogAlertInfo m_nAlertInfo = eAlertInternal;
    CDialogUser m_Local;
    CDialogUser m_Remote;
};

class CDialogStateEvent : public CSIPBaseEvent {
public:
    CDialogStateEvent() = default;
    ~CDialogStateEvent() override = default;

    Utils::CStringW ConstructXML() override { return Utils::CStringW(); }
    bool ParseXML(Utils::CStringW body) override;

    Utils::CArray<Utils::CStringW> m_Entities;
    int m_nDocumentState = 0;
    Utils::CArray<CDialogInfo> m_Dialogs;
};

} // namespace SipEvents
