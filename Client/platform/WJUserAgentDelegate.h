#pragma once
// The interface's delegate of the user agent: every callback posts exactly one notification on the
// notification centre, synchronously, and does nothing else; the six call callbacks that show the
// far party first have its name looked up in the address book. Which notification, object and user
// information each callback gives is declared in DelegateNotifications.def.

#include <string>

#include "Client/platform/NotificationCenter.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/UserAgentDelegate.h"

namespace Client {

// The user-information keys.
inline constexpr const char* kWJLocalizedErrorDescriptionKey = "kWJLocalizedErrorDescriptionKey";
inline constexpr const char* kWJCallIdKey = "kWJCallIdKey";
inline constexpr const char* kUserLogiFailReason = "kUserLogiFailReason";

// What the delegate needs of a call: its id and the lookup of the far party's name.
class ICallPartyAccess {
public:
    virtual ~ICallPartyAccess() = default;
    // -1 for no call.
    virtual int callId(const WJCallRef& call) const = 0;
    virtual void localizeRemoteAddress(const WJCallRef& call) = 0;
};

enum class NoteObject { Nil, Agent, Call, Device, Account, Self, Text };

struct NoteRow {
    UserAgentDelegate::Callback callback;
    NoteObject object;
    const char* key1;
    const char* key2;
    bool localize;
};

// Null for a callback that posts nothing.
const NoteRow* noteRow(UserAgentDelegate::Callback callback);

#define UA_NARGS_(a, b, c, N, ...) N
#define UA_NARGS(...) UA_NARGS_(__VA_ARGS__ __VA_OPT__(, ) 3, 2, 1, 0)
#define UA_CAT_(a, b) a##b
#define UA_CAT(a, b) UA_CAT_(a, b)
#define UA_PARAMS0()
#define UA_PARAMS1(a) a p0
#define UA_PARAMS2(a, b) a p0, b p1
#define UA_PARAMS3(a, b, c) a p0, b p1, c p2
#define UA_PARAMS(...) UA_CAT(UA_PARAMS, UA_NARGS(__VA_ARGS__))(__VA_ARGS__)
#define UA_PASS0()
#define UA_PASS1(a) , p0
#define UA_PASS2(a, b) , p0, p1
#define UA_PASS3(a, b, c) , p0, p1, p2
#define UA_PASS(...) UA_CAT(UA_PASS, UA_NARGS(__VA_ARGS__))(__VA_ARGS__)

class WJUserAgentDelegate final : public UserAgentDelegate {
public:
    // Both are kept by reference and must outlive the delegate.
    WJUserAgentDelegate(NotificationCenter& center, ICallPartyAccess& calls) : m_Center(center), m_Calls(calls) {}

#define UA_CALLBACK(name, selector, notification, args)                                                        \
    void name(UA_PARAMS args) override;
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK

    bool respondsTo(Callback callback) const override { return noteRow(callback) != nullptr; }

private:
    template <class... A>
    void Deliver(Callback callback, const A&... args);

    NotificationCenter& m_Center;
    ICallPartyAccess& m_Calls;
};

} // namespace Client
