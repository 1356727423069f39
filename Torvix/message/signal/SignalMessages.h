#pragma once
// The internal signal events: what the SIP signalling adaptor learns from the line library,
// carried over the bus to the managers on the master signalling manager's thread. The classes
// are declared once, in SignalEvents.def, and expanded here.
//
// Every event is built, filled and handed on by one thread; the bus gives each receiver its own
// Clone, so an event object is never shared. A copy carries every field, and a session event's
// copy owns clones of the source's media connections.

#include <cstdint>

#include "core/Address.h"
#include "core/Array.h"
#include "core/DateTime.h"
#include "core/StringW.h"
#include "message/API.h"
#include "message/BaseMessages.h"
#include "message/signal/URLData.h"

namespace Utils {
class CBaseMediaConnection;
class CAudioConnection;
class CVideoConnection;
} // namespace Utils

namespace Msg {

// What kind of transport failure happened and on which kind of socket, as the adaptor reports
// them; receivers compare the numbers (a socket class of 1 is not a failure of the server link).
enum etNetworkErrorEventCategory : int32_t {};
enum etSocketClass : int32_t {};

// Text lists of the events, one string per entry.
typedef Utils::CArray<Utils::CStringW> CSignalTextList;
// Media connections of a session event; the event owns every object in the list.
typedef Utils::CArray<Utils::CBaseMediaConnection*> CSignalMediaConnections;

// Hand-written members of the few classes that have more than fields.
#define SIGNAL_NO_MEMBERS
#define SIGNAL_SESSION_MEMBERS                                                                     \
    /* Appends a Clone of the connection; the caller keeps its own. A null one is ignored. */     \
    void AddMediaConnection(const Utils::CBaseMediaConnection* connection);                        \
    /* Deletes every held connection and empties the list. */                                      \
    void ResetMediaConnections();                                                                  \
    /* Replaces the held connections with clones of the non-null ones of the list, in order. */    \
    void CopyMediaConnections(const CSignalMediaConnections& connections);                         \
    /* The first audio or video connection, still owned by the event; null when none. */          \
    Utils::CAudioConnection* GetAudioConnection() const;                                           \
    Utils::CVideoConnection* GetVideoConnection() const;
#define SIGNAL_FEATURE_SET_MEMBERS CFeatureSetDiscovered(int32_t signalingManagerIndex, bool featureSetFound);

// Each class: the constructor sets the header of the table and the field defaults; the copy
// constructor builds a default object and assigns; assignment copies the base part, then the
// own fields in order; Clone returns such a copy as the class itself.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    class cls : public base {                                                                      \
    public:                                                                                        \
        static constexpr int32_t kMessageType = typeId;                                            \
        static constexpr etMessageCategory kMessageCategory = category;                            \
        cls();                                                                                     \
        cls(const cls& other);                                                                     \
        ~cls() override;                                                                           \
        using base::operator=;                                                                     \
        assign cls& operator=(const cls& other);                                                   \
        cls* Clone() const override;                                                               \
        members
#define SIGNAL_FIELD(type, name, value) type name{value};
#define SIGNAL_EVENT_END(cls)                                                                      \
    }                                                                                              \
    ;
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

} // namespace Msg
