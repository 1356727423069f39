#pragma once
// Lets other programs of the user ask for a call: placed at once when logged in, otherwise kept as
// the one pending request (a later one replaces it), a login asked for, and placed once the login
// has completed ("kZTFFeaturesAvailable" or "kZTFFeaturesUnAvailable"); a failed login or a missing
// network drops it. Main thread only.

#include <optional>
#include <string>

#include "Client/platform/Notifications.h"

namespace Client {

inline constexpr const char* kUserRequestToLogin = Note::UserRequestToLogin::name;

// What the interactor needs of the registration machine and the user agent. Until those exist in the
// client, a stand-in answers (tests give their own).
class ICallServiceBackend {
public:
    virtual ~ICallServiceBackend() = default;
    virtual bool isNetworkAvailable() = 0;
    virtual bool isConnected() = 0;
    virtual bool hasValidAccount() = 0;
    // An audio call with the dialling rules applied; the name is what the call shows.
    virtual void placeAudioCall(const std::string& number, const std::string& name) = 0;
};

class CallServiceInteractor {
public:
    struct PendingCall {
        std::string number;
        std::string name;
    };

    CallServiceInteractor(NotificationCenter& center, ICallServiceBackend& backend);
    void placeCallForPhoneNumber(const std::string& number, const std::string& name);
    const std::optional<PendingCall>& pendingCall() const { return m_Pending; }

private:
    void PlacePendingCall();

    NotificationCenter& m_Center;
    ICallServiceBackend& m_Backend;
    std::optional<PendingCall> m_Pending;
    ObserverToken m_LoginFailed, m_FeaturesAvailable, m_FeaturesUnAvailable;
};

} // namespace Client
