#pragma once
// Line-appearance reservations in progress, keyed by the session that asked for them and by the
// line of the reservation INVITE.

#include "core/Array.h"
#include "core/StringW.h"

class CReservingSessionInformation {
public:
    CReservingSessionInformation() = default;
    CReservingSessionInformation(const CReservingSessionInformation& other) = default;
    CReservingSessionInformation& operator=(const CReservingSessionInformation& other) = default;

    int m_nReservingSessionId = -1;
    int m_nLineAppearanceId = -1;
    int m_nReservationSessionId = -1;
    int m_nCSeq = -1;
    // The call's INVITE went out in the reservation's dialog: the reservation has done its work.
    bool m_bCallDialled = false;
    Utils::CStringW m_sLineOwnerUser;
    Utils::CStringW m_sLineOwnerDomain;
    Utils::CStringW m_sCallId;
    Utils::CStringW m_sFromTag;
    Utils::CArray<Utils::CStringW> m_ContactParameters;
};

class CReservingSessionInformationList : public Utils::CArray<CReservingSessionInformation> {
public:
    // Replaces the record of the same requesting session; false for a negative one.
    bool Add(CReservingSessionInformation& record);
    bool Remove(int reservationSessionId);
    bool GetByReservingSession(int reservingSessionId, CReservingSessionInformation& record);
    bool GetByReservationSession(int reservationSessionId, CReservingSessionInformation& record);
    int FindByReservingSessionId(int reservingSessionId);
    int FindByReservationSessionId(int reservationSessionId);
};
