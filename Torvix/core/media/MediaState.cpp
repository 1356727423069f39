#include "core/media/MediaState.h"

#include "core/Logger.h"

namespace Utils {

CMediaState::CMediaState() : m_eTxState(MEDIA_STATE_IDLE), m_eRxState(MEDIA_STATE_IDLE) {}

CStringW CMediaState::GetetMediaStateString(etMediaState state)
{
    switch (state) {
    case MEDIA_STATE_IDLE:
        return CStringW(L"idle");
    case MEDIA_STATE_ACTIVE:
        return CStringW(L"active");
    case MEDIA_STATE_MUTED:
        return CStringW(L"muted");
    default:
        return CStringW(L"unknown");
    }
}

CStringW CMediaState::GetMediaStateString() const
{
    CStringW text(L"Tx State: ");
    text += GetetMediaStateString(m_eTxState);
    text += L", Rx State: ";
    text += GetetMediaStateString(m_eRxState);
    text += L"\n";
    return text;
}

bool CMediaState::SetState(etMediaState& current, etMediaState requested, bool forced)
{
    etMediaState next = requested;
    bool accepted;
    if (requested == current || forced) {
        accepted = true;
    } else {
        switch (current) {
        case MEDIA_STATE_IDLE:
            // Muting a stream that is not set up leaves it idle.
            accepted = requested == MEDIA_STATE_ACTIVE || requested == MEDIA_STATE_MUTED;
            if (requested == MEDIA_STATE_MUTED)
                next = MEDIA_STATE_IDLE;
            break;
        case MEDIA_STATE_ACTIVE:
            accepted = requested == MEDIA_STATE_IDLE || requested == MEDIA_STATE_MUTED;
            break;
        case MEDIA_STATE_MUTED:
            accepted = requested == MEDIA_STATE_IDLE || requested == MEDIA_STATE_ACTIVE;
            break;
        default:
            accepted = false;
            break;
        }
    }
    CLogger& logger = CLogger::Instance();
    if (!accepted) {
        logger.Error(eLOG_CAT_MEDIA, L"CMediaState::SetState(forced=%d): Illegal State Transition from %ls to %ls\n",
                     forced ? 1 : 0, GetetMediaStateString(current).GetBuffer(),
                     GetetMediaStateString(requested).GetBuffer());
        return false;
    }
    logger.DebugH(eLOG_CAT_MEDIA, L"CMediaState::SetState(forced=%d): State successfully changed from %ls to %ls\n",
                  forced ? 1 : 0, GetetMediaStateString(current).GetBuffer(), GetetMediaStateString(next).GetBuffer());
    current = next;
    return true;
}

etMediaState CMediaState::SetTxState(etMediaState state, bool forced)
{
    if (!SetState(m_eTxState, state, forced))
        CLogger::Instance().DebugHSB(eLOG_CAT_MEDIA, "CMediaState::SetTxState(forced=%d): Invalid State Transition\n",
                                     forced ? 1 : 0);
    return m_eTxState;
}

etMediaState CMediaState::SetRxState(etMediaState state, bool forced)
{
    if (!SetState(m_eRxState, state, forced))
        CLogger::Instance().DebugHSB(eLOG_CAT_MEDIA, "CMediaState::SetRxState(forced=%d): Invalid State Transition\n",
                                     forced ? 1 : 0);
    return m_eRxState;
}

void CMediaState::SetLocalMuteState(bool muted) { SetTxState(muted ? MEDIA_STATE_MUTED : MEDIA_STATE_ACTIVE, false); }

void CMediaState::SetRemoteMuteState(bool muted)
{
    SetRxState(muted ? MEDIA_STATE_MUTED : MEDIA_STATE_ACTIVE, false);
}

bool CMediaState::IsMediaStateActive() const { return !IsIdle(); }

bool CMediaState::HasMediaStateChanged(const CMediaState& other) const
{
    return m_eTxState != other.m_eTxState || m_eRxState != other.m_eRxState;
}

} // namespace Utils
