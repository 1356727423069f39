#pragma once
// What the typed notifications (Notifications.h, made from Notifications.decl) stand on: the types
// their payloads name, the packing of a payload into a notification and back, and observe<N>, the
// one way to hear a notification by its row. A payload's entries are optional: an entry that is
// missing or was posted with another type reads as empty.

#include <any>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Client/platform/NotificationCenter.h"
#include "useragent/UserAgentTypes.h"

namespace Client {

// The payloads' types from the layers above this one; an entry holds a pointer to them or a
// shared reference, so a declaration is enough.
class ABAddressBook;
class ABPerson;
using ABPersonRef = std::shared_ptr<ABPerson>;
class RegistrationState;
class StateMachine;
class SleepDelay;
namespace View {
class IMenu;
}

namespace NoteDetail {

template <class T>
void Put(std::any& slot, const std::optional<T>& value)
{
    if (value)
        slot = *value;
}

template <class T>
void Put(UserInfo& info, const char* key, const std::optional<T>& value)
{
    if (value)
        info[key] = *value;
}

template <class T>
void Take(std::optional<T>& into, const std::any& slot)
{
    if (const T* value = std::any_cast<T>(&slot))
        into = *value;
    // A flag given as a number is its truth, as a boolean argument arrives from some posters.
    if constexpr (std::is_same_v<T, bool>)
        if (const int* number = std::any_cast<int>(&slot))
            into = *number != 0;
}

template <class T>
void Take(std::optional<T>& into, const UserInfo& info, const char* key)
{
    if (auto it = info.find(key); it != info.end())
        Take(into, it->second);
}

} // namespace NoteDetail

// A row of the table: its name, its payload, its post and the reading of a notification.
template <class N>
concept NotificationRow = requires(const Notification& n) {
    { N::name } -> std::convertible_to<const char*>;
    typename N::Payload;
    { N::read(n) } -> std::same_as<typename N::Payload>;
};

// The handler takes the row's payload, or nothing.
template <NotificationRow N, class F>
ObserverToken observe(NotificationCenter& center, F handler)
{
    static_assert(std::is_invocable_v<F&, const typename N::Payload&> || std::is_invocable_v<F&>,
                  "the handler must take this notification's payload (const N::Payload&) or nothing");
    NotificationCenter::Handler h;
    if constexpr (std::is_invocable_v<F&, const typename N::Payload&>)
        h = [f = std::move(handler)](const Notification& n) mutable { f(N::read(n)); };
    else
        h = [f = std::move(handler)](const Notification&) mutable { f(); };
    return ObserverToken(center, center.addObserver(N::name, std::move(h)));
}

// The call that a payload's object is; none for a notification whose object is no call.
template <class P>
WJCallRef callOf(const P& payload)
{
    if constexpr (requires { { payload.object } -> std::same_as<const std::optional<WJCallRef>&>; })
        return payload.object.value_or(WJCallRef());
    else
        return WJCallRef();
}

// Several rows, one handler (taking nothing, or each row's payload: a generic lambda).
template <NotificationRow... N, class F>
void observeEach(NotificationCenter& center, std::vector<ObserverToken>& into, const F& handler)
{
    (into.push_back(observe<N>(center, handler)), ...);
}

} // namespace Client
