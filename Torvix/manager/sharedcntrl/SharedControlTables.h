#pragma once
// What shared control lets through in each direction, kept as data so that every rule has one home:
// which categories a peer's registration flags open, which local messages never go to the peer, and
// which of the peer's messages may reach the local bus.

#include <array>
#include <cstdint>

#include "core/StringW.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"

namespace Control::SharedControl {

// The logging category "SHRDCTRL".
inline constexpr int kLogCategory = 49;

// Resend and login queues hold at most this many texts; from the warning size on each add is logged.
inline constexpr int kQueueLimit = 1000;
inline constexpr int kQueueWarningSize = 100;

// A supports flag of the peer's registration request and the category it opens towards the peer.
struct ReflectionFlag {
    bool Msg::CRegisterApplicationRequest::*flag;
    Msg::etMessageCategory category;
};

// In the order the categories are appended; flags not listed here open nothing.
extern const std::array<ReflectionFlag, 14> kReflectionFlags;

// The categories an outbound session sends once the peer has answered its registration.
extern const std::array<Msg::etMessageCategory, 10> kRegisteredCategories;

// Buttons whose presses stay local: they only move the local screen.
extern const std::array<int, 5> kLocalOnlyButtons;

// Local messages never reflected: settings reads and writes, configuration and capability updates.
extern const std::array<int32_t, 4> kUnreflectedTypes;

// False for a button press that stays local; true for every other message and for null.
bool ReflectMsgFilter(const Msg::CBaseMessage* message);

// The bus categories the manager listens to, in the order it subscribes them.
extern const std::array<Msg::etMessageCategory, 9> kListenedCategories;

// Requests that wait in the login queue until the peer has registered: the feature list, the call
// list and the message-waiting state that a client asks for first.
extern const std::array<int32_t, 3> kLoginQueueTypes;

// The manager's states.
enum etManagerState { eManagerCreated = 0, eManagerWaiting = 2, eManagerActive = 3, eManagerEnding = 4 };

// What the manager does with a local message that is not one of its own registration, signal or
// shared-control events.
enum etGenericAction {
    eActionDrop,
    eActionQueue,   // serialised into the login queue
    eActionReflect, // serialised and offered to every session
    eActionRefuse,  // a request answered "Not registered"
};
etGenericAction GenericPathAction(int state, const Msg::CBaseMessage& message);

// Whether a message of this type and category from the paired device may be posted on the local
// bus. Only what a paired device exchanges passes; configuration writes, shutdown, restart, audio-file
// playback and every other type are refused.
bool IsAllowedFromPeer(int32_t type, Msg::etMessageCategory category);

// The name of the root element of a serialised message; empty when the text holds no tag.
Utils::CStringW GetRootElementName(const Utils::CStringW& text);

} // namespace Control::SharedControl
