#pragma once
// The call server's profile-event subscription ("kelvane-wqs-profile") of one signalling line:
// the server's commands to reload data from the profile server, to reboot, or to report the
// endpoint's status, each turned into a bus request or a call on the profile-server adaptor. Runs
// on the master signalling manager's listener thread.

#include "core/StringW.h"
#include "manager/subscribe/SingleSubscription.h"
#include "message/API.h"

class IProfileServerAdaptor;

namespace Control {

class CWQSProfileManager : public CSingleSubscription {
public:
    static constexpr const wchar_t* kEventPackage = L"kelvane-wqs-profile";
    static constexpr const wchar_t* kManagerName = L"wqsprofile";
    static constexpr int kResubscriptionTimerId = 16;
    static constexpr int kSubscribeTimerId = 29;
    static constexpr int kSubscribeGuardSeconds = 32;
    static constexpr int kLogCategory = 32; // MSM

    // adaptor: the profile-server adaptor, not owned; may be null (no status reports then).
    CWQSProfileManager(IProfileServerAdaptor* adaptor, int signalingManagerId);
    ~CWQSProfileManager() override;

    // Local presence, and the call-state events that tell whether the endpoint is idle.
    void OnMessageReceived(Msg::CBaseMessage* message);

    bool IsIdle() const { return m_bIdle; }
    bool IsRebootRequested() const { return m_bRebootRequested; }
    Msg::etPRESENCE_STATE GetVoicePresenceState() const { return m_eVoicePresence; }

protected:
    void OnEnding() override { m_bIdle = true; }
    bool OnNotificationBody(const Msg::CSignalRemoteNotificationEvent& notification,
                            const Utils::CStringW& body) override;

private:
    bool m_bRebootRequested;
    bool m_bIdle;
    Msg::etPRESENCE_STATE m_eVoicePresence;
    IProfileServerAdaptor* m_pDataAdaptor;
};

} // namespace Control
