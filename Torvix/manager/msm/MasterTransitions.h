#pragma once
// The master signalling manager's transitions, declared once: every state change it makes must
// match a row (from, trigger, to); a change without a row is logged as an error and counted. Rows
// whose "to" equals "from" are the triggers a state handles without leaving.

#include <cstddef>

#include "manager/msm/MsmTypes.h"

namespace Control {

enum class etMsmTrigger {
    kInitialize,           // Initialize runs INIT once
    kEntry,                // a state's entry moves on by itself
    kLoginRequest,
    kLogoffRequest,
    kLoginComplete,        // Msg::CLoginCompleteRequest
    kActivationTimeout,    // timer 25
    kActivationComplete,   // Msg::CSMActivationCompleteEvent
    kDeactivationComplete, // Msg::CSMDeactivationCompleteEvent
    kUnregistrationComplete,
    kConnectError,         // network error, socket time-out or disconnect, transaction time-out
    kFastResponseError,
    kIncomingCall,         // through a non-active controller, alternate policy
    kSessionEvent,         // Msg::CSignalManagerSessionEvent while a switch is pending
    kCallIdle,             // Msg::CCallStateIdleEvent of the active controller
    kUnsubscriptionComplete,
    kFeatureSetDiscovered, // profile download failing to start
    kCount,
};

struct CMasterTransition {
    etMasterState from;
    etMsmTrigger trigger;
    const char* guard;
    etMasterState to;
};

extern const CMasterTransition kMasterTransitions[];
extern const std::size_t kMasterTransitionCount;

const char* GetTriggerName(etMsmTrigger trigger);
const wchar_t* GetMasterStateName(int state);

// The row that allows this change, or null.
const CMasterTransition* FindMasterTransition(int from, etMsmTrigger trigger, int to);

} // namespace Control
