#include "message/signal/SignalMessages.h"

#include "core/media/MediaConnection.h"

namespace Msg {

namespace {

// How one field is copied: by value, except media connections, which are cloned so that the
// copy never shares a connection object with its source.
template <class T>
void CopySignalField(T& target, const T& source)
{
    target = source;
}

void ReleaseConnections(CSignalMediaConnections& connections)
{
    Utils::CSyncAutoLock guard(connections.Lock());
    for (unsigned int i = 0; i < connections.GetSize(); ++i)
        delete connections[i];
    connections.RemoveAll();
}

void CopySignalField(CSignalMediaConnections& target, const CSignalMediaConnections& source)
{
    if (&target == &source)
        return;
    ReleaseConnections(target);
    Utils::CSyncAutoLock guard(source.Lock());
    for (unsigned int i = 0; i < source.GetSize(); ++i) {
        const Utils::CBaseMediaConnection* connection = source[i];
        if (connection != nullptr)
            target.Add(connection->Clone());
    }
}

// What the destructor does with a field beyond destroying it: only owned connections need it.
template <class T>
void ReleaseSignalField(T&)
{
}

void ReleaseSignalField(CSignalMediaConnections& connections)
{
    ReleaseConnections(connections);
}

Utils::CBaseMediaConnection* FirstOfType(const CSignalMediaConnections& connections, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(connections.Lock());
    for (unsigned int i = 0; i < connections.GetSize(); ++i) {
        Utils::CBaseMediaConnection* connection = connections[i];
        if (connection != nullptr && connection->MediaType() == type)
            return connection;
    }
    return nullptr;
}

} // namespace

// Constructors, copy constructors, Clone and assignment.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    cls::cls()                                                                                     \
    {                                                                                              \
        messageType = typeId;                                                                      \
        messageCategory = category;                                                                \
        messageName = name;                                                                        \
    }                                                                                              \
    cls::cls(const cls& other) : cls() { cls::operator=(other); }                                  \
    cls* cls::Clone() const { return new cls(*this); }                                             \
    cls& cls::operator=(const cls& other)                                                          \
    {                                                                                              \
        if (this == &other)                                                                        \
            return *this;                                                                          \
        base::operator=(static_cast<const base&>(other));
#define SIGNAL_FIELD(type, name, value) CopySignalField(name, other.name);
#define SIGNAL_EVENT_END(cls)                                                                      \
    return *this;                                                                                  \
    }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// Destructors.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members) cls::~cls() {
#define SIGNAL_FIELD(type, name, value) ReleaseSignalField(name);
#define SIGNAL_EVENT_END(cls) }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// ---------------------------------------------------------------------------------------------

void CSignalSessionEvent::AddMediaConnection(const Utils::CBaseMediaConnection* connection)
{
    if (connection != nullptr)
        mediaConnections.Add(connection->Clone());
}

void CSignalSessionEvent::ResetMediaConnections()
{
    ReleaseConnections(mediaConnections);
}

void CSignalSessionEvent::CopyMediaConnections(const CSignalMediaConnections& connections)
{
    CopySignalField(mediaConnections, connections);
}

Utils::CAudioConnection* CSignalSessionEvent::GetAudioConnection() const
{
    return dynamic_cast<Utils::CAudioConnection*>(FirstOfType(mediaConnections, Utils::MEDIA_TYPE_AUDIO));
}

Utils::CVideoConnection* CSignalSessionEvent::GetVideoConnection() const
{
    return dynamic_cast<Utils::CVideoConnection*>(FirstOfType(mediaConnections, Utils::MEDIA_TYPE_VIDEO));
}

CFeatureSetDiscovered::CFeatureSetDiscovered(int32_t index, bool found) : CFeatureSetDiscovered()
{
    featureSetFound = found;
    signalingManagerIndex = index;
}

} // namespace Msg
