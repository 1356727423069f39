#pragma once
// The table of what the status strip shows in each registration state: one row per state, its
// interface state's class name and its steps in order.

#include <array>
#include <cstddef>

#include "Client/platform/StateMachine.h"

namespace Client::UIStates {

enum class Step {
    End,
    Offline,           // setConnectionStatusOffline
    Online,            // setConnectionStatusOnline
    EnableChange,
    DisableChange,
    ProgressStart,
    ProgressStop,
    AlertIcon,
    HideAlertIcon,
    Code,              // setStatusMessageUsingCode(code)
    ClearMessage,
    Status,            // setConnectionStatus(the localised key)
    ShowDetail,        // the detail sheet, at once
    PreferredOrTrying, // the plain message "Trying" at another server than the last one tried, else cleared
    Countdown,         // failing over: the countdown, else the message cleared
    RetryOrDisconnecting, // network available: "Preparing to retry..." and 1001, else "Disconnecting..." and 1002
};

struct StepArg {
    Step step = Step::End;
    int code = 0;
    const char* key = nullptr;
};

struct Row {
    RegistrationStateId state;
    const char* name;
    std::array<StepArg, 8> steps;
};

extern const Row kRows[];
extern const size_t kRowCount;

// Null for a state without a row.
const Row* rowFor(RegistrationStateId state);

} // namespace Client::UIStates
