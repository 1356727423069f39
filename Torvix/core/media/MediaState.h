#pragma once
// The transmit and receive states of one media connection and the rules by which they move.

#include "core/StringW.h"
#include "core/media/MediaTypes.h"

namespace Utils {

class CMediaState {
public:
    CMediaState();

    etMediaState GetTxState() const { return m_eTxState; }
    etMediaState GetRxState() const { return m_eRxState; }
    // Apply the transition rules to one direction; returns the state now held.
    etMediaState SetTxState(etMediaState state, bool forced);
    etMediaState SetRxState(etMediaState state, bool forced);

    void SetLocalMuteState(bool muted);
    void SetRemoteMuteState(bool muted);

    static CStringW GetetMediaStateString(etMediaState state);
    CStringW GetMediaStateString() const;

    // False only when both directions are idle.
    bool IsMediaStateActive() const;
    bool HasMediaStateChanged(const CMediaState& other) const;

    bool IsSendRecv() const { return Is(MEDIA_STATE_ACTIVE, MEDIA_STATE_ACTIVE); }
    bool IsLocalSendOnly() const { return Is(MEDIA_STATE_ACTIVE, MEDIA_STATE_MUTED); }
    bool IsLocalRecvOnly() const { return Is(MEDIA_STATE_MUTED, MEDIA_STATE_ACTIVE); }
    bool IsInactive() const { return Is(MEDIA_STATE_MUTED, MEDIA_STATE_MUTED); }
    bool IsIdle() const { return Is(MEDIA_STATE_IDLE, MEDIA_STATE_IDLE); }
    bool IsRemoteSendOnly() const { return Is(MEDIA_STATE_MUTED, MEDIA_STATE_ACTIVE); }
    bool IsRemoteRecvOnly() const { return Is(MEDIA_STATE_ACTIVE, MEDIA_STATE_MUTED); }

    void SetSendRecv(bool forced) { Set(MEDIA_STATE_ACTIVE, MEDIA_STATE_ACTIVE, forced); }
    void SetSendOnly(bool forced) { Set(MEDIA_STATE_ACTIVE, MEDIA_STATE_MUTED, forced); }
    void SetRecvOnly(bool forced) { Set(MEDIA_STATE_MUTED, MEDIA_STATE_ACTIVE, forced); }
    void SetInactive(bool forced) { Set(MEDIA_STATE_MUTED, MEDIA_STATE_MUTED, forced); }
    void SetIdle(bool forced) { Set(MEDIA_STATE_IDLE, MEDIA_STATE_IDLE, forced); }
    void SetRemoteSendOnly(bool forced) { Set(MEDIA_STATE_MUTED, MEDIA_STATE_ACTIVE, forced); }
    void SetRemoteRecvOnly(bool forced) { Set(MEDIA_STATE_ACTIVE, MEDIA_STATE_MUTED, forced); }

private:
    bool Is(etMediaState tx, etMediaState rx) const { return m_eTxState == tx && m_eRxState == rx; }
    void Set(etMediaState tx, etMediaState rx, bool forced)
    {
        SetTxState(tx, forced);
        SetRxState(rx, forced);
    }
    // One direction: true when the change was accepted (the state may stay as it was).
    static bool SetState(etMediaState& current, etMediaState requested, bool forced);

    etMediaState m_eTxState;
    etMediaState m_eRxState;
};

} // namespace Utils
