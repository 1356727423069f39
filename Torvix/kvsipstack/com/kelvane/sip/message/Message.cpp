/*
 * Holds the data side of a SIP message: its allocation, start line, header lists, bodies, dialog
 * ids and wire form, and the counted handles around it. Strings, headers and bodies are allocated
 * in the message's own store, so clearing or freeing the store takes them all, and the members
 * pointing into it have to be reset or converted along with it. Headers are made by type through
 * switches generated from the header table, and the copy and replace calls build on those. A
 * message has one body pointer; adding a second body turns it into a multipart that holds both.
 * Handles take and release references, and make a message on first use when they have none.
 */
#include "com/kelvane/sip/message/Message.h"

#include <cstring>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/message/Bodies.h"
#include "com/kelvane/sip/message/MIMEContent.h"

#include "com/kelvane/sip/sdp/SessionDescription.h"

namespace com::kelvane::sip {

std::atomic<int> _Message::mObjectCount{0};

// ---- creation and release

_Message* _Message::Create(long aBufferSize, long aSlotCount) {
    // A negative size makes DEFAULT_SIZE the total for the object, its slots, 64 bytes and the
    // buffer. If the fixed part came to 6000 bytes, the buffer would get 20480 - 6000 = 14480.
    // With so many slots that nothing is left, the buffer starts at 0.
    if (aBufferSize < 0) {
        long fixed = (long)sizeof(_Message) + aSlotCount * (long)sizeof(RStoreItem) + 64;
        aBufferSize = DEFAULT_SIZE - fixed;
        if (aBufferSize < 0) aBufferSize = 0;
    }
    void* p = RStore::operator new(sizeof(_Message), aBufferSize, aSlotCount);
    if (!p) return nullptr;
    // The global placement form is spelled out because RStore declares its own operator new, which
    // would hide it. The buffer size and slot count must be the ones the block was allocated with.
    return ::new (p) _Message(aBufferSize, GROWTH_STEP, aSlotCount);
}

_Message::_Message(long aBufferSize, long aStep, long aSlotCount)
    : RStore(aBufferSize, aStep, aSlotCount), m_requestURI(static_cast<RStoreBase*>(this)) {
    int count = ++mObjectCount;
    if (logWanted(2)) logFormat(2, "_Message::constructor", "count=%d, this=%p", count, (void*)this);
    // The header map is shared by all messages and built when a message is constructed while there
    // is none yet.
    if (!Header::sMap.load(std::memory_order_acquire)) Header::createMap();
}

void _Message::Free() {
    // Counted down by the release that frees the message: two threads letting go at
    // once cannot both miss it.
    if (releaseReference()) {
        // The message is already gone here, so only the static counter and the local copy may be
        // used, and the trace names no address.
        int count = --mObjectCount;
        if (logWanted(2)) logFormat(2, "_Message::Free", "count=%d", count);
    }
}

// Returns the message to an empty state for reuse. The store goes first, which leaves the reason,
// method text, body and cached ids pointing at released space, so each is reset here. A new member
// that points into the store needs its own line.
void _Message::Clear() {
    RStore::Clear();
    m_request = 0;
    m_version = 2;
    m_statusCode = 0;
    m_statusKind = SC_NONE;
    m_reason = nullptr;
    m_method = Method::UNKNOWN;
    m_methodText = nullptr;
    m_unreadable = nullptr;
    m_requestURI.Clear();
    m_requestURI.getArray().Reset();  // its array was in the store just cleared
    m_dialogId[0] = FastHash();
    m_dialogId[1] = FastHash();
    m_body = nullptr;
    m_media.Clear();
    m_parser.Init(nullptr, 0, 0);
    m_partCollector = nullptr;
    m_bodyDepth = 0;
    m_contentLength = 0;
    m_folded = false;
}

// The copy shares nothing with the source: texts, body and headers are allocated again in the new
// store. Returns null only when the new block cannot be had.
_Message* _Message::clone() {
    // Room for all this message holds, and growth beyond it as the parser has: a copy of a
    // large message in a block of the default size kept its body and lost the headers after it.
    _Message* c = Create(getLength() > 0 ? getLength() + 1024 : -1, SLOT_COUNT);
    if (!c) return nullptr;
    c->setNoGrow(false);
    c->m_requestURI.Copy(m_requestURI);
    c->m_reason = c->AllocateString(m_reason.c_str());
    c->m_method = m_method;
    if (m_methodText.c_str()) c->m_methodText = c->AllocateString(m_methodText.c_str());
    if (m_unreadable.c_str()) c->m_unreadable = c->AllocateString(m_unreadable.c_str());
    c->m_statusKind = m_statusKind;
    c->m_statusCode = m_statusCode;
    c->m_version = m_version;
    c->m_request = m_request;
    // The cached ids lie in this message's store: the copy computes its own.
    c->copyContent(this);
    // Index -1 copies every header of a type. The loop relies on header types being numbered from
    // 1 with EXTENSION last; a type numbered after it would be left out of clones.
    for (long t = 1; t <= Header::EXTENSION; ++t) c->copyHeader(this, (Header::Type)t, -1);
    return c;
}

// ---- start line

void _Message::setMethod(Method aMethod) {
    m_method = aMethod;
    m_methodText = nullptr;
    m_request = 1;
}

int _Message::setExtensionMethod(char const* aName) {
    char const* t = AllocateString(aName);
    // On a failed allocation the earlier method stays as it was.
    if (!t) return 0;
    m_method = Method::UNKNOWN;
    m_methodText = t;
    m_request = 1;
    return 1;
}

string8 _Message::getMethodName() const {
    if (m_method == Method::UNKNOWN && m_methodText.c_str()) return string8(m_methodText);
    return string8(m_method.toString());
}

// Copies the URI into the message's own; null leaves the present one alone and gives 0. The
// request flag is not touched, setMethod and setExtensionMethod set it.
int _Message::setRequestURI(URI const* aURI) {
    if (!aURI) return 0;
    return m_requestURI.Copy(*aURI);
}

// A nonzero code is what makes isResponse true, and the code must fit 16 bits. The request flag is
// cleared by setReasonPhrase.
int _Message::setStatusCode(long aCode, string8 aReason) {
    m_statusCode = (int16_t)aCode;
    return setReasonPhrase(aReason);
}

int _Message::setReasonPhrase(char const* aReason) {
    m_reason = AllocateString(aReason);
    m_request = 0;
    // A null reason counts as success and leaves no phrase; 0 means a given text could not be
    // stored.
    return aReason == nullptr || m_reason.c_str() != nullptr;
}

// ---- headers

Header* _Message::getHeader(Header::Type aType, long aIndex) const {
    if (aIndex < 0) aIndex = 0;
    return Item(aType, aIndex);
}

int _Message::removeHeader(Header::Type aType, long aIndex) { return RemoveItem(aType, aIndex); }

// For headers that may occur once: a second create call hands back the first header with its
// present values, so a caller that fills it overwrites them.
template <class T>
T* _Message::createFirstOnly(Header::Type aType) {
    Header* h = getHeader(aType, 0);
    if (h) return static_cast<T*>(h);
    return AllocateItem<T>(aType);
}

// Call-ID and CSeq exist once: their creators return the existing header.
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs)                          \
    Class* _Message::create##Class() {                                                    \
        if (Header::Enum == Header::CALL_ID || Header::Enum == Header::CSEQ)              \
            return createFirstOnly<Class>(Header::Enum);                                  \
        return AllocateItem<Class>(Header::Enum);                                         \
    }
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER

UserAgentHeader* _Message::createUserAgentHeader(char const* aProduct) {
    UserAgentHeader* h = createUserAgentHeader();
    if (h && aProduct) h->setProduct(aProduct);
    return h;
}

Header* _Message::createHeader(Header::Type aType) {
    switch (aType) {
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) \
    case Header::Enum: return create##Class();
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
        // Extension headers are not in the table and end here with null; they need
        // createExtensionHeader, which is why the copy calls below choose between the two.
        default: return nullptr;
    }
}

// The header lives in the store but is in no list, so getHeader and getHeaderCount do not see it.
// A Call-ID or CSeq is also made anew here, with no look at an existing one.
Header* _Message::newDetachedHeader(Header::Type aType) {
    switch (aType) {
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs)   \
    case Header::Enum: {                                          \
        void* p = Allocate((long)sizeof(Class));                  \
        return p ? ::new (p) Class(this) : nullptr;               \
    }
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
        case Header::EXTENSION: {
            void* p = Allocate((long)sizeof(ExtensionHeader));
            return p ? ::new (p) ExtensionHeader(this) : nullptr;
        }
        default: return nullptr;
    }
}

// Without a collector this is plain createHeader. With one, the header is made detached and
// entered in the collector, so that a part's headers do not mix with the message's own.
Header* _Message::createListHeader(Header::Type aType) {
    if (!m_partCollector) return createHeader(aType);
    Header* h = newDetachedHeader(aType);
    if (!h || !m_partCollector->Allocate(this, h)) return nullptr;
    return h;
}

ExtensionHeader* _Message::createExtensionHeader(char const* aName) {
    ExtensionHeader* h = AllocateItem<ExtensionHeader>(Header::EXTENSION);
    if (h && aName) h->setName(aName);
    return h;
}

// The index counts only headers of the wanted name. With x-a, x-b, x-a stored, index 1 for x-a
// passes the first match, skips x-b and returns the third header.
ExtensionHeader* _Message::getExtensionHeader(char const* aName, long aIndex) const {
    if (!aName || aIndex < 0) return nullptr;
    FastHashBuffer key;
    key.setTextNoCase(aName);
    long seen = 0;
    for (long i = 0; i < ItemInstanceCount(Header::EXTENSION); ++i) {
        ExtensionHeader* h = static_cast<ExtensionHeader*>(Item(Header::EXTENSION, i));
        char const* n = h ? (char const*)h->getName() : nullptr;
        // The order of the tests matters: seen is advanced only when the name matches.
        if (n && std::strcmp(n, key.getText()) == 0 && seen++ == aIndex) return h;
    }
    return nullptr;
}

int _Message::removeExtensionHeader(char const* aName) {
    if (!aName) return 0;
    FastHashBuffer key;
    key.setTextNoCase(aName);
    int removed = 0;
    // Runs from the last header to the first, so that a removal does not shift the ones still to
    // be visited.
    for (long i = ItemInstanceCount(Header::EXTENSION) - 1; i >= 0; --i) {
        ExtensionHeader* h = static_cast<ExtensionHeader*>(Item(Header::EXTENSION, i));
        char const* n = h ? (char const*)h->getName() : nullptr;
        if (n && std::strcmp(n, key.getText()) == 0) {
            RemoveItem(Header::EXTENSION, i);
            removed = 1;
        }
    }
    return removed;
}

Header* _Message::copyInto(Header* aDest, Header* aSource) {
    // A failed creation passes straight through as null, so callers need not test the new header
    // first.
    if (!aDest) return nullptr;
    if (aSource->getType() == Header::EXTENSION) {
        ExtensionHeader* d = static_cast<ExtensionHeader*>(aDest);
        d->Copy(aSource);
    } else {
        aDest->Copy(aSource);
    }
    return aDest;
}

// Adds copies of the source's headers to those already here; an index of 0 or more takes one, a
// negative index all. Returns the last copy made, or null when nothing was copied. For Call-ID and
// CSeq the existing header is overwritten, as their creators return it.
Header* _Message::copyHeader(_Message* aSource, Header::Type aType, long aIndex) {
    if (!aSource) return nullptr;
    auto make = [&](Header::Type t) -> Header* {
        return t == Header::EXTENSION ? static_cast<Header*>(createExtensionHeader(nullptr)) : createHeader(t);
    };
    if (aIndex >= 0) {
        Header* src = aSource->Item(aType, aIndex);
        if (!src) return nullptr;
        return copyInto(make(aType), src);
    }
    Header* last = nullptr;
    for (long i = 0; i < aSource->ItemInstanceCount(aType); ++i) {
        Header* src = aSource->Item(aType, i);
        if (!src) continue;
        Header* made = make(aType);
        if (!made) {
            logFormat(0, "_Message::copyHeader", "Cannot clone header type %d", (int)aType);
            // One header that cannot be made is logged and passed over; the rest are still copied.
            continue;
        }
        last = copyInto(made, src);
    }
    return last;
}

// Copies by position over the headers already here and creates one where the position is empty.
// Surplus headers stay: with three Via here and two in the source, the first two are overwritten
// and the third is kept.
Header* _Message::replaceHeader(_Message* aSource, Header::Type aType, long aIndex) {
    if (!aSource) return nullptr;
    auto destAt = [&](long i) -> Header* {
        Header* d = Item(aType, i);
        if (d) return d;
        return aType == Header::EXTENSION ? static_cast<Header*>(createExtensionHeader(nullptr)) : createHeader(aType);
    };
    if (aIndex >= 0) {
        Header* src = aSource->Item(aType, aIndex);
        if (!src) return nullptr;
        return copyInto(destAt(aIndex), src);
    }
    Header* last = nullptr;
    for (long i = 0; i < aSource->ItemInstanceCount(aType); ++i) {
        Header* src = aSource->Item(aType, i);
        if (!src) continue;
        Header* d = destAt(i);
        if (!d) {
            logFormat(0, "_Message::copyHeader", "Cannot clone header type %d", (int)aType);
            continue;
        }
        last = copyInto(d, src);
    }
    return last;
}

// ---- bodies

void _Message::setContentLength(long aLength) {
    m_contentLength = (int32_t)aLength;
    if (m_body.getPtr()) m_body->setContentLength(aLength);
}

namespace {
// Finds a body whether it stands alone or is a part of a multipart. The casts rest on the content
// type alone, so the caller must pair T with the type that class carries.
template <class T>
T* findBody(Content* aBody, ContentType::Type aType) {
    if (!aBody) return nullptr;
    if (aBody->getContentType() == aType) return static_cast<T*>(aBody);
    if (aBody->getContentType() == ContentType::MIXED)
        return static_cast<T*>(static_cast<MIMEContent*>(aBody)->getSubContent(aType, 0));
    return nullptr;
}
} // namespace

SessionDescription* _Message::getSessionDescription() const {
    return findBody<SessionDescription>(m_body.getPtr(), ContentType::SDP);
}
QSIGContent* _Message::getQSIGContent() const { return findBody<QSIGContent>(m_body.getPtr(), ContentType::QSIG); }
SipFragContent* _Message::getSipFragContent() const {
    return findBody<SipFragContent>(m_body.getPtr(), ContentType::SIPFRAG);
}
UnknownContent* _Message::getUnknownContent() const {
    return findBody<UnknownContent>(m_body.getPtr(), ContentType::UNKNOWN);
}

// Asked for MIXED on a multipart message, this looks among the parts; getMIMEContent returns the
// multipart itself.
Content* _Message::getOtherContent(ContentType aType) const {
    Content* b = m_body.getPtr();
    if (!b) return nullptr;
    if (b->getContentType() == ContentType::MIXED) return static_cast<MIMEContent*>(b)->getSubContent(aType, 0);
    return b->getContentType() == aType ? b : nullptr;
}

MIMEContent* _Message::getMIMEContent() const {
    Content* b = m_body.getPtr();
    return (b && b->getContentType() == ContentType::MIXED) ? static_cast<MIMEContent*>(b) : nullptr;
}

// Matches only when the summary is the whole body; unlike findBody it does not look inside a
// multipart.
SipMsgSummaryContent* _Message::getSipMsgSummaryContent() const {
    Content* b = m_body.getPtr();
    return (b && b->getContentType() == ContentType::SIMPLE_MESSAGE_SUMMARY) ? static_cast<SipMsgSummaryContent*>(b)
                                                                              : nullptr;
}

// Like the other create calls below, makes the body and attaches it through addContent, so a body
// already present is kept and both end up in a multipart. Null means it could not be made or
// attached.
SessionDescription* _Message::createSessionDescription() {
    SessionDescription* s = SessionDescription::Create(this);
    if (s && !addContent(s)) return nullptr;
    return s;
}

SipFragContent* _Message::createSipFragContent() {
    SipFragContent* c = SipFragContent::Create(this);
    if (c && !addContent(c)) return nullptr;
    return c;
}

SipFragContent* _Message::createSipFragContent(long aCode, char const* aReason) {
    SipFragContent* c = SipFragContent::Create(this, aCode, aReason);
    if (c && !addContent(c)) return nullptr;
    return c;
}

QSIGContent* _Message::createQSIGContent(long aLength, void const* aData) {
    QSIGContent* c = QSIGContent::Create(this, aLength, aData);
    if (c && !addContent(c)) return nullptr;
    return c;
}

UnknownContent* _Message::createUnknownContent(char const* aType, long aLength, void const* aData) {
    UnknownContent* c = UnknownContent::Create(this, aType, aLength, aData);
    if (c && !addContent(c)) return nullptr;
    return c;
}

// A message has one top multipart: a second call only updates its secure flag. A single body
// already present becomes the first part of the new multipart, through addContent.
MIMEContent* _Message::createMIMEContent(int aSecure) {
    MIMEContent* m = getMIMEContent();
    if (m) {
        m->setIsSecure(aSecure);
        return m;
    }
    m = MIMEContent::Create(this);
    if (!m) return nullptr;
    m->setIsSecure(aSecure);
    if (!addContent(m)) return nullptr;
    return m;
}

// Four cases: no body yet, the new one becomes the body; the body is a multipart, the new one is
// added as a part, even if itself multipart; the new one is a multipart, it takes the old body as
// a part; neither is, a multipart is made for both. An SDP followed by a QSIG body gives a
// multipart with SDP first.
int _Message::addContent(Content* aContent) {
    Content* cur = m_body.getPtr();
    if (!cur) {
        m_body = aContent;
        return aContent ? 1 : 0;
    }
    if (!aContent) return 0;
    if (cur->getContentType() == ContentType::MIXED)
        return static_cast<MIMEContent*>(cur)->addSubContent(aContent);
    if (aContent->getContentType() == ContentType::MIXED) {
        m_body = aContent;
        return static_cast<MIMEContent*>(aContent)->addSubContent(cur);
    }
    // Must be empty before createMIMEContent, which attaches through addContent. With the old body
    // still in place, that inner call would add it as a part, and the last line would add it a
    // second time.
    m_body = nullptr;
    MIMEContent* m = createMIMEContent(0);
    if (!m) return 0;
    return m->addSubContent(cur) && m->addSubContent(aContent);
}

// Replaces this message's body outright, without merging. A null source, or one with no body,
// leaves this message with none.
Content* _Message::copyContent(_Message* aSource) {
    Content* src = aSource ? aSource->getContent() : nullptr;
    m_body = src ? src->CopyTo(this) : nullptr;
    return m_body.getPtr();
}

// Only makes the body; attaching it is left to the caller. No description, or a type without its
// own case, gives UnknownContent, so the data can still be kept.
Content* _Message::createBody(Media const* aMedia, char const* aBoundary, long aLength) {
    ContentType sub = aMedia ? aMedia->getContentType() : ContentType(ContentType::UNKNOWN);
    Content* body = nullptr;
    switch ((ContentType::Type)sub) {
        case ContentType::SDP: body = AllocateContent<SessionDescription>(); break;
        case ContentType::SIMPLE_MESSAGE_SUMMARY: body = AllocateContent<SipMsgSummaryContent>(); break;
        case ContentType::MIXED: {
            // Depth is counted by enterBody and leaveBody. At depth 8 another multipart is
            // refused, which bounds the nesting that received text can cause; other body types are
            // still made.
            if (m_bodyDepth >= MAX_BODY_DEPTH) {
                logMessage(0, "_Message::createBody", "multipart bodies nested too deep");
                return nullptr;
            }
            MIMEContent* m = AllocateContent<MIMEContent>();
            if (m && aBoundary) m->setBoundary(aBoundary);
            body = m;
            break;
        }
        case ContentType::SIPFRAG: body = AllocateContent<SipFragContent>(); break;
        case ContentType::QSIG: body = AllocateContent<QSIGContent>(); break;
        default:
            body = AllocateContent<UnknownContent>();
            if (!body) {
                logFormat(0, "_Message::Build", "Can't allocate space for unknown content body length=%d", (int)aLength);
                return nullptr;
            }
            break;
    }
    if (!body) return nullptr;
    body->setContentLength(aLength);
    // The type, subtype and charset as read, names outside the tables included.
    if (aMedia) body->copyMedia(*aMedia, this);
    return body;
}

// ---- dialog identifier

string8 _Message::getDialogId(int aSide) {
    FastHash& cache = m_dialogId[aSide ? 1 : 0];
    // Once computed, the id is returned without reading the headers again, so a tag changed later
    // does not show in it. Failures are not cached, and a later call tries again.
    if (cache.getString()) return string8(cache.getString());
    CallIdHeader* callId = getCallIdHeader();
    ToHeader* to = getToHeader();
    FromHeader* from = getFromHeader();
    if (!to) {
        logMessage(0, "Can't compute Dialog Id", "To Header");
        return string8();
    }
    if (!callId) {
        logMessage(0, "Can't compute Dialog Id", "CallId Header");
        return string8();
    }
    char const* first;
    char const* second;
    if (aSide) {
        first = to->getTag();
        second = from ? (char const*)from->getTag() : nullptr;
        // Side 1 requires the To tag, and a missing From tag is left out. Side 0 is content with
        // either tag, so an id can be formed before the To tag exists.
        if (!first) {
            logMessage(0, "Can't compute Dialog Id", "Local Tag missing");
            return string8();
        }
    } else {
        first = from ? (char const*)from->getTag() : nullptr;
        second = to->getTag();
        if (!first && !second) {
            logMessage(0, "Can't compute Dialog Id", "Remote Tag missing");
            return string8();
        }
    }
    char const* id = callId->getCallId();
    if (!id) return string8();
    size_t a = std::strlen(id), b = first ? std::strlen(first) : 0, c = second ? std::strlen(second) : 0;
    // The text is put in the message's store, as the cached id has to last as long as the
    // message's other contents.
    char* text = (char*)Allocate((long)(a + b + c + 1));
    if (!text) return string8();
    std::memcpy(text, id, a);
    if (b) std::memcpy(text + a, first, b);
    if (c) std::memcpy(text + a + b, second, c);
    text[a + b + c] = 0;
    cache.setHash(text);
    return string8(text);
}

// Fills the cache through getDialogId when needed. If no id can be formed, the result is the hash
// of an empty entry, so a caller that must tell the cases apart should check getDialogId.
unsigned long _Message::getDialogIdHash(int aSide) {
    if (!m_dialogId[aSide ? 1 : 0].getString()) getDialogId(aSide);
    return m_dialogId[aSide ? 1 : 0].getHash();
}

VBase* _Message::ToWire() {
    RStore::ToWire();
    m_requestURI.ToWire();
    m_reason.ToWire();
    m_methodText.ToWire();
    m_unreadable.ToWire();
    // The body is converted while m_body is still a usable pointer; afterwards it could no longer
    // be reached through it.
    if (m_body.getPtr()) m_body->ToWire();
    m_body.ToWire();
    return this;
}

VBase* _Message::FromWire() {
    RStore::FromWire();
    m_requestURI.FromWire();
    m_reason.FromWire();
    m_methodText.FromWire();
    m_unreadable.FromWire();
    // The reverse order of ToWire: the pointer has to be restored before the body behind it can be
    // called. A member converted in one of the two methods must be converted in the other.
    m_body.FromWire();
    if (m_body.getPtr()) m_body->FromWire();
    return this;
}

// ---- handles

Message::Message(_Message* aMessage) : m_message(aMessage) {
    if (m_message) m_message->Inc();
}

Message::Message(Message const& aOther) : m_message(aOther.m_message) {
    if (m_message) m_message->Inc();
}

Message& Message::operator=(Message const& aOther) {
    // Needed for self-assignment: Delete would null the very pointer that is read afterwards, and
    // the handle would lose its message.
    if (this == &aOther) return *this;
    if (aOther.m_message) aOther.m_message->Inc();
    Delete();
    m_message = aOther.m_message;
    return *this;
}

// Nulling the pointer makes a second call do nothing, so the destructor can follow an explicit
// Delete.
void Message::Delete() {
    if (m_message) m_message->Free();
    m_message = nullptr;
}

// A negative size means an empty starting buffer here, not a block of default size as in
// _Message::Create. The new message carries one reference, which belongs to the caller.
_Message* Message::createNew(long aBufferSize, long aSlotCount) {
    if (aBufferSize < 0) aBufferSize = 0;
    void* p = RStore::operator new(sizeof(_Message), aBufferSize, aSlotCount);
    if (!p) return nullptr;
    _Message* m = ::new (p) _Message(aBufferSize, _Message::GROWTH_STEP, aSlotCount);
    if (logWanted(2)) logFormat(2, "Message", "createNew msg=%p", (void*)m);
    return m;
}

Message Message::Create(long aBufferSize, long aSlotCount) {
    Message h;
    // Stored directly, not through the constructor: the handle takes over the reference the
    // message was made with, and another one would keep it from being freed.
    h.m_message = createNew(aBufferSize, aSlotCount);
    return h;
}

// Using an empty handle makes a message, so this suits filling one in; get and isNull test without
// creating. The result is null when allocation fails.
_Message* Message::operator->() {
    if (!m_message) m_message = createNew(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
    return m_message;
}

// Parses into the message already held, if there is one, so other handles on the same message see
// the result. 0 also stands for a message that could not be allocated.
int Message::Parse(char const* aText, long aLength) {
    if (!m_message) m_message = createNew(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
    if (!m_message) return 0;
    return m_message->Parse(aText, aLength);
}

int Message::ParseReceived(char const* aText, long aLength) {
    if (!m_message) m_message = createNew(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
    if (!m_message) return 0;
    return m_message->ParseReceived(aText, aLength);
}

// The key is the branch of the first Via. Without a message, a Via or a branch the result is 0 and
// aKey keeps its old value.
int Message::getTransactionKey(string8& aKey) const {
    if (!m_message) return 0;
    ViaHeader* via = m_message->getViaHeader(0);
    if (!via || !via->getBranch()) return 0;
    aKey = via->getBranch();
    return 1;
}

} // namespace com::kelvane::sip
