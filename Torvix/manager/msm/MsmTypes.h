#pragma once
// Values shared by the master signalling manager, the signalling managers and the registration
// manager: the timer ids of their queue, the return codes they exchange, the state numbers that
// other code reads, and the subscription owner names.

#include <cstddef>
#include <cstdint>

namespace Control {

enum class etTimerReceiver {
    kNone,
    kRegistration,
    kPresence,
    kSession,
    kFeatureInvocation,
    kMwiResubscribe,
    kFeatureResubscribe,
    kRemoteSessionResubscribe,
    kProfileResubscribe,
    kRegStateResubscribe,
    kUnsubscribeWait,
    kActivity,
    kReRegistration,
    kMwiSubscribe,
    kFeatureSubscribe,
    kProfileSubscribe,
    kRemoteSessionSubscribe,
    kRegStateSubscribe,
    kFeatureConfirmation,
    kFacade,
};

enum etMsmTimerId : int32_t {
#define MSM_TIMER(id, constant, name, receiver) eTimer##constant = id,
#include "manager/msm/MsmTimers.def"
};

struct CMsmTimerRow {
    int id;
    const wchar_t* name;
    etTimerReceiver receiver;
};

inline constexpr CMsmTimerRow kMsmTimers[] = {
#define MSM_TIMER(id, constant, name, receiver) {id, name, etTimerReceiver::receiver},
#include "manager/msm/MsmTimers.def"
};

// The timer's row, or null for an id without one.
inline const CMsmTimerRow* FindMsmTimer(int id)
{
    for (const CMsmTimerRow& row : kMsmTimers)
        if (row.id == id)
            return &row;
    return nullptr;
}

// One row per id: two subsystems posting the same id would take each other's expiries.
constexpr bool MsmTimerIdsUnique()
{
    constexpr std::size_t rows = sizeof kMsmTimers / sizeof kMsmTimers[0];
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = i + 1; j < rows; ++j)
            if (kMsmTimers[i].id == kMsmTimers[j].id)
                return false;
    return true;
}
static_assert(MsmTimerIdsUnique(), "a timer id appears twice in MsmTimers.def");

// The debug force-search timer shares its id with the re-registration timer.
inline constexpr int kForceSearchTimerId = eTimerReRegistration;

// Return codes (eReturnCode values) of these managers; texts come from the configuration.
enum etMsmReturnCode : int32_t {
    eMsmSuccess = 0,
    eMsmFailed = 1,
    eMsmInProgress = 2,
    eMsmNoUserName = 12,
    eMsmNotRegistered = 15,
    eMsmAlreadyRegistered = 16,
    eMsmInvalidState = 17,
    eMsmNotInitialized = 21,
    eMsmDiscoveryFailed = 25,
    eMsmRegistrationInProgress = 26,
    eMsmProfileAdaptorMissing = 27,
    eMsmRegistrationFailed = 28,
    eMsmSignalingActivated = 31,
    eMsmNoController = 32,
    eMsmForeignDomain = 33,
    eMsmServerMaintenance = 34,
    eMsmRedirected = 35,
    eMsmDeactivating = 36,
    eMsmActivating = 37,
    eMsmUnregistrationInProgress = 39,
    eMsmActiveSessions = 41,
    eMsmRequestTimeout = 49,
    eMsmSharedControlNeedsTls = 21000,
    eMsmSharedControlNoDevice = 21001,
    eMsmSharedControlDeviceNotSecure = 21002,
    eMsmSharedControlMultipleDevices = 21003,
    eMsmTelecommuterSameNumber = 22008,
};

// Signalling manager states.
enum etSignalingManagerState : int32_t {
    eSMIdle = 0,
    eSMTrying = 1,
    eSMEstablished = 2,
    eSMDeactivating = 3,
    eSMActivating = 4,
    eSMActive = 5,
};

// Registration manager states.
enum etRegistrationManagerState : int32_t {
    eRegUnregistered = 0,
    eRegConnectPending = 1,
    eRegDiscovered = 2,
    eRegUnregistering = 3,
    eRegRegistering = 4,
    eRegRegisteredActive = 5,
    eRegRegisteredInactive = 6,
};

// Master signalling manager states.
enum etMasterState : int32_t {
    eMsmIdle = 0,
    eMsmInit = 1,
    eMsmControllerSearch = 2,
    eMsmActivatingState = 3,
    eMsmActive = 4,
    eMsmFailingOver = 5,
    eMsmControllerShutdown = 6,
};

// Subscription states as their owners report them.
enum etSubscriptionActivity : int32_t {
    eSubActive = 0,
    eSubPending = 1,
    eSubTerminated = 2,
    eSubUnsubscribeFailed = 3,
    eSubTimedOut = 4,
};

// The six subscriptions of an active controller, in bookkeeping order, and their owners' names.
enum etSubscriptionSlot : int32_t {
    eSlotFeature = 0,
    eSlotMwi,
    eSlotPresence,
    eSlotProfile,
    eSlotRegState,
    eSlotDialog,
    eSlotCount,
};
inline constexpr const wchar_t* kSubscriptionOwnerNames[eSlotCount] = {
    L"ztf", L"mwi", L"presence", L"wqsprofile", L"registration", L"remotesession"};

// Log categories of these managers.
inline constexpr int kLogMsm = 32;
inline constexpr int kLogReg = 44;

} // namespace Control
