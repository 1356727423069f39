#pragma once
// Line events: the typed records that a payload parses into, and the ready-made handler that
// maps each event name to one operation whose default refuses requests with 488.

#include "external/nqsip/Source/Appl/Common/AppEvents.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "external/nqsip/Source/Utilities/OrvuUtilities.h"

// Base of the line events: the head pairs every payload but the registration ones begins with.
class CLMEvent : public CAppEvent {
public:
    // 1 when the payload is a well-formed pair list; 0 leaves the members as constructed.
    int Parse(char* payload) override;
    virtual int ExtractParams(CNVPairs&) { return 1; }
    // -1 for a blank key or an absent one; otherwise the decimal value (non-numeric reads 0).
    static int ExtractIntParam(CNVPairs& pairs, const char* key);

    NQSIP::CStr lineSetName;
    int lineNumber = 0;
};

#define NQ_EVENT_BEGIN(cls, id, name)                                                                        \
    class cls : public CLMEvent {                                                                            \
    public:                                                                                                  \
        static constexpr int kClassId = id;                                                                  \
        static constexpr const char* kEventName = name;                                                      \
        cls();                                                                                               \
        ~cls() override = default;                                                                           \
        int ExtractParams(CNVPairs& pairs) override;
#define NQ_TEXT(member, key) NQSIP::CStr member;
#define NQ_INT(member, key) int member = 0;
#define NQ_INT_INIT(member, key, start) int member = start;
#define NQ_FLAG(member, key, value) bool member = false;
#define NQ_HISTORY(member, key) NQSIP::CStr member;
#define NQ_EVENT_END(cls)                                                                                    \
    }                                                                                                        \
    ;
#include "external/nqsip/Source/Appl/Common/LineEvents.def"
#undef NQ_EVENT_BEGIN
#undef NQ_TEXT
#undef NQ_INT
#undef NQ_INT_INIT
#undef NQ_FLAG
#undef NQ_HISTORY
#undef NQ_EVENT_END

class CLineAppEventHandler : public CAppEventHandler {
public:
    int ProcessEvent(char* eventName, int eventType, char* data, int dataLength) override;
    ~CLineAppEventHandler() override = default;

#define NQ_LINE_OP(name, op, fallback) virtual int op(char* eventName, int eventType, char* data, int dataLength);
#include "external/nqsip/Source/Appl/Common/LineEventOps.def"
#undef NQ_LINE_OP

protected:
    // The refusing defaults' answer to a request nobody handled: 488 on the event's line.
    virtual void DenyRequest(const char* lineSetName, int lineNumber);

private:
    template <class Event>
    int Refuse(char* data);
    template <class Event>
    int ParseOnly(char* data);
};
