#pragma once
// The feature-status subscription as data: the timers of a line's feature manager and what the
// manager does with each answer to its SUBSCRIBE. Tests walk both tables row by row.

#include <cstdint>

namespace Control {

// Timer ids share the id space of the signalling manager's queue, which routes each expiry back.
enum etFeatureTimerId : int32_t {
    eFeatureInvocationTimerId = 10,
    eFeatureResubscriptionTimerId = 14,
    eFeatureSubscribeTimerId = 28,
    eFeatureConfirmationTimerId = 33,
};

struct FeatureTimerRow {
    int id;
    const wchar_t* name;
};

inline constexpr FeatureTimerRow kFeatureTimers[] = {
    {eFeatureInvocationTimerId, L"Wait For Feature Invocation Response Timer"},
    {eFeatureResubscriptionTimerId, L"ZTF Resubscription Timer"},
    {eFeatureSubscribeTimerId, L"ztf-subscribe-timer"},
    {eFeatureConfirmationTimerId, L"ZTF Confirmation Timer"},
};

constexpr const wchar_t* FeatureTimerName(int id)
{
    for (const FeatureTimerRow& row : kFeatureTimers)
        if (row.id == id)
            return row.name;
    return L"";
}

// How long a SUBSCRIBE may go unanswered, in seconds.
inline constexpr int kFeatureSubscribeTimeoutSeconds = 32;

enum etFeatureResponseAction : int32_t {
    // Feature set discovered; activity 0; resubscription timer cancelled.
    eFeatureResponseDiscovered,
    // Subscription ended, not discovered, then activity 2.
    eFeatureResponseEnded,
    // Activity 0; resubscription timer cancelled; the confirmation timer waits for the first NOTIFY.
    eFeatureResponseAwaitNotify,
    // Activity 2 first, then the subscription ended and not discovered.
    eFeatureResponseRefusedUnregistered,
    // The next SUBSCRIBE carries the answer's Min-Expires.
    eFeatureResponseLengthen,
    // The attempt failed: not discovered, ended, activity 4.
    eFeatureResponseAttemptError,
};

enum etFeatureResponseCondition : int32_t {
    eFeatureWhenAny,
    eFeatureWhenRegisteredExpiresPositive,
    eFeatureWhenRegisteredExpiresNotPositive,
    eFeatureWhenRegistered,
    eFeatureWhenNotRegistered,
};

struct FeatureResponseRow {
    int code; // 0: any code no row above names
    etFeatureResponseCondition when;
    etFeatureResponseAction action;
    // Whether the subscription base applies its own handling afterwards (423 and retries).
    bool baseContinues;
};

inline constexpr FeatureResponseRow kFeatureResponseRows[] = {
    {200, eFeatureWhenRegisteredExpiresPositive, eFeatureResponseDiscovered, false},
    {200, eFeatureWhenRegisteredExpiresNotPositive, eFeatureResponseEnded, false},
    {200, eFeatureWhenNotRegistered, eFeatureResponseEnded, false},
    {202, eFeatureWhenRegistered, eFeatureResponseAwaitNotify, false},
    {202, eFeatureWhenNotRegistered, eFeatureResponseRefusedUnregistered, false},
    {423, eFeatureWhenAny, eFeatureResponseLengthen, true},
    {0, eFeatureWhenAny, eFeatureResponseAttemptError, true},
};

constexpr bool FeatureResponseConditionHolds(etFeatureResponseCondition when, bool registered, int expires)
{
    switch (when) {
    case eFeatureWhenAny:
        return true;
    case eFeatureWhenRegisteredExpiresPositive:
        return registered && expires > 0;
    case eFeatureWhenRegisteredExpiresNotPositive:
        return registered && expires <= 0;
    case eFeatureWhenRegistered:
        return registered;
    case eFeatureWhenNotRegistered:
        return !registered;
    }
    return false;
}

constexpr const FeatureResponseRow& FeatureResponseRowFor(int code, bool registered, int expires)
{
    for (const FeatureResponseRow& row : kFeatureResponseRows) {
        bool named = false;
        for (const FeatureResponseRow& other : kFeatureResponseRows)
            named = named || (other.code != 0 && other.code == code);
        bool codeMatches = row.code == 0 ? !named : row.code == code;
        if (codeMatches && FeatureResponseConditionHolds(row.when, registered, expires))
            return row;
    }
    return kFeatureResponseRows[sizeof(kFeatureResponseRows) / sizeof(kFeatureResponseRows[0]) - 1];
}

} // namespace Control
