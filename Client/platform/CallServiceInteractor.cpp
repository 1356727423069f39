/*
 * Places an audio call at once when the user is connected, and otherwise parks the request in
 * m_Pending until a notification tells how the login went. Either features notification leads to
 * PlacePendingCall, while a failed login empties the slot. Network state, account and the call
 * itself come from the backend.
 */
#include "Client/platform/CallServiceInteractor.h"

#include "useragent/WJCoreLogger.h"

namespace Client {

CallServiceInteractor::CallServiceInteractor(NotificationCenter& center, ICallServiceBackend& backend)
    : m_Center(center), m_Backend(backend)
{
    m_LoginFailed = observe<Note::LoginFailed>(center, [this] {
        WJCoreLogger::logDebugInMethod("CallServiceInteractor::userLoginFailed",
                                       "Login Failed. Clearing pending call if any. \n");
        m_Pending.reset();
    });
    m_FeaturesAvailable = observe<Note::ZTFFeaturesAvailable>(center, [this] { PlacePendingCall(); });
    m_FeaturesUnAvailable = observe<Note::ZTFFeaturesUnAvailable>(center, [this] { PlacePendingCall(); });
}

void CallServiceInteractor::placeCallForPhoneNumber(const std::string& number, const std::string& name)
{
    const char* method = "CallServiceInteractor::placeCallForPhoneNumber";
    if (!m_Backend.isNetworkAvailable()) {
        WJCoreLogger::logDebugInMethod(method, "Could not place call as no network connectivity is available \n");
        m_Pending.reset();
        return;
    }
    if (m_Backend.isConnected()) {
        WJCoreLogger::logDebugInMethod(method, "Placing a call to AOR: %s \n", number.c_str());
        // Drops an older request, which would otherwise still be dialled at the next features
        // notification.
        m_Pending.reset();
        m_Backend.placeAudioCall(number, name);
        return;
    }
    WJCoreLogger::logDebugInMethod(method, "User is not connetced. So, setting the pending call AOR: %s", number.c_str());
    // Stored before the login is asked for, so that whatever the post sets off finds it. Without a
    // valid account no login is requested and the call just waits.
    m_Pending = PendingCall{number, name};
    if (m_Backend.hasValidAccount())
        Note::UserRequestToLogin::post(m_Center);
}

void CallServiceInteractor::PlacePendingCall()
{
    const char* method = "CallServiceInteractor::placePendingCall";
    WJCoreLogger::logDebugInMethod(method, "CALLED.\n");
    if (!m_Pending) {
        WJCoreLogger::logDebugInMethod(method, "There is no pending call to place.");
        return;
    }
    PendingCall call = std::move(*m_Pending);
    // A moved-from optional still holds a value, so it is emptied here, ahead of the call: a
    // features notification during placeAudioCall then finds nothing to dial twice.
    m_Pending.reset();
    m_Backend.placeAudioCall(call.number, call.name);
}

} // namespace Client
