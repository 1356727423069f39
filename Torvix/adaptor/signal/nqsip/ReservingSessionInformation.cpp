#include "adaptor/signal/nqsip/ReservingSessionInformation.h"

bool CReservingSessionInformationList::Add(CReservingSessionInformation& record)
{
    if (record.m_nReservingSessionId < 0)
        return false;
    Utils::CSyncAutoLock guard(Lock());
    int existing = FindByReservingSessionId(record.m_nReservingSessionId);
    if (existing >= 0)
        RemoveAt(static_cast<unsigned int>(existing));
    Utils::CArray<CReservingSessionInformation>::Add(record);
    return true;
}

bool CReservingSessionInformationList::Remove(int reservationSessionId)
{
    Utils::CSyncAutoLock guard(Lock());
    int index = FindByReservationSessionId(reservationSessionId);
    if (index < 0)
        return false;
    return RemoveAt(static_cast<unsigned int>(index));
}

bool CReservingSessionInformationList::GetByReservingSession(int reservingSessionId,
                                                             CReservingSessionInformation& record)
{
    Utils::CSyncAutoLock guard(Lock());
    int index = FindByReservingSessionId(reservingSessionId);
    if (index < 0)
        return false;
    record = (*this)[static_cast<unsigned int>(index)];
    return true;
}

bool CReservingSessionInformationList::GetByReservationSession(int reservationSessionId,
                                                               CReservingSessionInformation& record)
{
    Utils::CSyncAutoLock guard(Lock());
    int index = FindByReservationSessionId(reservationSessionId);
    if (index < 0)
        return false;
    record = (*this)[static_cast<unsigned int>(index)];
    return true;
}

int CReservingSessionInformationList::FindByReservingSessionId(int reservingSessionId)
{
    Utils::CSyncAutoLock guard(Lock());
    for (unsigned int i = 0; i < GetSize(); ++i)
        if ((*this)[i].m_nReservingSessionId == reservingSessionId)
            return static_cast<int>(i);
    return -1;
}

int CReservingSessionInformationList::FindByReservationSessionId(int reservationSessionId)
{
    Utils::CSyncAutoLock guard(Lock());
    for (unsigned int i = 0; i < GetSize(); ++i)
        if ((*this)[i].m_nReservationSessionId == reservationSessionId)
            return static_cast<int>(i);
    return -1;
}
