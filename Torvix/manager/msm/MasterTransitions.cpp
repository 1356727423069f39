#include "manager/msm/MasterTransitions.h"

#include <iterator>

namespace Control {

namespace {
using T = etMsmTrigger;
constexpr etMasterState IDLE = eMsmIdle;
constexpr etMasterState INIT = eMsmInit;
constexpr etMasterState SEARCH = eMsmControllerSearch;
constexpr etMasterState ACTIVATING = eMsmActivatingState;
constexpr etMasterState ACTIVE = eMsmActive;
constexpr etMasterState FAILOVER = eMsmFailingOver;
constexpr etMasterState SHUTDOWN = eMsmControllerShutdown;
} // namespace

// clang-format off
const CMasterTransition kMasterTransitions[] = {
    {IDLE,       T::kInitialize,            "start-up runs INIT once",                                  INIT},
    {IDLE,       T::kLoginRequest,          "login request accepted by validation",                     INIT},
    {INIT,       T::kEntry,                 "stored request; signalling managers created",              SEARCH},
    {INIT,       T::kEntry,                 "stored request; creating a signalling manager failed",     IDLE},
    {INIT,       T::kEntry,                 "stored request; no controller and SipMode 0",              IDLE},
    {INIT,       T::kEntry,                 "no stored request",                                        IDLE},
    {SEARCH,     T::kEntry,                 "no signalling manager",                                    IDLE},
    {SEARCH,     T::kEntry,                 "signalling managers exist: all registrations start",       SEARCH},
    {SEARCH,     T::kLoginComplete,         "fatal",                                                    SHUTDOWN},
    {SEARCH,     T::kLoginComplete,         "decision due, login cancelled",                            SHUTDOWN},
    {SEARCH,     T::kLoginComplete,         "decision due, an ESTABLISHED controller exists",           ACTIVATING},
    {SEARCH,     T::kLoginComplete,         "no decision due, or no ESTABLISHED controller",            SEARCH},
    {SEARCH,     T::kConnectError,          "a controller fails: counted, decision due, one ESTABLISHED",  ACTIVATING},
    {SEARCH,     T::kConnectError,          "a controller fails: counted, no decision due",             SEARCH},
    {SEARCH,     T::kConnectError,          "a controller fails: counted, decision due, login cancelled", SHUTDOWN},
    {SEARCH,     T::kActivationTimeout,     "login cancelled",                                          SHUTDOWN},
    {SEARCH,     T::kActivationTimeout,     "login not cancelled: answered with 28",                    SHUTDOWN},
    {SEARCH,     T::kLoginRequest,          "search: login request stored",                             SEARCH},
    {SEARCH,     T::kLogoffRequest,         "search: logoff request stored",                            SEARCH},
    {ACTIVATING, T::kActivationComplete,    "from the active id",                                       ACTIVE},
    {ACTIVATING, T::kActivationComplete,    "from another controller: deactivated",                     ACTIVATING},
    {ACTIVATING, T::kConnectError,          "active id; login cancelled",                               SHUTDOWN},
    {ACTIVATING, T::kConnectError,          "active id; login not cancelled",                           FAILOVER},
    {ACTIVATING, T::kIncomingCall,          "through another controller: call buffered",                FAILOVER},
    {ACTIVATING, T::kLoginComplete,         "fatal, no active call",                                    SHUTDOWN},
    {ACTIVATING, T::kLoginComplete,         "fatal, a call is active: error deferred",                  ACTIVATING},
    {ACTIVATING, T::kLoginComplete,         "not fatal; lower id; failback auto; no call",              FAILOVER},
    {ACTIVATING, T::kLoginComplete,         "same with an active call: switch pending",                 ACTIVATING},
    {ACTIVATING, T::kSessionEvent,          "switch pending, no active call",                           FAILOVER},
    {ACTIVATING, T::kCallIdle,              "switch pending, call ended",                               FAILOVER},
    {ACTIVATING, T::kFeatureSetDiscovered,  "profile download cannot start (27)",                       SHUTDOWN},
    {ACTIVATING, T::kLoginRequest,          "activating: login request stored",                         ACTIVATING},
    {ACTIVATING, T::kLogoffRequest,         "activating: logoff request stored",                        ACTIVATING},
    {ACTIVE,     T::kEntry,                 "login cancelled while activating",                         SHUTDOWN},
    {ACTIVE,     T::kLoginRequest,          "new login: deactivate first",                              SHUTDOWN},
    {ACTIVE,     T::kLogoffRequest,         "logoff",                                                   SHUTDOWN},
    {ACTIVE,     T::kLoginComplete,         "fatal, no call active",                                    SHUTDOWN},
    {ACTIVE,     T::kLoginComplete,         "fatal while active, a call is active",                      ACTIVE},
    {ACTIVE,     T::kLoginComplete,         "alternate: failback by a lower id (auto), no call",        FAILOVER},
    {ACTIVE,     T::kLoginComplete,         "simultaneous: failback to an earlier window, calls idle",  FAILOVER},
    {ACTIVE,     T::kLoginComplete,         "failback or secondary handled within the state",           ACTIVE},
    {ACTIVE,     T::kConnectError,          "alternate: active controller, no call",                    FAILOVER},
    {ACTIVE,     T::kConnectError,          "a call prevents the switch, or simultaneous move",         ACTIVE},
    {ACTIVE,     T::kFastResponseError,     "alternate: active controller",                             FAILOVER},
    {ACTIVE,     T::kIncomingCall,          "alternate: through another controller, no call",           FAILOVER},
    {ACTIVE,     T::kSessionEvent,          "switch pending, calls idle",                               FAILOVER},
    {ACTIVE,     T::kCallIdle,              "switch pending or failover deferred, calls idle",          FAILOVER},
    {ACTIVE,     T::kDeactivationComplete,  "simultaneous: lost, no other ACTIVE controller, idle",     FAILOVER},
    {ACTIVE,     T::kUnsubscriptionComplete,"simultaneous: no controller to take over, idle",           FAILOVER},
    {ACTIVE,     T::kFeatureSetDiscovered,  "profile download cannot start (27) while active",          SHUTDOWN},
    {ACTIVE,     T::kActivationTimeout,     "alternate, failback auto: earlier controllers tried again", ACTIVE},
    {FAILOVER,   T::kEntry,                 "no signalling manager was ACTIVE",                         SEARCH},
    {FAILOVER,   T::kEntry,                 "some were ACTIVE: deactivated",                            FAILOVER},
    {FAILOVER,   T::kDeactivationComplete,  "none ACTIVE or DEACTIVATING from the active id on",        SHUTDOWN},
    {FAILOVER,   T::kLogoffRequest,         "stored; login request dropped",                            SHUTDOWN},
    {SHUTDOWN,   T::kEntry,                 "no signalling manager ACTIVE or ESTABLISHED",              INIT},
    {SHUTDOWN,   T::kEntry,                 "some ACTIVE or ESTABLISHED: deactivate or unregister",     SHUTDOWN},
    {SHUTDOWN,   T::kUnregistrationComplete,"code 0 or 49 and one of the window still registered",      SHUTDOWN},
    {SHUTDOWN,   T::kUnregistrationComplete,"after a failover, login still requested: a new search",     INIT},
    {SHUTDOWN,   T::kUnregistrationComplete,"the same, a line keeps preserved calls: same managers",     SEARCH},
    {SHUTDOWN,   T::kUnregistrationComplete,"otherwise: logoff answered 0, request dropped",            IDLE},
    {SHUTDOWN,   T::kLogoffRequest,         "stored; answered when the shutdown ends",                  SHUTDOWN},
    {ACTIVATING, T::kCallIdle,              "a deferred error while activating",                          SHUTDOWN},
    {ACTIVE,     T::kCallIdle,              "a login error was deferred",                               SHUTDOWN},
};
// clang-format on
const std::size_t kMasterTransitionCount = std::size(kMasterTransitions);

const char* GetTriggerName(etMsmTrigger trigger)
{
    static const char* const names[] = {"initialize", "entry", "login request", "logoff request", "login complete",
                                        "activation timeout", "activation complete", "deactivation complete",
                                        "unregistration complete", "connect error", "fast response error",
                                        "incoming call", "session event", "call idle", "unsubscription complete",
                                        "feature set discovered"};
    const auto index = static_cast<std::size_t>(trigger);
    return index < std::size(names) ? names[index] : "?";
}

const wchar_t* GetMasterStateName(int state)
{
    static const wchar_t* const names[] = {L"IDLE",   L"INIT",         L"CONTROLLER_SEARCH",  L"ACTIVATING",
                                           L"ACTIVE", L"FAILING_OVER", L"CONTROLLER_SHUTDOWN"};
    return state >= 0 && state < 7 ? names[state] : L"UNKNOWN";
}

const CMasterTransition* FindMasterTransition(int from, etMsmTrigger trigger, int to)
{
    for (const CMasterTransition& row : kMasterTransitions)
        if (row.from == from && row.trigger == trigger && row.to == to)
            return &row;
    return nullptr;
}

} // namespace Control
