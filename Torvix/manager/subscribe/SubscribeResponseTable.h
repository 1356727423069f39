#pragma once
// What the subscription base does after an owner has handled a SUBSCRIBE response, by its SIP
// status code. Every code absent from the table leaves things as they are.

#include <cstdint>

namespace Control {

enum etSubscribeResponseAction : int32_t {
    eSubscribeResponseNoAction = 0,
    // 423: take a longer duration and subscribe again at once.
    eSubscribeResponseLengthenDuration = 1,
    // A failure that may pass: try again after the resubscription delay.
    eSubscribeResponseRetryLater = 2,
};

struct SubscribeResponseRow {
    int code;
    etSubscribeResponseAction action;
};

inline constexpr SubscribeResponseRow kSubscribeResponseRows[] = {
    {423, eSubscribeResponseLengthenDuration},
    {408, eSubscribeResponseRetryLater},
    {480, eSubscribeResponseRetryLater},
    {481, eSubscribeResponseRetryLater},
    {482, eSubscribeResponseRetryLater},
    {483, eSubscribeResponseRetryLater},
    {500, eSubscribeResponseRetryLater},
    {503, eSubscribeResponseRetryLater},
    {504, eSubscribeResponseRetryLater},
};

constexpr etSubscribeResponseAction SubscribeResponseAction(int code)
{
    for (const SubscribeResponseRow& row : kSubscribeResponseRows)
        if (row.code == code)
            return row.action;
    return eSubscribeResponseNoAction;
}

// The longest subscription duration the base stores after a 423, in seconds (one year).
inline constexpr int kMaxSubscriptionDuration = 31536000;

// The duration to subscribe with after a 423: the answer's Min-Expires, or without one twice the
// current duration. Min-Expires comes from the far end: both are held to the same bound.
constexpr int LengthenedDuration(int64_t minExpires, int current)
{
    int64_t duration = minExpires >= 1 ? minExpires : 2 * static_cast<int64_t>(current);
    if (duration > kMaxSubscriptionDuration)
        duration = kMaxSubscriptionDuration;
    return static_cast<int>(duration);
}

} // namespace Control
