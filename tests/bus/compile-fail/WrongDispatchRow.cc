// Must not compile: a dispatch row whose class is no bus message class, and one whose handler takes
// another class than its row's. The test that builds this file expects both refusals.
#include "bus/MessageDispatch.h"

namespace {

class CNote : public Msg::CBaseMessage {
public:
    static constexpr int kType = 700;
    static constexpr Msg::etMessageCategory kMessageCategory = Msg::ctMEDIA;
};

class COtherNote : public Msg::CBaseMessage {
public:
    static constexpr int kType = 701;
    static constexpr Msg::etMessageCategory kMessageCategory = Msg::ctMEDIA;
};

// Has the constants but is not carried by the bus.
struct CNotAMessage {
    static constexpr int kType = 702;
    static constexpr Msg::etMessageCategory kMessageCategory = Msg::ctMEDIA;
};

class CListener {
public:
    void Note(CNote*) {}
    void Other(COtherNote&) {}
    void Stray(CNotAMessage*) {}
};

} // namespace

void DeliverToWrongRows(CListener& listener, Msg::CBaseMessage* message)
{
    Bus::CDispatch<CListener, Bus::On<CNotAMessage, &CListener::Stray>>::Deliver(listener, message, 30);
    Bus::CDispatch<CListener, Bus::On<CNote, &CListener::Other>>::Deliver(listener, message, 30);
}
